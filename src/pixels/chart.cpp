// SPDX-License-Identifier: MIT
#include "pixels/chart.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "pixels/dither.h"

namespace bmp2zqi {
namespace {

constexpr std::uint8_t kWhite = 0;
constexpr std::uint8_t kBlack = 3;

// The mixes: fractions of white for nominal greys `first`, first + 5, ...,
// `last` on a panel of white 255 and black 0, rounded to 0.001.
std::vector<double> mixesFor(std::int32_t first, std::int32_t last) {
    std::vector<double> mixes;
    for (std::int32_t grey = first; grey <= last; grey += 5) {
        const double f = std::round(srgbToLinear(grey / 255.0) * 1000) / 1000;
        if (f > 0 && (mixes.empty() || f > mixes.back())) mixes.push_back(f);
    }
    return mixes;
}

// Glyphs 5 pixels high, one row of `width` bits each, top row first.
struct Glyph {
    char c;
    std::array<std::uint8_t, 5> rows;
    std::int32_t width = 3;
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}},    {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}},    {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},    {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 1}, 1},
};

class Canvas {
  public:
    Canvas(std::int32_t width, std::int32_t height)
        : width_(width),
          height_(height),
          levels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kWhite) {}

    void fill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t level) {
        for (std::int32_t j = std::max(0, y); j < std::min(height_, y + h); ++j)
            for (std::int32_t i = std::max(0, x); i < std::min(width_, x + w); ++i)
                at(i, j) = level;
    }

    // `whites` white pixels, the others black, chosen by the blue-noise map
    // so that the dots are spread evenly and finely.
    void mix(const ChartPatch& patch, std::size_t whites) {
        std::vector<std::size_t> order;
        std::vector<std::int64_t> key;
        for (std::int32_t j = patch.y; j < patch.y + patch.height; ++j) {
            for (std::int32_t i = patch.x; i < patch.x + patch.width; ++i) {
                const auto rank =
                    kBlueNoise[(j % kBlueNoiseSide) * kBlueNoiseSide + i % kBlueNoiseSide];
                key.push_back(std::int64_t{rank} * width_ * height_ + j * width_ + i);
                order.push_back(static_cast<std::size_t>(j) * static_cast<std::size_t>(width_) +
                                static_cast<std::size_t>(i));
            }
        }
        std::vector<std::size_t> index(order.size());
        std::iota(index.begin(), index.end(), std::size_t{0});
        std::sort(index.begin(), index.end(),
                  [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
        for (std::size_t k = 0; k < index.size(); ++k)
            levels_[order[index[k]]] = k < whites ? kWhite : kBlack;
    }

    // Text centred in the box, in glyphs of `scale` pixels a dot, one dot
    // apart.
    void text(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t w,
              std::int32_t h, std::int32_t scale) {
        std::vector<const Glyph*> glyphs;
        std::int32_t textWidth = -1;
        for (const char c : text) {
            for (const Glyph& glyph : kFont) {
                if (glyph.c != c) continue;
                glyphs.push_back(&glyph);
                textWidth += glyph.width + 1;
            }
        }
        std::int32_t left = x + (w - textWidth * scale) / 2;
        const std::int32_t top = y + (h - 5 * scale) / 2;
        for (const Glyph* glyph : glyphs) {
            for (std::int32_t row = 0; row < 5; ++row)
                for (std::int32_t col = 0; col < glyph->width; ++col)
                    if ((glyph->rows[static_cast<std::size_t>(row)] >> (glyph->width - 1 - col) &
                         1) != 0)
                        fill(left + col * scale, top + row * scale, scale, scale, kBlack);
            left += (glyph->width + 1) * scale;
        }
    }

    std::vector<std::uint8_t> take() { return std::move(levels_); }

  private:
    std::uint8_t& at(std::int32_t x, std::int32_t y) {
        return levels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                       static_cast<std::size_t>(x)];
    }
    std::int32_t width_, height_;
    std::vector<std::uint8_t> levels_;
};

}  // namespace

std::span<const double> chartMixes(std::int32_t level) {
    // Level 1 from about grey 80 to 245, level 2 from 15 to 185, on a panel
    // of white 255 and black 0; a darker white moves a level's match up the
    // band (grey 150 on a panel of white 180 matches the mix of grey 218).
    static const std::vector<double> light = mixesFor(80, 245);
    static const std::vector<double> dark = mixesFor(15, 185);
    return level == 1 ? light : dark;
}

std::uint8_t mixGrey(double white, std::uint8_t whiteGrey, std::uint8_t blackGrey) {
    const double light =
        white * srgbToLinear(whiteGrey / 255.0) + (1 - white) * srgbToLinear(blackGrey / 255.0);
    return static_cast<std::uint8_t>(
        std::clamp<long>(std::lround(linearToSrgb(light) * 255), 0, 255));
}

