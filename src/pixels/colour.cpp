// SPDX-License-Identifier: MIT
#include "pixels/colour.h"

#include <algorithm>
#include <cmath>

#include "pixels/colour_search.h"
#include "pixels/dither.h"

namespace bmp2zqi {
namespace {

// The plan of an ordered pixel: how many inks a mix holds (the threshold
// picks one of them), enough that a flat patch's mean is off by at most
// 1/128 of the step between two inks.
constexpr std::size_t kMixSize = 64;

struct Inks {
    std::vector<LinearRgb> linear;
    std::vector<Lab> lab;
    std::vector<double> luminance;
};

Inks prepare(std::span<const Rgb> colours) {
    Inks inks;
    for (const Rgb& colour : colours) {
        const LinearRgb c = toLinear(colour);
        inks.linear.push_back(c);
        inks.lab.push_back(oklab(c));
        inks.luminance.push_back(toXyz(c)[1]);
    }
    return inks;
}

double squared(double v) {
    return v * v;
}

std::uint8_t nearestLab(const Lab& want, const Inks& inks) {
    std::size_t best = 0;
    double bestDistance = 1e300;
    for (std::size_t k = 0; k < inks.lab.size(); ++k) {
        const double d = squared(want.l - inks.lab[k].l) + squared(want.a - inks.lab[k].a) +
                         squared(want.b - inks.lab[k].b);
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return static_cast<std::uint8_t>(best);
}

struct Shares {
    double ahead = 0, behindBelow = 0, below = 0, aheadBelow = 0;
};

const std::array<double, 256>& linearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (std::size_t i = 0; i < 256; ++i)
            t[i] = static_cast<double>(
                       std::lround(srgbToLinear(static_cast<double>(i) / 255) * 65535)) /
                   65535;
        return t;
    }();
    return table;
}

void floydSteinbergColour(std::span<const std::uint8_t> rgb, std::int32_t width,
                          std::int32_t height, const Inks& inks, std::span<std::uint8_t> out) {
    const auto w = static_cast<std::size_t>(width);
    const std::array<double, 256>& linear = linearTable();
    // Ahead in the scan direction, behind-below, below and ahead-below, by
    // which of them lie in the picture: shares that would leave it go to the
    // neighbours that exist, in proportion, so that no light is lost at its
    // edge.
    Shares shares[2][2][2] = {};
    for (const bool hasAhead : {false, true}) {
        for (const bool hasBehind : {false, true}) {
            for (const bool hasBelow : {false, true}) {
                const double a = hasAhead ? 7 : 0, bb = hasBelow && hasBehind ? 3 : 0,
                             b = hasBelow ? 5 : 0, ab = hasBelow && hasAhead ? 1 : 0;
                const double total = a + bb + b + ab;
                if (total > 0)
                    shares[hasAhead][hasBehind][hasBelow] = {a / total, bb / total, b / total,
                                                             ab / total};
            }
        }
    }
    // Two rows of error, one pixel of margin at each end, three channels;
    // the share for the pixel ahead is carried in `carry`, not stored.
    std::vector<double> current((w + 2) * 3, 0.0), next((w + 2) * 3, 0.0);
    const std::size_t inkCount = inks.linear.size();
    const LinearRgb* inkLight = inks.linear.data();
    // The light a pixel asks for (its own and the error it received) is
    // held within the inks' own range in each channel: a colour the inks
    // cannot reach (a white above the measured panel's, a saturated cyan)
    // would otherwise pile up error that streaks far beyond it. (A margin
    // of a quarter of the range beyond it was tried: a measured Spectra 6
    // white background then came out 20.2 Delta E off, against 15.2.)
    LinearRgb low{1e300, 1e300, 1e300}, high{-1e300, -1e300, -1e300};
    for (const LinearRgb& c : inks.linear) {
        low = {std::min(low.r, c.r), std::min(low.g, c.g), std::min(low.b, c.b)};
        high = {std::max(high.r, c.r), std::max(high.g, c.g), std::max(high.b, c.b)};
    }
    for (std::int32_t y = 0; y < height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const bool hasBelow = y + 1 < height;
        std::fill(next.begin(), next.end(), 0.0);
        double carryR = 0, carryG = 0, carryB = 0;
        const std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * w * 3;
        std::uint8_t* outRow = out.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t step = 0; step < w; ++step) {
            const std::size_t x = leftToRight ? step : w - 1 - step;
            const std::size_t e = (x + 1) * 3;
            const LinearRgb want{
                std::clamp(linear[row[x * 3]] + current[e] + carryR, low.r, high.r),
                std::clamp(linear[row[x * 3 + 1]] + current[e + 1] + carryG, low.g, high.g),
                std::clamp(linear[row[x * 3 + 2]] + current[e + 2] + carryB, low.b, high.b)};
            // The ink nearest in linear light: the error that is passed on is
            // then the least it can be. (Choosing by OKLab distance here lets
            // error build up until it tips the choice to a far ink: runs of
            // red over a blue sky, S-CIELAB twice as far off.)
            std::size_t ink = 0;
            double nearest = 1e300;
            for (std::size_t k = 0; k < inkCount; ++k) {
                const double d = squared(want.r - inkLight[k].r) + squared(want.g - inkLight[k].g) +
                                 squared(want.b - inkLight[k].b);
                ink = d < nearest ? k : ink;
                nearest = d < nearest ? d : nearest;
            }
            outRow[x] = static_cast<std::uint8_t>(ink);
            const double er = want.r - inkLight[ink].r, eg = want.g - inkLight[ink].g,
                         eb = want.b - inkLight[ink].b;
            const Shares& share = shares[step + 1 < w][step > 0][hasBelow];
            carryR = er * share.ahead;
            carryG = eg * share.ahead;
            carryB = eb * share.ahead;
            const std::size_t ahead = leftToRight ? e + 3 : e - 3;
            const std::size_t behind = leftToRight ? e - 3 : e + 3;
            next[behind] += er * share.behindBelow;
            next[behind + 1] += eg * share.behindBelow;
            next[behind + 2] += eb * share.behindBelow;
            next[e] += er * share.below;
            next[e + 1] += eg * share.below;
            next[e + 2] += eb * share.below;
            next[ahead] += er * share.aheadBelow;
            next[ahead + 1] += eg * share.aheadBelow;
            next[ahead + 2] += eb * share.aheadBelow;
        }
        std::swap(current, next);
    }
}

