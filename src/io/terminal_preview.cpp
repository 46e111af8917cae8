// SPDX-License-Identifier: MIT
#include "io/terminal_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace bmp2zqi {
namespace {

constexpr std::string_view kUpperHalf = "\u2580";
constexpr std::string_view kReset = "\x1b[0m";
// Light to dark, so that a blank is white paper.
constexpr std::string_view kRamp = " .:-=+*#%@";

// The nearest grey of the 256-colour palette: black (16), the 24-step ramp
// 232..255 (8, 18, .., 238) or white (231).
int paletteIndex(std::uint8_t grey) {
    int best = 16;
    int bestDistance = grey;
    if (255 - grey < bestDistance) {
        best = 231;
        bestDistance = 255 - grey;
    }
    for (int step = 0; step < 24; ++step) {
        const int distance = std::abs(8 + 10 * step - grey);
        if (distance < bestDistance) {
            best = 232 + step;
            bestDistance = distance;
        }
    }
    return best;
}

void colour(std::string& out, bool background, std::uint8_t grey, Palette palette) {
    const char* layer = background ? "48" : "38";
    if (palette == Palette::kTrueColour) {
        const std::string g = std::to_string(grey);
        out += "\x1b[" + std::string(layer) + ";2;" + g + ";" + g + ";" + g + "m";
    } else {
        out += "\x1b[" + std::string(layer) + ";5;" + std::to_string(paletteIndex(grey)) + "m";
    }
}

}  // namespace

Palette choosePalette(std::string_view colorterm, std::string_view term) {
    if (colorterm == "truecolor" || colorterm == "24bit") return Palette::kTrueColour;
    if (term.empty() || term == "dumb") return Palette::kAscii;
    if (term.find("256col") != std::string_view::npos) return Palette::k256Colours;
    if (term.find("direct") != std::string_view::npos) return Palette::kTrueColour;
    // Every other colour terminal of today understands the 256-colour codes.
    return Palette::k256Colours;
}

std::string renderPreview(std::span<const std::uint8_t> grey, std::int32_t width,
                          std::int32_t height, std::int32_t columns, std::int32_t lines,
                          Palette palette) {
    if (width <= 0 || height <= 0 || columns <= 0 || lines <= 0) return {};
    // One cell is one pixel wide and two high.
    const double scale = std::max(
        {1.0, static_cast<double>(width) / columns, static_cast<double>(height) / (2.0 * lines)});
    const auto outWidth = std::max(1, static_cast<int>(width / scale));
    const auto outHeight = std::max(1, static_cast<int>(height / scale));

    // Box average over the source pixels that each shown pixel covers.
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(outWidth) *
                                    static_cast<std::size_t>(outHeight));
    for (int y = 0; y < outHeight; ++y) {
        const int y0 = static_cast<int>(y * scale);
        const int y1 = std::max(y0 + 1, std::min(height, static_cast<int>((y + 1) * scale)));
        for (int x = 0; x < outWidth; ++x) {
            const int x0 = static_cast<int>(x * scale);
            const int x1 = std::max(x0 + 1, std::min(width, static_cast<int>((x + 1) * scale)));
            std::int64_t sum = 0;
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    sum += grey[static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(sx)];
                }
            }
            const std::int64_t count = std::int64_t{y1 - y0} * (x1 - x0);
            shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) +
                  static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }

    std::string out;
    auto at = [&](int x, int y) {
        return shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) +
                     static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < outHeight; y += 2) {
        const bool hasBottom = y + 1 < outHeight;
        for (int x = 0; x < outWidth; ++x) {
            if (palette == Palette::kAscii) {
                const int mean = hasBottom ? (at(x, y) + at(x, y + 1) + 1) / 2 : at(x, y);
                const auto steps = static_cast<int>(kRamp.size());
                out += kRamp[static_cast<std::size_t>((255 - mean) * steps / 256)];
                continue;
            }
            colour(out, false, at(x, y), palette);
            if (hasBottom) colour(out, true, at(x, y + 1), palette);
            out += kUpperHalf;
        }
        if (palette != Palette::kAscii) out += kReset;
        out += '\n';
    }
    return out;
}

}  // namespace bmp2zqi
