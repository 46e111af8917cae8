// SPDX-License-Identifier: MIT
// How close a four-level result looks to its source: the measure that the
// quality table, `search` and the page's figures share.
//
// Both pictures are compared in linear luminance (0 black to 1 white): the
// source's pixels through the sRGB transfer and Rec. 709 weights, the
// result's levels as the panel's greys shown in linear light, because the eye
// averages the light that the panel reflects. Both are then blurred by a
// model of the eye, Näsänen's contrast sensitivity in its spatial form
// p(r) ∝ (a^2 + r^2)^(-3/2), r in pixels, and the mean squared difference is
// reported as a PSNR in dB (peak 1). Borders are mirrored (the edge pixel is
// repeated: ... 1 0 | 0 1 ...), so that a flat picture stays flat to its
// edges and no pixel is weighed against a made-up surround.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace bmp2zqi {

// Where the eye is: the panel's resolution, the distance it is looked at
// from and how bright its white is.
struct Viewing {
    double dpi = 150;
    double distanceInches = 12;
    double luminance = 11;  // cd/m2
};

// The three conditions the quality table reports: 100 dpi at 12 inches
// (a = 0.65 pixels), 150 at 12 (0.97, the default) and 200 at 18 (1.93).
inline constexpr Viewing kViewings[] = {{100, 12, 11}, {150, 12, 11}, {200, 18, 11}};

// Näsänen's a in pixels: S / (360 (0.525 ln L + 3.91)), S = dpi x distance
// (pixels per radian). 0.967 for the defaults.
double nasanenSpread(const Viewing& viewing);

// A square filter of (2 radius + 1)^2 weights that sum to 1, row by row.
struct Kernel {
    std::int32_t radius = 0;
    std::vector<double> weights;
    double at(std::int32_t dx, std::int32_t dy) const {
        return weights[static_cast<std::size_t>((dy + radius) * (2 * radius + 1) + dx + radius)];
    }
};

// p(r) = (a^2 + r^2)^(-3/2) for r <= 8a (0 beyond), normalised.
Kernel nasanenKernel(const Viewing& viewing = {});
// exp(-r^2 / (2 sigma^2)) cut at 3 sigma, normalised.
Kernel gaussianKernel(double sigma = 1.5);

// The index that position `i` of a row of `n` mirrors to (edge repeated).
std::int32_t mirrored(std::int32_t i, std::int32_t n);

// `image` (width x height, row by row) filtered by `kernel`, borders mirrored.
std::vector<double> filtered(std::span<const double> image, std::int32_t width, std::int32_t height,
                             const Kernel& kernel);

// The linear light of an sRGB grey, 0 to 1.
double greyLight(std::uint8_t grey);
// Rec. 709 luminance of linear light, 0 to 1, of each pixel of `rgb` (red,
// green and blue of each in turn).
std::vector<double> sourceLight(std::span<const std::uint8_t> rgb);
// The linear light of each level index shown as `greys`.
std::vector<double> resultLight(std::span<const std::uint8_t> levels,
                                const std::array<std::uint8_t, 4>& greys);

// 10 log10(1 / mse); infinite for 0.
double psnr(double meanSquaredError);

// Mean squared difference of two pictures after `kernel`.
double filteredError(std::span<const double> a, std::span<const double> b, std::int32_t width,
                     std::int32_t height, const Kernel& kernel);

// The mean SSIM (Wang et al. 2004: an 11 x 11 Gaussian window of sigma 1.5,
// C1 = 0.01^2, C2 = 0.03^2 for a range of 1) of two pictures.
double ssim(std::span<const double> a, std::span<const double> b, std::int32_t width,
            std::int32_t height);

// The HVS PSNR alone, as score gives it.
double hvsPsnr(std::span<const double> source, std::span<const std::uint8_t> levels,
               std::int32_t width, std::int32_t height, const std::array<std::uint8_t, 4>& greys,
               const Viewing& viewing = {});

// CIE 1976 L* (0 to 100) of linear light relative to white.
double lightness(double light);

// The root mean square difference of L* between two pictures of linear
// light after `kernel`: how many steps of lightness the eye sees off, on
// average, where it blurs the dots together.
double rmsDeltaLightness(std::span<const double> a, std::span<const double> b, std::int32_t width,
                         std::int32_t height, const Kernel& kernel);

// Smooth areas of a source (linear light): the pixels whose 5 x 5
// neighbourhood (borders mirrored) spans at most kSmoothSpan of L*. Skies,
// walls, skin and slow gradients are smooth; edges, texture and noise are not.
inline constexpr double kSmoothSpan = 4;
std::vector<std::uint8_t> smoothArea(std::span<const double> source, std::int32_t width,
                                     std::int32_t height);

// Whether showing the level of light `shown` for a source of light `wanted`
// skips a level: another of `levelLights` lies strictly between the two, so
// the pixel is not one of the two levels around its source's light.
bool skipsLevel(double wanted, double shown, const std::array<double, 4>& levelLights);

// The levels' linear light shown as `greys`.
std::array<double, 4> levelLights(const std::array<std::uint8_t, 4>& greys);

struct Skips {
    double smoothShare = 0;  // of all pixels, in smooth areas
    double skipShare = 0;    // of the smooth pixels, skipping a level
};
Skips levelSkips(std::span<const double> source, std::span<const std::uint8_t> levels,
                 std::int32_t width, std::int32_t height, const std::array<std::uint8_t, 4>& greys);

struct Scores {
    double hvsPsnr = 0;         // dB, after Näsänen's filter
    double gaussianPsnr = 0;    // dB, after a Gaussian of sigma 1.5
    double ssim = 0;            // after Näsänen's filter
    double meanError = 0;       // |mean light of result - of source| x 255
    double deltaLightness = 0;  // RMS difference of L* after Näsänen's filter
};

// A result (one level index per pixel, shown as `greys`) against its source
// (linear light, as sourceLight gives it).
Scores score(std::span<const double> source, std::span<const std::uint8_t> levels,
             std::int32_t width, std::int32_t height, const std::array<std::uint8_t, 4>& greys,
             const Viewing& viewing = {});

}  // namespace bmp2zqi
