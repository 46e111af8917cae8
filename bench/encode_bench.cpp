// SPDX-License-Identifier: MIT
// The front door's whole pipeline, picture in memory to .zqi bytes, timed per
// method with a plain clock so that the same program builds natively and as
// WebAssembly (run under node). Rounds alternate the methods and the median
// round counts, which keeps a busy machine's noise out of the comparison.
// Prints one line per method and pixel format: name, microseconds per
// picture, pixels per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec.h"
#include "pictures.h"

namespace {

using namespace bmp2zqi;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 320, kHeight = 240;
constexpr double kPixels = double{kWidth} * kHeight;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = std::max(argc > 1 ? std::atoi(argv[1]) : 31, 1);
    constexpr int kPerRound = 200;
    // The same picture as the converter reads it (RGB) and as the page hands
    // it over from a canvas (RGBA, opaque).
    const pictures::Pixels rgb = pictures::photo(kWidth, kHeight);
    std::vector<std::uint8_t> rgba(rgb.size() / 3 * 4, 255);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i)
        std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(3 * i), 3,
                    rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
    struct Case {
        const char* format;
        Picture picture;
    };
    const Case cases[] = {{"rgb", {rgb, kWidth, kHeight, 0, PixelFormat::kRgb}},
                          {"rgba", {rgba, kWidth, kHeight, 0, PixelFormat::kRgba}}};

    constexpr std::size_t kMethods = std::size(kDitherNames);
    std::vector<std::vector<double>> seconds(std::size(cases) * kMethods);
    std::size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < std::size(cases); ++c) {
            for (std::size_t m = 0; m < kMethods; ++m) {
                const EncodeOptions options{.dither = kDitherNames[m].method};
                // The search takes a thousand times as long as the others:
                // one encode a round is enough to time it.
                const int encodes = options.dither == DitherMethod::kSearch ? 1 : kPerRound;
                const auto start = Clock::now();
                for (int i = 0; i < encodes; ++i)
                    sink += encode(cases[c].picture, options).file.size();
                const std::chrono::duration<double> took = Clock::now() - start;
                seconds[c * kMethods + m].push_back(took.count() / encodes);
            }
        }
    }
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        for (std::size_t m = 0; m < kMethods; ++m) {
            auto& times = seconds[c * kMethods + m];
            std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
            const double median = times[times.size() / 2];
            const std::string name = std::string(kDitherNames[m].name) + "/" + cases[c].format;
            std::printf("%-20s %10.1f us %10.1f Mpixel/s\n", name.c_str(), median * 1e6,
                        kPixels / median / 1e6);
        }
    }
    // Keeps the encodes from being optimised away.
    return sink == 0 ? 1 : 0;
}
