// SPDX-License-Identifier: MIT
// The opt-in dithering methods: Floyd-Steinberg with serpentine scan,
// Atkinson, Ostromoukhov's and Zhou and Fang's variable coefficients, the
// wide kernels (Jarvis, Stucki, Sierra, Sierra Lite), aligned 8 x 8 Bayer and
// 64 x 64 blue noise.
//
// They work on tone values, not on the designed methods' grey bytes: a tone
// value is the pixel's Rec. 709 luminance of linear light, either encoded
// back to sRGB or kept linear, in steps of 1/16 of a grey value (0 black to
// kToneWhite white). Each level index stands for a tone value too, taken from
// the grey the panel really shows for it, so that the methods choose levels
// and pass on error in the panel's own terms. Like the designed methods they
// write level indices 0 to 3, one byte per pixel, top row first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "format/zqi_format.h"

namespace bmp2zqi {

inline constexpr std::int32_t kToneStepsPerGrey = 16;
inline constexpr std::int32_t kToneWhite = 255 * kToneStepsPerGrey;

// The greys of the level table, the panel the format was made for.
inline constexpr std::array<std::uint8_t, 4> kDefaultLevels = kLevelGreys;

// sRGB's transfer function and its inverse, on values from 0 to 1.
double srgbToLinear(double v);
double linearToSrgb(double v);

// The tone value of an sRGB pixel: Rec. 709 luminance of its linear-light
// values, encoded back to sRGB unless `linear`. A grey pixel (r = g = b)
// keeps its grey exactly: 16 x g, or the linear value of g.
std::int16_t toneValue(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool linear);

// The same for many pixels: `rgb` holds red, green, blue of each in turn.
void toneValues(std::span<const std::uint8_t> rgb, std::span<std::int16_t> tone, bool linear);

struct ToneLevels {
    std::array<std::int32_t, 4> value{};  // tone value of each level index
};
// The tone values of panel greys, in the same terms as toneValue gives for
// pixels of those greys, so that a pixel drawn in a level grey is exact.
ToneLevels toneLevels(const std::array<std::uint8_t, 4>& greys, bool linear);

// Error diffusion with the 7/16, 3/16, 5/16, 1/16 kernel; even rows run left
// to right, odd rows right to left. `strength` (0 to 100) is the percentage of
// each pixel's error that is passed on; the rest is dropped. Error whose
// neighbour lies outside the picture goes to the neighbours that exist. The
// error passed on is held within half the largest step between levels plus
// one grey, so that it cannot build up where the edge concentrates it.
void floydSteinberg(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                    std::int32_t width, std::int32_t height, const ToneLevels& palette,
                    std::int32_t strength = 100);

// Error diffusion that passes 1/8 of the (strength-scaled) error to each of
// six neighbours (two to the right, three below, one two rows below) and
// drops the other 2/8; rows run left to right. Shares that would fall outside
// the picture go to the neighbours that exist.
void atkinson(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette,
              std::int32_t strength = 100);

// Variable-coefficient error diffusion after Ostromoukhov (2001): rows
// alternate direction, and each pixel's error goes to the next pixel, the
// one below behind and the one below in proportions taken from the
// author's 256-entry table by the pixel's own tone. With four levels the
// table is indexed by where that tone lies within its interval between the
// two levels around it (0 at the darker, 255 at the lighter), so that each
// interval is dithered as the two-level method dithers the whole range.
// Strength, the error limit and the picture's edge as for floydSteinberg.
void ostromoukhov(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                  std::int32_t width, std::int32_t height, const ToneLevels& palette,
                  std::int32_t strength = 100);

// Zhou and Fang's variant (2003): coefficients interpolated between their
// key tones, the same three neighbours, and a threshold between two levels
// that moves by up to a quarter of the step either way by a deterministic
// noise of (x, y), with an amplitude that their table gives for the tone's
// place in its interval (indexed as for ostromoukhov). The error passed on is
// held within three quarters of the largest step plus one grey, which the
// moved threshold can reach.
void zhouFang(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette,
              std::int32_t strength = 100);

// Tone-dependent error diffusion after Li and Allebach (2002): the same
// three neighbours, serpentine scan and moved threshold as zhouFang, with
// each place's weights and modulation trained offline, in linear light, to
// lower the eye's error that search lowers (tools/make_tone_dependent.cpp,
// which writes kToneDependent); given sRGB-encoded tone (--no-linear) it
// diffuses that with the same table. Each place's weights are in any unit;
// the amplitude is in percent of a quarter step, at most 200. `held` (the
// method as zqi runs it) keeps each pixel to the levels around its own
// light, as search does, whatever error it receives.
struct TonePlace {
    std::int32_t next, belowBehind, below, amplitude;
};
inline constexpr std::size_t kTonePlaces = 128;
extern const TonePlace kToneDependent[kTonePlaces];
void toneDependent(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                   std::int32_t width, std::int32_t height, const ToneLevels& palette,
                   std::int32_t strength = 100,
                   std::span<const TonePlace, kTonePlaces> table = kToneDependent,
                   bool held = false);

// The wide fixed kernels, rows alternating direction as floydSteinberg and
// with its strength, error limit and edge handling:
// Jarvis, Judice and Ninke (1976), 48ths over three rows,
//         *  7  5
//   3  5  7  5  3
//   1  3  5  3  1
// Stucki (1981), 42nds,
//         *  8  4
//   2  4  8  4  2
//   1  2  4  2  1
// Sierra's three-row kernel, 32nds,
//         *  5  3
//   2  4  5  4  2
//      2  3  2
// and Sierra Lite, quarters,
//      *  2
//   1  1
enum class WideKernel : std::uint8_t { kJarvis, kStucki, kSierra, kSierraLite };
void wideKernel(WideKernel kernel, std::span<const std::int16_t> tone,
                std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height,
                const ToneLevels& palette, std::int32_t strength = 100);

// Ordered dithering with the 8 x 8 Bayer matrix at (x mod 8, y mod 8). A tone
// between two neighbouring levels takes the lighter of them at the matrix
// positions whose threshold, spread over the whole step, lies below its place
// in that step; an aligned 8 x 8 block therefore averages to the tone.
void bayer(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels, std::int32_t width,
           std::int32_t height, const ToneLevels& palette);

// The same as bayer with the 64 x 64 blue-noise map kBlueNoise.
void blueNoise(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
               std::int32_t width, std::int32_t height, const ToneLevels& palette);

// A blue-noise threshold map made by the void-and-cluster method: every rank
// from 0 to 4095 once, row by row.
inline constexpr std::int32_t kBlueNoiseSide = 64;
extern const std::uint16_t kBlueNoise[kBlueNoiseSide * kBlueNoiseSide];

}  // namespace bmp2zqi
