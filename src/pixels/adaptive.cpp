// SPDX-License-Identifier: MIT
#include "pixels/adaptive.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace bmp2zqi {
namespace {

constexpr std::int32_t kRadius = 2;  // the 5 x 5 window
constexpr std::uint8_t kDithered = 255;

// a / b rounded to the nearest whole number, halves up, for b > 0.
constexpr std::int32_t roundDiv(std::int32_t a, std::int32_t b) {
    const std::int32_t n = 2 * a + b, d = 2 * b;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// The sRGB grey nearest to each tone value, from the greys' own tone values,
// so that no power is computed here.
std::vector<std::uint8_t> greysOfTones(bool linear) {
    std::array<std::int32_t, 256> toneOf{};
    for (std::size_t g = 0; g < 256; ++g) {
        const auto grey = static_cast<std::uint8_t>(g);
        toneOf[g] = toneValue(grey, grey, grey, linear);
    }
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(kToneWhite) + 1);
    std::size_t g = 0;
    for (std::int32_t v = 0; v <= kToneWhite; ++v) {
        while (g < 255 && 2 * v >= toneOf[g] + toneOf[g + 1]) ++g;
        grey[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(g);
    }
    return grey;
}

// The levels in order of their greys, darkest first.
struct Ladder {
    std::array<std::int32_t, 4> grey{};   // sRGB grey of each rung
    std::array<std::uint8_t, 4> level{};  // level index of each rung

    // The rung nearest to `g`; a tie goes to the lighter one.
    std::size_t nearest(std::int32_t g) const {
        std::size_t best = 0;
        for (std::size_t r = 1; r < 4; ++r)
            if (std::abs(g - grey[r]) <= std::abs(g - grey[best])) best = r;
        return best;
    }
};

// The level of each text-like pixel, kDithered for the others (see the header).
std::vector<std::uint8_t> textLevels(const std::vector<std::uint8_t>& grey, std::int32_t width,
                                     std::int32_t height, const Ladder& ladder) {
    std::vector<std::uint8_t> text(grey.size(), kDithered);
    const auto at = [&](std::int32_t x, std::int32_t y) {
        return static_cast<std::int32_t>(
            grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)]);
    };
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int32_t top = std::max(0, y - kRadius);
        const std::int32_t bottom = std::min(height - 1, y + kRadius);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t left = std::max(0, x - kRadius);
            const std::int32_t right = std::min(width - 1, x + kRadius);
            std::int32_t darkest = 255, lightest = 0;
            for (std::int32_t v = top; v <= bottom; ++v) {
                for (std::int32_t u = left; u <= right; ++u) {
                    darkest = std::min(darkest, at(u, v));
                    lightest = std::max(lightest, at(u, v));
                }
            }
            if (lightest - darkest < kTextContrast) continue;
            std::int32_t nearDark = 0, nearLight = 0;
            for (std::int32_t v = top; v <= bottom; ++v) {
                for (std::int32_t u = left; u <= right; ++u) {
                    nearDark += at(u, v) <= darkest + 1 ? 1 : 0;
                    nearLight += at(u, v) >= lightest - 1 ? 1 : 0;
                }
            }
            const std::int32_t window = (bottom - top + 1) * (right - left + 1);
            if (5 * std::max(nearDark, nearLight) < window) continue;
            std::size_t dark = ladder.nearest(darkest), light = ladder.nearest(lightest);
            if (dark == light) {
                // The grey farther from the shared level moves to the next
                // level on its side, where there is one.
                const std::int32_t shared = ladder.grey[dark];
                const bool darkFarther = shared - darkest > lightest - shared;
                if ((darkFarther || light == 3) && dark > 0) {
                    --dark;
                } else if (light < 3) {
                    ++light;
                }
            }
            const std::int32_t g = at(x, y);
            // Halfway in sRGB values, ties to the lighter.
            text[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] =
                ladder.level[2 * g >= darkest + lightest ? light : dark];
        }
    }
    return text;
}