// The inks of a mix whose mean light is nearest the pixel's, chosen one at a
// time (each the ink that brings the mean so far nearest), in order of
// luminance so that neighbouring thresholds take neighbouring inks.
void mixFor(const LinearRgb& want, const Inks& inks, std::array<std::uint8_t, kMixSize>& mix) {
    LinearRgb sum;
    for (std::size_t i = 0; i < kMixSize; ++i) {
        const double n = static_cast<double>(i + 1);
        std::size_t best = 0;
        double bestDistance = 1e300;
        for (std::size_t k = 0; k < inks.linear.size(); ++k) {
            const LinearRgb& c = inks.linear[k];
            const double d = squared((sum.r + c.r) / n - want.r) +
                             squared((sum.g + c.g) / n - want.g) +
                             squared((sum.b + c.b) / n - want.b);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        sum.r += inks.linear[best].r;
        sum.g += inks.linear[best].g;
        sum.b += inks.linear[best].b;
        mix[i] = static_cast<std::uint8_t>(best);
    }
    std::stable_sort(mix.begin(), mix.end(), [&](std::uint8_t a, std::uint8_t b) {
        return inks.luminance[a] < inks.luminance[b];
    });
}

void ordered(std::span<const std::uint8_t> rgb, std::int32_t width, std::int32_t height,
             const Inks& inks, bool blue, std::span<std::uint8_t> out) {
    std::array<std::uint8_t, kMixSize> mix{};
    const auto w = static_cast<std::size_t>(width);
    // The last colour's mix is kept: flat areas ask for the same one again.
    std::array<std::uint8_t, 3> last = {0, 0, 0};
    bool haveLast = false;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t pixel = static_cast<std::size_t>(y) * w + x;
            const std::array<std::uint8_t, 3> colour = {rgb[pixel * 3], rgb[pixel * 3 + 1],
                                                        rgb[pixel * 3 + 2]};
            if (!haveLast || colour != last) {
                mixFor(toLinear({colour[0], colour[1], colour[2]}), inks, mix);
                last = colour;
                haveLast = true;
            }
            std::size_t rank;  // 0 to kMixSize - 1
            if (blue) {
                const std::size_t at = static_cast<std::size_t>(y % kBlueNoiseSide) *
                                           static_cast<std::size_t>(kBlueNoiseSide) +
                                       x % static_cast<std::size_t>(kBlueNoiseSide);
                rank = kBlueNoise[at] * kMixSize / (kBlueNoiseSide * kBlueNoiseSide);
            } else {
                // The 8 x 8 Bayer index, bit-interleaved from x ^ y and y.
                const auto bx = static_cast<unsigned>(x) & 7U;
                const auto by = static_cast<unsigned>(y) & 7U;
                const unsigned v = bx ^ by;
                rank = ((v & 1U) << 5) | ((by & 1U) << 4) | ((v & 2U) << 2) | ((by & 2U) << 1) |
                       ((v & 4U) >> 1) | ((by & 4U) >> 2);
            }
            out[pixel] = mix[rank];
        }
    }
}

}  // namespace

