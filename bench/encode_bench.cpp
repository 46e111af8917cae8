// SPDX-License-Identifier: MIT
// The front door's whole pipeline, picture in memory to .zqi bytes, timed per
// method with a plain clock so that the same program builds natively and as
// WebAssembly (run under node). Rounds alternate the methods and the median
// round counts, which keeps a busy machine's noise out of the comparison.
// Prints one line per method: name, microseconds per picture, pixels per
// second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 31;
    constexpr int kPerRound = 200;
    const pictures::Pixels pixels = pictures::photo(kWidth, kHeight);
    const Picture picture{pixels, kWidth, kHeight, 0, PixelFormat::kRgb};

    std::vector<std::vector<double>> seconds(std::size(kDitherNames));
    std::size_t sink = 0;
    for (int round = 0; round < std::max(rounds, 1); ++round) {
        for (std::size_t m = 0; m < std::size(kDitherNames); ++m) {
            const EncodeOptions options{.dither = kDitherNames[m].method};
            const auto start = Clock::now();
            for (int i = 0; i < kPerRound; ++i) sink += encode(picture, options).file.size();
            const std::chrono::duration<double> took = Clock::now() - start;
            seconds[m].push_back(took.count() / kPerRound);
        }
    }
    for (std::size_t m = 0; m < std::size(kDitherNames); ++m) {
        auto& times = seconds[m];
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        const double median = times[times.size() / 2];
        std::printf("%-16.*s %10.1f us %10.1f Mpixel/s\n",
                    static_cast<int>(kDitherNames[m].name.size()), kDitherNames[m].name.data(),
                    median * 1e6, kPixels / median / 1e6);
    }
    // Keeps the encodes from being optimised away.
    return sink == 0 ? 1 : 0;
}
