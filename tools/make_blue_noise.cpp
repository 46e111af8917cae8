// SPDX-License-Identifier: MIT
// Makes the 64 x 64 blue-noise threshold map by the void-and-cluster method
// and writes it as a C++ table:
//   make_blue_noise src/pixels/blue_noise.cpp
//
// Energy is a toroidal Gaussian (sigma 1.5) around every dot, in integers so
// that the map is the same on every machine. Starting from a tenth of the
// pixels at random, the dot in the tightest cluster moves to the largest void
// until that changes nothing; the prototype's dots are then ranked by taking
// them away tightest first, and the rest by filling the largest void. Because
// the energy of the empty pixels is a constant minus the dots' energy, filling
// the largest void of dots is also filling the tightest cluster of empty
// pixels, so one rule serves past the half-way point.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr int kCount = kSide * kSide;
constexpr double kSigma = 1.5;

struct Field {
    std::vector<std::int64_t> kernel = std::vector<std::int64_t>(kCount);
    std::vector<std::int64_t> energy = std::vector<std::int64_t>(kCount, 0);
    std::vector<bool> dot = std::vector<bool>(kCount, false);

    Field() {
        for (int dy = 0; dy < kSide; ++dy) {
            for (int dx = 0; dx < kSide; ++dx) {
                const int wx = dx <= kSide / 2 ? dx : kSide - dx;
                const int wy = dy <= kSide / 2 ? dy : kSide - dy;
                const double g = std::exp(-(wx * wx + wy * wy) / (2 * kSigma * kSigma));
                kernel[static_cast<std::size_t>(dy * kSide + dx)] = std::llround(g * (1 << 24));
            }
        }
    }

    void set(int at, bool on) {
        dot[static_cast<std::size_t>(at)] = on;
        const int ax = at % kSide, ay = at / kSide;
        const std::int64_t sign = on ? 1 : -1;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const int dx = (x - ax + kSide) % kSide, dy = (y - ay + kSide) % kSide;
                energy[static_cast<std::size_t>(y * kSide + x)] +=
                    sign * kernel[static_cast<std::size_t>(dy * kSide + dx)];
            }
        }
    }

    // The dot with the most energy around it; ties go to the first.
    int tightestCluster() const {
        int best = -1;
        for (int i = 0; i < kCount; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (dot[u] && (best < 0 || energy[u] > energy[static_cast<std::size_t>(best)]))
                best = i;
        }
        return best;
    }

    // The empty pixel with the least energy around it; ties go to the first.
    int largestVoid() const {
        int best = -1;
        for (int i = 0; i < kCount; ++i) {
            const auto u = static_cast<std::size_t>(i);
            if (!dot[u] && (best < 0 || energy[u] < energy[static_cast<std::size_t>(best)]))
                best = i;
        }
        return best;
    }
};

std::vector<int> makeMap() {
    Field prototype;
    // std::mt19937 gives the same numbers everywhere; its distributions do not.
    std::mt19937 random(1);
    for (int dots = 0; dots < kCount / 10;) {
        const auto at = static_cast<int>(random() % kCount);
        if (!prototype.dot[static_cast<std::size_t>(at)]) {
            prototype.set(at, true);
            ++dots;
        }
    }
    for (;;) {
        const int cluster = prototype.tightestCluster();
        prototype.set(cluster, false);
        const int gap = prototype.largestVoid();
        prototype.set(gap, true);
        if (gap == cluster) break;
    }

    int prototypeDots = 0;
    for (const bool on : prototype.dot) prototypeDots += on;
    std::vector<int> rank(kCount, -1);
    Field field = prototype;
    for (int r = prototypeDots - 1; r >= 0; --r) {
        const int at = field.tightestCluster();
        rank[static_cast<std::size_t>(at)] = r;
        field.set(at, false);
    }
    field = prototype;
    for (int r = prototypeDots; r < kCount; ++r) {
        const int at = field.largestVoid();
        rank[static_cast<std::size_t>(at)] = r;
        field.set(at, true);
    }
    return rank;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_blue_noise OUTPUT.cpp\n");
        return 2;
    }
    const std::vector<int> rank = makeMap();
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "// SPDX-License-Identifier: MIT\n"
                 "// Made by tools/make_blue_noise.cpp; remake it rather than edit it.\n"
                 "#include \"pixels/dither.h\"\n\n"
                 "namespace bmp2zqi {\n\n"
                 "// clang-format off\n"
                 "const std::uint16_t kBlueNoise[kBlueNoiseSide * kBlueNoiseSide] = {\n");
    for (int i = 0; i < kCount; ++i) {
        std::fprintf(out, "%s%d,%s", i % 16 == 0 ? "    " : " ", rank[static_cast<std::size_t>(i)],
                     i % 16 == 15 ? "\n" : "");
    }
    std::fprintf(out, "};\n// clang-format on\n\n}  // namespace bmp2zqi\n");
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
