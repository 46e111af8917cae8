// SPDX-License-Identifier: MIT
#include "pixels/quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bmp2zqi {
namespace {

Kernel normalised(std::int32_t radius, double (*weight)(double r2, double param), double param,
                  double cut2) {
    Kernel kernel;
    kernel.radius = radius;
    const auto side = static_cast<std::size_t>(2 * radius + 1);
    kernel.weights.assign(side * side, 0.0);
    double sum = 0;
    for (std::int32_t dy = -radius; dy <= radius; ++dy) {
        for (std::int32_t dx = -radius; dx <= radius; ++dx) {
            const double r2 = static_cast<double>(dx * dx + dy * dy);
            if (r2 > cut2) continue;
            const double w = weight(r2, param);
            kernel.weights[static_cast<std::size_t>(dy + radius) * side +
                           static_cast<std::size_t>(dx + radius)] = w;
            sum += w;
        }
    }
    for (double& w : kernel.weights) w /= sum;
    return kernel;
}

double square(double v) {
    return v * v;
}

}  // namespace

double nasanenSpread(const Viewing& viewing) {
    const double pixelsPerRadian = viewing.dpi * viewing.distanceInches;
    return pixelsPerRadian / (360 * (0.525 * std::log(viewing.luminance) + 3.91));
}

Kernel nasanenKernel(const Viewing& viewing) {
    const double a = nasanenSpread(viewing);
    const double cut = 8 * a;
    // Only a square root, which every build rounds alike, so that the
    // kernel has the same bits in the page as in the programs.
    return normalised(
        static_cast<std::int32_t>(std::floor(cut)),
        [](double r2, double a2) {
            const double q = a2 + r2;
            return 1 / (q * std::sqrt(q));
        },
        a * a, cut * cut);
}

Kernel gaussianKernel(double sigma) {
    const double cut = 3 * sigma;
    return normalised(
        static_cast<std::int32_t>(std::ceil(cut)),
        [](double r2, double twoSigma2) { return std::exp(-r2 / twoSigma2); }, 2 * sigma * sigma,
        std::numeric_limits<double>::infinity());
}

std::int32_t mirrored(std::int32_t i, std::int32_t n) {
    const std::int32_t period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

std::vector<double> filtered(std::span<const double> image, std::int32_t width, std::int32_t height,
                             const Kernel& kernel) {
    const std::int32_t r = kernel.radius;
    // Each row's and column's neighbours, mirrored once here rather than per tap.
    std::vector<std::int32_t> column(static_cast<std::size_t>(width + 2 * r));
    std::vector<std::int32_t> row(static_cast<std::size_t>(height + 2 * r));
    for (std::int32_t x = -r; x < width + r; ++x)
        column[static_cast<std::size_t>(x + r)] = mirrored(x, width);
    for (std::int32_t y = -r; y < height + r; ++y)
        row[static_cast<std::size_t>(y + r)] = mirrored(y, height) * width;
    std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto side = static_cast<std::size_t>(2 * r + 1);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            double sum = 0;
            for (std::size_t ky = 0; ky < side; ++ky) {
                const double* in = image.data() + row[static_cast<std::size_t>(y) + ky];
                const double* w = kernel.weights.data() + ky * side;
                const std::int32_t* cols = column.data() + x;
                for (std::size_t kx = 0; kx < side; ++kx) sum += w[kx] * in[cols[kx]];
            }
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)] = sum;
        }
    }
    return out;
}

