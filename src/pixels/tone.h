// SPDX-License-Identifier: MIT
// Tone made for the panel: the pre-processing that the methods other than
// the designed ones apply to a picture's tone values (see pixels/dither.h)
// after scaling and before dithering. Each step works on sRGB-encoded tone
// values, 0 black to kToneWhite white, whatever the method then dithers in,
// so that a gamma or an S-curve means what it means in every picture editor.
//
// The steps run in one order, each on what the one before made:
//   1. normalize: the 0.5 and 99.5 percentiles of the picture's tone become
//      black and white, so that a flat photo spans the panel's range and a
//      few stray pixels do not decide it;
//   2. gamma: v becomes v^(1/gamma) (v from 0 to 1); above 1 lightens the
//      middle greys, as ImageMagick's -gamma does;
//   3. contrast: an S-curve around mid-grey, the logistic curve of slope
//      `contrast` scaled to keep black and white (ImageMagick's
//      -sigmoidal-contrast SLOPEx50%); a negative slope applies its inverse
//      (+sigmoidal-contrast), which flattens;
//   4. sharpen: an unsharp mask, v + (v - Gaussian blur of v), the blur of
//      standard deviation `sharpen` pixels; last, so that its halos are
//      drawn at the final contrast and never move the percentiles.
// Each value is rounded to a tone step and held within black and white.
#pragma once

#include <cstdint>
#include <span>

namespace bmp2zqi {

struct ToneAdjustment {
    bool normalize = false;
    double gamma = 1;     // 1: none
    double contrast = 0;  // the S-curve's slope; 0: none
    double sharpen = 0;   // the blur's standard deviation in pixels; 0: none
};

// True when adjustTone would change nothing.
bool isIdentity(const ToneAdjustment& adjustment);

// All four steps in their order on sRGB-encoded tone values, width x height,
// top row first.
void adjustTone(std::span<std::int16_t> tone, std::int32_t width, std::int32_t height,
                const ToneAdjustment& adjustment);

// The steps one by one.
void normalizeTone(std::span<std::int16_t> tone);
void curveTone(std::span<std::int16_t> tone, double gamma, double contrast);
void sharpenTone(std::span<std::int16_t> tone, std::int32_t width, std::int32_t height,
                 double sigma);

// The percentiles that normalizeTone stretches: the tone values at the
// nearest ranks ceil(0.005 n) and ceil(0.995 n) of the n values in order.
struct ToneSpan {
    std::int32_t low = 0;
    std::int32_t high = 0;
};
ToneSpan tonePercentiles(std::span<const std::int16_t> tone);

// sRGB-encoded tone values to linear ones, for the methods that dither in
// linear light.
void linearizeTone(std::span<std::int16_t> tone);

}  // namespace bmp2zqi