double cubeRoot(double v) {
    if (v == 0 || !std::isfinite(v)) return v;
    const bool negative = v < 0;
    const double a = negative ? -v : v;
    int exponent = 0;
    double mantissa = std::frexp(a, &exponent);  // a = mantissa x 2^exponent, mantissa in [0.5, 1)
    // Make the exponent a multiple of 3, the mantissa then in [0.125, 1).
    while (exponent % 3 != 0) {
        mantissa /= 2;
        ++exponent;
    }
    // A line through the cube root at the ends of the mantissa's range, then
    // Newton's steps, each doubling the correct bits: 5 are more than enough.
    double y = 0.5 + (mantissa - 0.125) * (0.5 / 0.875);
    for (int i = 0; i < 6; ++i) y -= (y * y * y - mantissa) / (3 * y * y);
    y = std::ldexp(y, exponent / 3);
    return negative ? -y : y;
}

double byteToLinear(std::uint8_t v) {
    return linearTable()[v];
}

LinearRgb toLinear(Rgb colour) {
    return {byteToLinear(colour.r), byteToLinear(colour.g), byteToLinear(colour.b)};
}

Lab oklab(const LinearRgb& c) {
    const double l = cubeRoot(0.4122214708 * c.r + 0.5363325363 * c.g + 0.0514459929 * c.b);
    const double m = cubeRoot(0.2119034982 * c.r + 0.6806995451 * c.g + 0.1073969566 * c.b);
    const double s = cubeRoot(0.0883024619 * c.r + 0.2817188376 * c.g + 0.6299787005 * c.b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

std::array<double, 3> toXyz(const LinearRgb& c) {
    return {0.4124564 * c.r + 0.3575761 * c.g + 0.1804375 * c.b,
            0.2126729 * c.r + 0.7151522 * c.g + 0.0721750 * c.b,
            0.0193339 * c.r + 0.1191920 * c.g + 0.9503041 * c.b};
}

Lab cielab(const std::array<double, 3>& xyz) {
    constexpr double kDelta = 6.0 / 29;
    const auto f = [](double t) {
        return t > kDelta * kDelta * kDelta ? cubeRoot(t) : t / (3 * kDelta * kDelta) + 4.0 / 29;
    };
    // sRGB's white: the matrix's rows summed.
    const double fx = f(xyz[0] / 0.9504700), fy = f(xyz[1] / 1.0000001), fz = f(xyz[2] / 1.0888300);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::vector<std::uint8_t> ditherColours(std::span<const std::uint8_t> rgb, std::int32_t width,
                                        std::int32_t height, std::span<const Rgb> colours,
                                        ColourMethod method) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> out(count, 0);
    if (count == 0 || colours.empty()) return out;
    const Inks inks = prepare(colours);
    switch (method) {
        case ColourMethod::kNearest:
            for (std::size_t i = 0; i < count; ++i)
                out[i] =
                    nearestLab(oklab(toLinear({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]})), inks);
            break;
        case ColourMethod::kFloydSteinberg:
            floydSteinbergColour(rgb, width, height, inks, out);
            break;
        case ColourMethod::kSearch:
            floydSteinbergColour(rgb, width, height, inks, out);
            colourSearch(rgb, width, height, colours, out);
            break;
        case ColourMethod::kBayer:
        case ColourMethod::kBlueNoise:
            ordered(rgb, width, height, inks, method == ColourMethod::kBlueNoise, out);
            break;
    }
    return out;
}

std::vector<std::uint8_t> inkPicture(std::span<const std::uint8_t> indices,
                                     std::span<const Rgb> inks) {
    std::vector<std::uint8_t> rgb(indices.size() * 3);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const Rgb& c = inks[indices[i]];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
    return rgb;
}

}  // namespace bmp2zqi