double greyLight(std::uint8_t grey) {
    const double v = grey / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::vector<double> sourceLight(std::span<const std::uint8_t> rgb) {
    std::array<double, 256> light{};
    for (std::size_t i = 0; i < 256; ++i) light[i] = greyLight(static_cast<std::uint8_t>(i));
    std::vector<double> out(rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // A grey keeps its own light exactly, whatever the weights sum to.
        out[i] =
            r == g && g == b ? light[r] : 0.2126 * light[r] + 0.7152 * light[g] + 0.0722 * light[b];
    }
    return out;
}

std::vector<double> resultLight(std::span<const std::uint8_t> levels,
                                const std::array<std::uint8_t, 4>& greys) {
    const std::array<double, 4> light = levelLights(greys);
    std::vector<double> out(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        out[i] = light[static_cast<std::size_t>(levels[i] & 3)];
    return out;
}

double psnr(double meanSquaredError) {
    if (meanSquaredError <= 0) return std::numeric_limits<double>::infinity();
    return -10 * std::log10(meanSquaredError);
}

double filteredError(std::span<const double> a, std::span<const double> b, std::int32_t width,
                     std::int32_t height, const Kernel& kernel) {
    // The filter is linear: filtering the difference is filtering both.
    std::vector<double> difference(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) difference[i] = a[i] - b[i];
    const std::vector<double> seen = filtered(difference, width, height, kernel);
    double sum = 0;
    for (const double v : seen) sum += v * v;
    return sum / static_cast<double>(seen.size());
}

double ssim(std::span<const double> a, std::span<const double> b, std::int32_t width,
            std::int32_t height) {
    constexpr double kC1 = 0.01 * 0.01, kC2 = 0.03 * 0.03;
    const Kernel window = gaussianKernel(1.5);
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const std::vector<double> ma = filtered(a, width, height, window);
    const std::vector<double> mb = filtered(b, width, height, window);
    const std::vector<double> saa = filtered(aa, width, height, window);
    const std::vector<double> sbb = filtered(bb, width, height, window);
    const std::vector<double> sab = filtered(ab, width, height, window);
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double va = saa[i] - square(ma[i]), vb = sbb[i] - square(mb[i]);
        const double cov = sab[i] - ma[i] * mb[i];
        sum += ((2 * ma[i] * mb[i] + kC1) * (2 * cov + kC2)) /
               ((square(ma[i]) + square(mb[i]) + kC1) * (va + vb + kC2));
    }
    return sum / static_cast<double>(a.size());
}

double hvsPsnr(std::span<const double> source, std::span<const std::uint8_t> levels,
               std::int32_t width, std::int32_t height, const std::array<std::uint8_t, 4>& greys,
               const Viewing& viewing) {
    return psnr(
        filteredError(source, resultLight(levels, greys), width, height, nasanenKernel(viewing)));
}

double lightness(double light) {
    constexpr double kEpsilon = 216.0 / 24389, kKappa = 24389.0 / 27;
    return light > kEpsilon ? 116 * std::cbrt(light) - 16 : kKappa * light;
}

double rmsDeltaLightness(std::span<const double> a, std::span<const double> b, std::int32_t width,
                         std::int32_t height, const Kernel& kernel) {
    const std::vector<double> seenA = filtered(a, width, height, kernel);
    const std::vector<double> seenB = filtered(b, width, height, kernel);
    double sum = 0;
    for (std::size_t i = 0; i < seenA.size(); ++i)
        sum += square(lightness(seenA[i]) - lightness(seenB[i]));
    return seenA.empty() ? 0 : std::sqrt(sum / static_cast<double>(seenA.size()));
}

std::vector<std::uint8_t> smoothArea(std::span<const double> source, std::int32_t width,
                                     std::int32_t height) {
    constexpr std::int32_t kReach = 2;
    std::vector<double> l(source.size());
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = lightness(source[i]);
    std::vector<std::uint8_t> smooth(source.size());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            double low = 1e9, high = -1e9;
            for (std::int32_t dy = -kReach; dy <= kReach; ++dy) {
                const auto row = static_cast<std::size_t>(mirrored(y + dy, height)) *
                                 static_cast<std::size_t>(width);
                for (std::int32_t dx = -kReach; dx <= kReach; ++dx) {
                    const double v = l[row + static_cast<std::size_t>(mirrored(x + dx, width))];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
            }
            smooth[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = high - low <= kSmoothSpan ? 1 : 0;
        }
    }
    return smooth;
}

bool skipsLevel(double wanted, double shown, const std::array<double, 4>& levelLights) {
    const double low = std::min(wanted, shown), high = std::max(wanted, shown);
    return std::any_of(levelLights.begin(), levelLights.end(),
                       [&](double level) { return level > low && level < high; });
}

std::array<double, 4> levelLights(const std::array<std::uint8_t, 4>& greys) {
    std::array<double, 4> light{};
    for (std::size_t k = 0; k < 4; ++k) light[k] = greyLight(greys[k]);
    return light;
}

Skips levelSkips(std::span<const double> source, std::span<const std::uint8_t> levels,
                 std::int32_t width, std::int32_t height,
                 const std::array<std::uint8_t, 4>& greys) {
    const std::array<double, 4> lights = levelLights(greys);
    const std::vector<std::uint8_t> smooth = smoothArea(source, width, height);
    std::size_t inSmooth = 0, skipping = 0;
    for (std::size_t i = 0; i < smooth.size(); ++i) {
        if (smooth[i] == 0) continue;
        ++inSmooth;
        if (skipsLevel(source[i], lights[levels[i] & 3u], lights)) ++skipping;
    }
    Skips skips;
    if (!smooth.empty())
        skips.smoothShare = static_cast<double>(inSmooth) / static_cast<double>(smooth.size());
    if (inSmooth > 0)
        skips.skipShare = static_cast<double>(skipping) / static_cast<double>(inSmooth);
    return skips;
}

Scores score(std::span<const double> source, std::span<const std::uint8_t> levels,
             std::int32_t width, std::int32_t height, const std::array<std::uint8_t, 4>& greys,
             const Viewing& viewing) {
    Scores scores;
    const std::vector<double> result = resultLight(levels, greys);
    const Kernel eye = nasanenKernel(viewing);
    scores.hvsPsnr = psnr(filteredError(source, result, width, height, eye));
    scores.gaussianPsnr = psnr(filteredError(source, result, width, height, gaussianKernel(1.5)));
    scores.ssim = ssim(filtered(source, width, height, eye), filtered(result, width, height, eye),
                       width, height);
    double sourceSum = 0, resultSum = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        sourceSum += source[i];
        resultSum += result[i];
    }
    scores.meanError = std::abs(resultSum - sourceSum) / static_cast<double>(result.size()) * 255;
    scores.deltaLightness = rmsDeltaLightness(source, result, width, height, eye);
    return scores;
}

}  // namespace bmp2zqi