std::string mixLabel(double white) {
    const auto tenths = static_cast<std::int64_t>(std::lround(white * 1000));
    std::string label = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        label += '.';
        label += std::to_string(tenths % 10);
    }
    label += '%';
    return label;
}

Chart makeChart(std::int32_t width, std::int32_t height) {
    Chart chart;
    chart.width = width;
    chart.height = height;
    Canvas canvas(width, height);
    const std::int32_t margin = std::max(2, std::min(width, height) / 80);
    const std::int32_t strip = height / 8;  // the white and black patches
    const std::int32_t bandHeight = (height - strip - 3 * margin) / 2;
    const std::int32_t solidWidth = width / 8;
    const bool portrait = width < height;
    const std::int32_t columns = portrait ? 6 : 12;
    const std::int32_t cellWidth = (width - solidWidth - 3 * margin) / columns;
    // Labels at twice the size where the cells have room for it.
    const std::int32_t scale = cellWidth >= 44 && bandHeight >= 160 ? 2 : 1;
    const std::int32_t labelHeight = 5 * scale + 2;

    for (std::int32_t level = 1; level <= 2; ++level) {
        const std::int32_t top = margin + (level - 1) * (bandHeight + margin);
        ChartPatch solid{.x = margin,
                         .y = top,
                         .width = solidWidth,
                         .height = bandHeight - labelHeight,
                         .band = level,
                         .level = level};
        canvas.fill(solid.x, solid.y, solid.width, solid.height, static_cast<std::uint8_t>(level));
        canvas.text(std::to_string(level), solid.x, solid.y + solid.height, solid.width,
                    labelHeight, scale);
        chart.patches.push_back(solid);

        const std::span<const double> mixes = chartMixes(level);
        const auto count = static_cast<std::int32_t>(mixes.size());
        const std::int32_t rows = (count + columns - 1) / columns;
        const std::int32_t cellHeight = bandHeight / rows;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t cx = 2 * margin + solidWidth + (k % columns) * cellWidth;
            const std::int32_t cy = top + (k / columns) * cellHeight;
            ChartPatch patch{.x = cx,
                             .y = cy,
                             .width = cellWidth - 1,
                             .height = cellHeight - labelHeight,
                             .band = level,
                             .level = -1,
                             .white = 0};
            // As many white pixels as come nearest the mix's fraction, at
            // least one of each; the label tells the fraction they make, to
            // a tenth of a percent, since on a small patch the dark mixes'
            // few dots are far from the nominal fraction.
            const auto pixels = static_cast<double>(patch.width * patch.height);
            const double whites = std::clamp(
                std::round(mixes[static_cast<std::size_t>(k)] * pixels), 1.0, pixels - 1);
            patch.white = std::round(whites / pixels * 1000) / 1000;
            canvas.mix(patch, static_cast<std::size_t>(whites));
            std::string label = mixLabel(patch.white);
            label.pop_back();  // the % sign: the chart says once what its labels are
            canvas.text(label, cx, cy + patch.height, cellWidth, labelHeight, scale);
            chart.patches.push_back(patch);
        }
    }
    const std::int32_t bottom = height - strip - margin + margin / 2;
    const std::int32_t half = (width - 3 * margin) / 2;
    for (const std::uint8_t level : {kWhite, kBlack}) {
        ChartPatch patch{.x = margin + (level == kWhite ? 0 : half + margin),
                         .y = bottom,
                         .width = half,
                         .height = strip,
                         .band = 0,
                         .level = level};
        if (level == kWhite) {
            // White on white needs an edge to be seen: a black frame.
            canvas.fill(patch.x, patch.y, patch.width, patch.height, kBlack);
            patch = {.x = patch.x + 1,
                     .y = patch.y + 1,
                     .width = patch.width - 2,
                     .height = patch.height - 2,
                     .band = 0,
                     .level = level};
        }
        canvas.fill(patch.x, patch.y, patch.width, patch.height, level);
        chart.patches.push_back(patch);
    }
    chart.levels = canvas.take();
    return chart;
}

std::vector<std::uint8_t> inkChart(std::size_t inks, std::int32_t width, std::int32_t height) {
    const auto w = static_cast<std::size_t>(std::max(width, 0));
    const auto h = static_cast<std::size_t>(std::max(height, 0));
    std::vector<std::uint8_t> chart(w * h, 0);
    if (inks == 0) return chart;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t band = y * inks / h;
        for (std::size_t x = 0; x < w; ++x) {
            // Patch 0 is the ink alone; patch k its mix with the k-th other ink.
            const std::size_t patch = x * inks / w;
            const bool alone = patch == 0 || (x + y) % 2 == 0;
            const std::size_t other = patch <= band ? patch - 1 : patch;
            chart[y * w + x] = static_cast<std::uint8_t>(alone ? band : other);
        }
    }
    return chart;
}

}  // namespace bmp2zqi