// The flat pixels within a grey of light of a level take it.
void snapFlat(const std::vector<std::uint8_t>& grey, std::span<const std::int16_t> tone,
              std::int32_t width, std::int32_t height, const ToneLevels& palette,
              std::vector<std::uint8_t>& text) {
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                  static_cast<std::size_t>(x);
            if (text[i] != kDithered) continue;
            std::uint8_t level = kDithered;
            for (std::uint8_t k = 0; k < 4; ++k)
                if (4 * std::abs(tone[i] - palette.value[k]) <= 3 * kToneStepsPerGrey) level = k;
            if (level == kDithered) continue;
            bool flat = true;
            for (std::int32_t v = std::max(0, y - kRadius);
                 flat && v <= std::min(height - 1, y + kRadius); ++v) {
                for (std::int32_t u = std::max(0, x - kRadius);
                     u <= std::min(width - 1, x + kRadius); ++u) {
                    const std::size_t j =
                        static_cast<std::size_t>(v) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(u);
                    if (std::abs(static_cast<int>(grey[j]) - static_cast<int>(grey[i])) > 1)
                        flat = false;
                }
            }
            if (flat) text[i] = level;
        }
    }
}

}  // namespace

void adaptive(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette, bool linear) {
    if (width <= 0 || height <= 0) return;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (tone.size() < pixels || levels.size() < pixels) return;

    const std::vector<std::uint8_t> greyOf = greysOfTones(linear);
    std::vector<std::uint8_t> grey(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        grey[i] =
            greyOf[static_cast<std::size_t>(std::clamp<std::int32_t>(tone[i], 0, kToneWhite))];

    Ladder ladder;
    std::array<std::size_t, 4> order = {0, 1, 2, 3};
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return palette.value[a] < palette.value[b]; });
    for (std::size_t r = 0; r < 4; ++r) {
        ladder.level[r] = static_cast<std::uint8_t>(order[r]);
        ladder.grey[r] = greyOf[static_cast<std::size_t>(
            std::clamp<std::int32_t>(palette.value[order[r]], 0, kToneWhite))];
    }
    std::vector<std::uint8_t> fixed = textLevels(grey, width, height, ladder);
    snapFlat(grey, tone, width, height, palette, fixed);

    // Floyd-Steinberg among the other pixels, its error held as floydSteinberg
    // holds it: within half the largest step plus a grey.
    const std::int32_t low = palette.value[order[0]], high = palette.value[order[3]];
    std::int32_t gap = 0;
    for (std::size_t r = 0; r + 1 < 4; ++r)
        gap = std::max(gap, palette.value[order[r + 1]] - palette.value[order[r]]);
    const std::int32_t limit = gap / 2 + kToneStepsPerGrey;
    std::vector<std::int32_t> error(2 * static_cast<std::size_t>(width), 0);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        std::int32_t* here = error.data() + (y & 1) * width;
        std::int32_t* below = error.data() + ((y + 1) & 1) * width;
        std::fill(below, below + width, 0);
        const std::int32_t step = (y & 1) != 0 ? -1 : 1;
        for (std::int32_t n = 0; n < width; ++n) {
            const std::int32_t x = step > 0 ? n : width - 1 - n;
            const std::size_t i = row + static_cast<std::size_t>(x);
            if (fixed[i] != kDithered) {
                levels[i] = fixed[i];
                continue;
            }
            const std::int32_t v = std::clamp<std::int32_t>(tone[i], low, high) + here[x];
            std::size_t k = 0;  // nearest rung, ties to the lighter
            while (k < 3 && 2 * v >= palette.value[order[k]] + palette.value[order[k + 1]]) ++k;
            levels[i] = static_cast<std::uint8_t>(order[k]);
            const std::int32_t passed = std::clamp(v - palette.value[order[k]], -limit, limit);
            // The neighbours that are dithered too, with their weights.
            struct Share {
                std::int32_t* cell;
                std::int32_t weight;
            } shares[4];
            std::int32_t count = 0, total = 0;
            const auto add = [&](std::int32_t dx, std::int32_t dy, std::int32_t weight) {
                const std::int32_t u = x + dx, w = y + dy;
                if (u < 0 || u >= width || w >= height) return;
                const std::size_t j =
                    static_cast<std::size_t>(w) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(u);
                if (fixed[j] != kDithered) return;
                shares[count++] = {(dy == 0 ? here : below) + u, weight};
                total += weight;
            };
            add(step, 0, 7);
            add(-step, 1, 3);
            add(0, 1, 5);
            add(step, 1, 1);
            std::int32_t left = passed;
            for (std::int32_t s = 0; s + 1 < count; ++s) {
                const std::int32_t part = roundDiv(passed * shares[s].weight, total);
                *shares[s].cell += part;
                left -= part;
            }
            if (count > 0) *shares[count - 1].cell += left;
        }
    }
}

}  // namespace bmp2zqi
