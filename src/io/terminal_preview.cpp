// SPDX-License-Identifier: MIT
#include "io/terminal_preview.h"

#include <algorithm>
#include <array>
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

using Shown = std::array<std::uint8_t, 3>;

// The nearest colour of the 256-colour palette's 6 x 6 x 6 cube (16..231,
// steps 0, 95, 135, 175, 215, 255); greys take the grey ramp.
int cubeIndex(const Shown& c) {
    if (c[0] == c[1] && c[1] == c[2]) return paletteIndex(c[0]);
    int index = 16;
    for (const std::uint8_t v : c) {
        const int step = v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40;
        index = index * 6 + step;
    }
    return index - 16 * 6 * 6 * 6 + 16;
}

void colour(std::string& out, bool background, const Shown& c, TerminalColours palette) {
    const char* layer = background ? "48" : "38";
    if (palette == TerminalColours::kTrueColour) {
        out += "\x1b[" + std::string(layer) + ";2;" + std::to_string(c[0]) + ";" +
               std::to_string(c[1]) + ";" + std::to_string(c[2]) + "m";
    } else {
        out += "\x1b[" + std::string(layer) + ";5;" + std::to_string(cubeIndex(c)) + "m";
    }
}

// Each pixel's light for the characters' ramp: Rec. 709's weights, which
// give a grey back exactly.
int lightOf(const Shown& c) {
    return (2126 * c[0] + 7152 * c[1] + 722 * c[2]) / 10000;
}

}  // namespace

TerminalColours terminalColours(std::string_view colorterm, std::string_view term) {
    if (colorterm == "truecolor" || colorterm == "24bit") return TerminalColours::kTrueColour;
    if (term.empty() || term == "dumb") return TerminalColours::kAscii;
    if (term.find("256col") != std::string_view::npos) return TerminalColours::k256Colours;
    if (term.find("direct") != std::string_view::npos) return TerminalColours::kTrueColour;
    // Every other colour terminal of today understands the 256-colour codes.
    return TerminalColours::k256Colours;
}

namespace {

// `pixels` holds `channels` bytes a pixel (1 grey, 3 red, green, blue).
std::string render(std::span<const std::uint8_t> pixels, std::size_t channels, std::int32_t width,
                   std::int32_t height, std::int32_t columns, std::int32_t lines,
                   TerminalColours palette) {
    if (width <= 0 || height <= 0 || columns <= 0 || lines <= 0) return {};
    // One cell is one pixel wide and two high.
    const double scale = std::max(
        {1.0, static_cast<double>(width) / columns, static_cast<double>(height) / (2.0 * lines)});
    const auto outWidth = std::max(1, static_cast<int>(width / scale));
    const auto outHeight = std::max(1, static_cast<int>(height / scale));

    // Box average over the source pixels that each shown pixel covers.
    std::vector<Shown> shown(static_cast<std::size_t>(outWidth) *
                             static_cast<std::size_t>(outHeight));
    for (int y = 0; y < outHeight; ++y) {
        const int y0 = static_cast<int>(y * scale);
        const int y1 = std::max(y0 + 1, std::min(height, static_cast<int>((y + 1) * scale)));
        for (int x = 0; x < outWidth; ++x) {
            const int x0 = static_cast<int>(x * scale);
            const int x1 = std::max(x0 + 1, std::min(width, static_cast<int>((x + 1) * scale)));
            std::array<std::int64_t, 3> sum{};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const std::size_t at =
                        (static_cast<std::size_t>(sy) * static_cast<std::size_t>(width) +
                         static_cast<std::size_t>(sx)) *
                        channels;
                    for (std::size_t c = 0; c < 3; ++c)
                        sum[c] += pixels[at + (channels == 1 ? 0 : c)];
                }
            }
            const std::int64_t count = std::int64_t{y1 - y0} * (x1 - x0);
            Shown& cell = shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) +
                                static_cast<std::size_t>(x)];
            for (std::size_t c = 0; c < 3; ++c)
                cell[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }

    std::string out;
    auto at = [&](int x, int y) -> const Shown& {
        return shown[static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth) +
                     static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < outHeight; y += 2) {
        const bool hasBottom = y + 1 < outHeight;
        for (int x = 0; x < outWidth; ++x) {
            if (palette == TerminalColours::kAscii) {
                const int mean = hasBottom ? (lightOf(at(x, y)) + lightOf(at(x, y + 1)) + 1) / 2
                                           : lightOf(at(x, y));
                const auto steps = static_cast<int>(kRamp.size());
                out += kRamp[static_cast<std::size_t>((255 - mean) * steps / 256)];
                continue;
            }
            colour(out, false, at(x, y), palette);
            if (hasBottom) colour(out, true, at(x, y + 1), palette);
            out += kUpperHalf;
        }
        if (palette != TerminalColours::kAscii) out += kReset;
        out += '\n';
    }
    return out;
}

}  // namespace

std::string renderPreview(std::span<const std::uint8_t> grey, std::int32_t width,
                          std::int32_t height, std::int32_t columns, std::int32_t lines,
                          TerminalColours palette) {
    return render(grey, 1, width, height, columns, lines, palette);
}

std::string renderColourPreview(std::span<const std::uint8_t> rgb, std::int32_t width,
                                std::int32_t height, std::int32_t columns, std::int32_t lines,
                                TerminalColours palette) {
    return render(rgb, 3, width, height, columns, lines, palette);
}

}  // namespace bmp2zqi
