// SPDX-License-Identifier: MIT
#include "pixels/scielab.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pixels/colour.h"

namespace bmp2zqi {
namespace {

// Each channel's Gaussians: spread (full width at half maximum, degrees) and
// weight, from the authors' code (separableFilters.m), as docs/COLOUR.md cites.
struct Gaussian {
    double spread;
    double weight;
};
const std::array<std::vector<Gaussian>, 3> kChannels = {{
    {{0.05, 1.00327}, {0.225, 0.114416}, {7.0, -0.117686}},
    {{0.0685, 0.616725}, {0.826, 0.383275}},
    {{0.0920, 0.567885}, {0.6451, 0.432115}},
}};

// XYZ (CIE 1931 2 degrees) to the opponent channels (cmatrix.m's xyz2opp).
constexpr std::array<std::array<double, 3>, 3> kToOpponent = {{
    {0.2787336, 0.7218031, -0.1065520},
    {-0.4487736, 0.2898056, 0.0771569},
    {0.0859513, -0.5899859, 0.5011089},
}};

std::array<std::array<double, 3>, 3> inverse(const std::array<std::array<double, 3>, 3>& m) {
    const double a = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double b = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * a + m[0][1] * b + m[0][2] * c;
    return {{{a / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
              (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
             {b / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
              (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
             {c / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
              (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
}

std::array<double, 3> times(const std::array<std::array<double, 3>, 3>& m,
                            const std::array<double, 3>& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// `plane` filtered by `taps` along rows, then along columns, edges mirrored
// (the mirrored places looked up once, not at each tap).
std::vector<double> filterPlane(const std::vector<double>& plane, std::int32_t width,
                                std::int32_t height, const std::vector<double>& taps,
                                std::int32_t radius) {
    const auto w = static_cast<std::size_t>(width);
    const auto places = [radius](std::int32_t n) {
        std::vector<std::size_t> place(static_cast<std::size_t>(n + 2 * radius));
        for (std::int32_t i = -radius; i < n + radius; ++i)
            place[static_cast<std::size_t>(i + radius)] = static_cast<std::size_t>(mirrored(i, n));
        return place;
    };
    const std::vector<std::size_t> column = places(width), row = places(height);
    const auto n = static_cast<std::size_t>(2 * radius + 1);
    std::vector<double> rows(plane.size()), out(plane.size());
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const double* from = &plane[y * w];
        for (std::size_t x = 0; x < w; ++x) {
            double sum = 0;
            for (std::size_t k = 0; k < n; ++k) sum += taps[k] * from[column[x + k]];
            rows[y * w + x] = sum;
        }
    }
    std::vector<double> sums(w);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const double* from = &rows[row[y + k] * w];
            for (std::size_t x = 0; x < w; ++x) sums[x] += taps[k] * from[x];
        }
        std::copy(sums.begin(), sums.end(), &out[y * w]);
    }
    return out;
}

}  // namespace

double samplesPerDegree(const Viewing& viewing) {
    return viewing.dpi * viewing.distanceInches * std::tan(std::numbers::pi / 180);
}

OpponentFilters opponentFilters(const Viewing& viewing) {
    const double perDegree = samplesPerDegree(viewing);
    OpponentFilters filters;
    filters.radius = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::ceil(perDegree / 2)));
    const std::int32_t r = filters.radius;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        std::vector<double>& taps = filters.taps[channel];
        taps.assign(static_cast<std::size_t>(2 * r + 1), 0.0);
        for (const Gaussian& g : kChannels[channel]) {
            // exp(-4 ln 2 x^2 / width^2): half its peak at x = width / 2.
            // Each Gaussian sums to 1 over the taps before it is weighed, so
            // that the channel's filter sums to its weights' sum, 1.
            const double width = g.spread * perDegree;
            std::vector<double> one(taps.size());
            double sum = 0;
            for (std::int32_t x = -r; x <= r; ++x) {
                const double v = std::exp(-4 * std::numbers::ln2 * x * x / (width * width));
                one[static_cast<std::size_t>(x + r)] = v;
                sum += v;
            }
            for (std::size_t i = 0; i < taps.size(); ++i) taps[i] += g.weight * one[i] / sum;
        }
        // Whole 1/65536ths, the centre taking what rounding leaves so that
        // the taps still sum to exactly 1: the last bit of a platform's exp
        // (and tan) then no longer reaches the filter, and the colour search,
        // whose near-ties follow it, gives the same inks in the page's
        // WebAssembly as in the native build.
        std::int64_t whole = 0;
        for (double& tap : taps) {
            tap = static_cast<double>(std::llround(tap * 65536));
            whole += static_cast<std::int64_t>(tap);
        }
        taps[static_cast<std::size_t>(r)] += static_cast<double>(65536 - whole);
        for (double& tap : taps) tap /= 65536;
    }
    return filters;
}

std::array<double, 3> xyzToOpponent(const std::array<double, 3>& xyz) {
    return times(kToOpponent, xyz);
}

std::array<double, 3> opponentToXyz(const std::array<double, 3>& opponent) {
    static const auto kFromOpponent = inverse(kToOpponent);
    return times(kFromOpponent, opponent);
}

std::vector<double> filteredLab(std::span<const std::uint8_t> rgb, std::int32_t width,
                                std::int32_t height, const OpponentFilters& filters) {
    const std::size_t count = rgb.size() / 3;
    std::array<std::vector<double>, 3> planes;
    for (auto& plane : planes) plane.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto o = xyzToOpponent(toXyz(toLinear({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]})));
        for (std::size_t c = 0; c < 3; ++c) planes[c][i] = o[c];
    }
    for (std::size_t c = 0; c < 3; ++c)
        planes[c] = filterPlane(planes[c], width, height, filters.taps[c], filters.radius);
    std::vector<double> lab(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // Filtered light below zero (the luminance filter's negative
        // surround, beside dark pixels) is held at zero: CIELAB's linear
        // segment would turn a Z a little below zero beside yellow ink into
        // a b* of several hundred.
        std::array<double, 3> xyz = opponentToXyz({planes[0][i], planes[1][i], planes[2][i]});
        for (double& v : xyz) v = std::max(v, 0.0);
        const Lab v = cielab(xyz);
        lab[3 * i] = v.l;
        lab[3 * i + 1] = v.a;
        lab[3 * i + 2] = v.b;
    }
    return lab;
}

ColourScores scielab(std::span<const std::uint8_t> source, std::span<const std::uint8_t> result,
                     std::int32_t width, std::int32_t height, const Viewing& viewing) {
    if (source.size() / 3 == 0) return {};
    const OpponentFilters filters = opponentFilters(viewing);
    return labScores(filteredLab(source, width, height, filters),
                     filteredLab(result, width, height, filters));
}

ColourScores labScores(std::span<const double> a, std::span<const double> b) {
    ColourScores scores;
    const std::size_t count = a.size() / 3;
    if (count == 0) return scores;
    std::vector<double> delta(count);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        delta[i] = std::sqrt((a[3 * i] - b[3 * i]) * (a[3 * i] - b[3 * i]) +
                             (a[3 * i + 1] - b[3 * i + 1]) * (a[3 * i + 1] - b[3 * i + 1]) +
                             (a[3 * i + 2] - b[3 * i + 2]) * (a[3 * i + 2] - b[3 * i + 2]));
        sum += delta[i];
    }
    scores.meanDeltaE = sum / static_cast<double>(count);
    const std::size_t at = std::min(count - 1, count * 95 / 100);
    std::nth_element(delta.begin(), delta.begin() + static_cast<std::ptrdiff_t>(at), delta.end());
    scores.p95DeltaE = delta[at];
    return scores;
}

}  // namespace bmp2zqi
