// SPDX-License-Identifier: MIT
#include "pixels/tone.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pixels/dither.h"

namespace bmp2zqi {
namespace {

constexpr std::size_t kToneValues = kToneWhite + 1;

std::int16_t toTone(double v) {
    return static_cast<std::int16_t>(std::clamp<long>(std::lround(v), 0, kToneWhite));
}

// The logistic curve through mid-grey, scaled so that 0 stays 0 and 1 stays 1.
class Sigmoid {
  public:
    explicit Sigmoid(double slope) : slope_(slope), low_(logistic(0)), range_(logistic(1) - low_) {}
    double operator()(double x) const { return (logistic(x) - low_) / range_; }
    double inverse(double y) const {
        const double p = std::clamp(low_ + y * range_, 1e-12, 1 - 1e-12);
        return std::clamp(0.5 + std::log(p / (1 - p)) / slope_, 0.0, 1.0);
    }

  private:
    double logistic(double v) const { return 1 / (1 + std::exp(slope_ * (0.5 - v))); }
    double slope_, low_, range_;
};

// Every tone value through `map`, looked up in a table made once.
template <class Map>
void throughTable(std::span<std::int16_t> tone, Map map) {
    std::array<std::int16_t, kToneValues> table{};
    for (std::size_t t = 0; t < kToneValues; ++t) table[t] = map(static_cast<std::int32_t>(t));
    for (std::int16_t& v : tone)
        v = table[static_cast<std::size_t>(std::clamp<int>(v, 0, kToneWhite))];
}

// A normalised Gaussian of standard deviation `sigma`, cut at 3 sigma.
std::vector<float> gaussian(double sigma) {
    const auto radius = static_cast<std::int32_t>(std::ceil(3 * sigma));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (std::int32_t i = -radius; i <= radius; ++i) sum += std::exp(-i * i / (2 * sigma * sigma));
    for (std::int32_t i = -radius; i <= radius; ++i) {
        kernel[static_cast<std::size_t>(i + radius)] =
            static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)) / sum);
    }
    return kernel;
}

// The rows of `tone` blurred along each row; pixels beyond the edge repeat
// the edge's. Each row is padded with its edges first, so that the loops
// run over whole rows without a bound to check and vectorise.
std::vector<float> blurRows(std::span<const std::int16_t> tone, std::int32_t width,
                            std::int32_t height, const std::vector<float>& kernel) {
    const std::size_t radius = kernel.size() / 2;
    const auto w = static_cast<std::size_t>(width);
    std::vector<float> blurred(tone.size(), 0.0f);
    std::vector<float> padded(w + 2 * radius);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::int16_t* row = tone.data() + y * w;
        std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(radius),
                  static_cast<float>(row[0]));
        for (std::size_t x = 0; x < w; ++x) padded[radius + x] = row[x];
        std::fill(padded.begin() + static_cast<std::ptrdiff_t>(radius + w), padded.end(),
                  static_cast<float>(row[w - 1]));
        float* out = blurred.data() + y * w;
        for (std::size_t k = 0; k < kernel.size(); ++k) {
            const float weight = kernel[k];
            const float* from = padded.data() + k;
            for (std::size_t x = 0; x < w; ++x) out[x] += weight * from[x];
        }
    }
    return blurred;
}

}  // namespace

bool isIdentity(const ToneAdjustment& adjustment) {
    return !adjustment.normalize && adjustment.gamma == 1 && adjustment.contrast == 0 &&
           adjustment.sharpen == 0;
}

ToneSpan tonePercentiles(std::span<const std::int16_t> tone) {
    std::array<std::size_t, kToneValues> count{};
    for (const std::int16_t v : tone)
        ++count[static_cast<std::size_t>(std::clamp<int>(v, 0, kToneWhite))];
    const std::size_t n = tone.size();
    // Nearest ranks, counted from 1: ceil(0.005 n) and ceil(0.995 n).
    const std::size_t lowRank = std::max<std::size_t>(1, (5 * n + 999) / 1000);
    const std::size_t highRank = std::max<std::size_t>(1, (995 * n + 999) / 1000);
    ToneSpan span;
    std::size_t seen = 0;
    bool lowFound = false;
    for (std::size_t v = 0; v < kToneValues; ++v) {
        seen += count[v];
        if (!lowFound && seen >= lowRank) {
            span.low = static_cast<std::int32_t>(v);
            lowFound = true;
        }
        if (seen >= highRank) {
            span.high = static_cast<std::int32_t>(v);
            break;
        }
    }
    return span;
}

void normalizeTone(std::span<std::int16_t> tone) {
    if (tone.empty()) return;
    const ToneSpan span = tonePercentiles(tone);
    // A flat picture has no range to stretch.
    if (span.high <= span.low) return;
    const double scale = static_cast<double>(kToneWhite) / (span.high - span.low);
    throughTable(tone, [&](std::int32_t t) { return toTone((t - span.low) * scale); });
}

void curveTone(std::span<std::int16_t> tone, double gamma, double contrast) {
    const Sigmoid curve(std::abs(contrast));
    throughTable(tone, [&](std::int32_t t) {
        double v = static_cast<double>(t) / kToneWhite;
        if (gamma != 1) v = std::pow(v, 1 / gamma);
        if (contrast > 0) v = curve(v);
        if (contrast < 0) v = curve.inverse(v);
        return toTone(v * kToneWhite);
    });
}

void sharpenTone(std::span<std::int16_t> tone, std::int32_t width, std::int32_t height,
                 double sigma) {
    if (sigma <= 0 || width <= 0 || height <= 0) return;
    const std::vector<float> kernel = gaussian(sigma);
    const auto radius = static_cast<std::int32_t>(kernel.size() / 2);
    const auto w = static_cast<std::size_t>(width);
    const std::vector<float> across = blurRows(tone, width, height, kernel);
    // Down the columns a whole row at a time, so that the reads follow the
    // rows in memory; each row of `tone` is read once more, then replaced.
    std::vector<float> blurred(w);
    for (std::int32_t y = 0; y < height; ++y) {
        std::fill(blurred.begin(), blurred.end(), 0.0f);
        for (std::int32_t k = -radius; k <= radius; ++k) {
            const auto at = static_cast<std::size_t>(std::clamp(y + k, 0, height - 1));
            const float weight = kernel[static_cast<std::size_t>(k + radius)];
            const float* row = across.data() + at * w;
            for (std::size_t x = 0; x < w; ++x) blurred[x] += weight * row[x];
        }
        std::int16_t* out = tone.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x)
            out[x] = static_cast<std::int16_t>(
                std::clamp(std::lround(2.0f * out[x] - blurred[x]), 0L, long{kToneWhite}));
    }
}

void adjustTone(std::span<std::int16_t> tone, std::int32_t width, std::int32_t height,
                const ToneAdjustment& adjustment) {
    if (adjustment.normalize) normalizeTone(tone);
    if (adjustment.gamma != 1 || adjustment.contrast != 0)
        curveTone(tone, adjustment.gamma, adjustment.contrast);
    if (adjustment.sharpen > 0) sharpenTone(tone, width, height, adjustment.sharpen);
}

void linearizeTone(std::span<std::int16_t> tone) {
    static const std::array<std::int16_t, kToneValues> table = [] {
        std::array<std::int16_t, kToneValues> linear{};
        for (std::size_t t = 0; t < kToneValues; ++t)
            linear[t] = toTone(srgbToLinear(static_cast<double>(t) / kToneWhite) * kToneWhite);
        return linear;
    }();
    for (std::int16_t& v : tone)
        v = table[static_cast<std::size_t>(std::clamp<int>(v, 0, kToneWhite))];
}

}  // namespace bmp2zqi
