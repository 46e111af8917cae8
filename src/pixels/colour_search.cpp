// SPDX-License-Identifier: MIT
#include "pixels/colour_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "pixels/colour.h"
#include "pixels/scielab.h"
#include "pixels/search.h"

namespace bmp2zqi {
namespace {

constexpr std::size_t kBlock = 8;

using Opponent = std::array<double, 3>;

Opponent opponentOf(Rgb colour) {
    return xyzToOpponent(toXyz(toLinear(colour)));
}

// How much a small change of each opponent channel moves CIELAB at `at`
// (squared, per unit squared), by central differences: the weight of that
// channel's filtered error.
Opponent labWeights(const Opponent& at) {
    Opponent weights{};
    constexpr double kStep = 1e-3;
    for (std::size_t c = 0; c < 3; ++c) {
        Opponent up = at, down = at;
        up[c] += kStep;
        down[c] -= kStep;
        std::array<double, 3> xyzUp = opponentToXyz(up), xyzDown = opponentToXyz(down);
        for (double& v : xyzUp) v = std::max(v, 0.0);
        for (double& v : xyzDown) v = std::max(v, 0.0);
        const Lab a = cielab(xyzUp), b = cielab(xyzDown);
        weights[c] =
            ((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b)) /
            (4 * kStep * kStep);
    }
    return weights;
}

class ColourSearch {
  public:
    ColourSearch(std::span<const std::uint8_t> rgb, std::int32_t width, std::int32_t height,
                 std::span<const Rgb> inks, std::span<std::uint8_t> indices, const Viewing& viewing)
        : width_(width), height_(height), indices_(indices) {
        const OpponentFilters filters = opponentFilters(viewing);
        reach_ = 2 * filters.radius;
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (const Rgb& ink : inks) inks_.push_back(opponentOf(ink));
        // The source in opponent channels.
        std::array<std::vector<double>, 3> source;
        for (auto& plane : source) plane.resize(pixels);
        for (std::size_t p = 0; p < pixels; ++p) {
            const Opponent o = opponentOf({rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]});
            for (std::size_t c = 0; c < 3; ++c) source[c][p] = o[c];
        }
        // Each channel weighed by how much its filtered error moves CIELAB at
        // the picture's mean colour. (Weights taken at each pixel's own
        // filtered colour, which CIELAB's curve makes far larger in dark
        // areas, were tried: the search then no longer lowers the model's
        // error as it believes, and S-CIELAB came out 10 to 160 % worse.)
        Opponent mean{};
        for (std::size_t c = 0; c < 3; ++c) {
            for (const double v : source[c]) mean[c] += v;
            mean[c] /= static_cast<double>(pixels);
        }
        weight_ = labWeights(mean);
        for (std::size_t c = 0; c < 3; ++c) {
            // The filter's autocorrelation along one direction; the
            // two-dimensional one is its outer product, as the filter is.
            const std::vector<double>& taps = filters.taps[c];
            const auto n = static_cast<std::int32_t>(taps.size());
            std::vector<double>& a = twice1d_[c];
            a.assign(static_cast<std::size_t>(2 * reach_ + 1), 0.0);
            for (std::int32_t s = -reach_; s <= reach_; ++s) {
                double sum = 0;
                for (std::int32_t k = 0; k < n; ++k)
                    if (k + s >= 0 && k + s < n)
                        sum += taps[static_cast<std::size_t>(k)] *
                               taps[static_cast<std::size_t>(k + s)];
                a[static_cast<std::size_t>(s + reach_)] = sum;
            }
            centre_[c] = a[static_cast<std::size_t>(reach_)] * a[static_cast<std::size_t>(reach_)];
            // c = A e: the error filtered and filtered back, rows then columns
            // (nothing beyond the picture's edge, whose error is none).
            // c = w A e: the error filtered and filtered back, weighed
            // (nothing beyond the picture's edge, whose error is none).
            std::vector<double> error(pixels), rows(pixels);
            for (std::size_t p = 0; p < pixels; ++p)
                error[p] = weight_[c] * (inks_[indices[p]][c] - source[c][p]);
            convolve(error, rows, a, reach_, true);
            convolve(rows, error, a, reach_, false);
            twice_[c].assign(error.begin(), error.end());
            narrow_[c].assign(a.begin(), a.end());
        }
    }

    // The best toggle or swap at (x, y), taken when it lowers the error.
    bool improve(std::int32_t x, std::int32_t y) {
        const std::size_t m = at(x, y);
        const std::uint8_t ink = indices_[m];
        const Opponent& now = inks_[ink];
        double best = 0;
        std::int32_t bestInk = -1, bestDx = 0, bestDy = 0;
        bool swap = false;
        for (std::size_t k = 0; k < inks_.size(); ++k) {
            if (k == ink) continue;
            const Opponent d = {inks_[k][0] - now[0], inks_[k][1] - now[1], inks_[k][2] - now[2]};
            const double delta = toggleDelta(m, d);
            if (delta < best) {
                best = delta;
                bestInk = static_cast<std::int32_t>(k);
                swap = false;
            }
        }
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                const std::int32_t nx = x + dx, ny = y + dy;
                if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width_ || ny >= height_)
                    continue;
                const std::size_t n = at(nx, ny);
                if (indices_[n] == ink) continue;
                const Opponent& other = inks_[indices_[n]];
                const Opponent d = {other[0] - now[0], other[1] - now[1], other[2] - now[2]};
                const double delta = swapDelta(m, n, dx, dy, d);
                if (delta < best) {
                    best = delta;
                    bestInk = indices_[n];
                    bestDx = dx;
                    bestDy = dy;
                    swap = true;
                }
            }
        }
        if (bestInk < 0) return false;
        const Opponent& to = inks_[static_cast<std::size_t>(bestInk)];
        const Opponent d = {to[0] - now[0], to[1] - now[1], to[2] - now[2]};
        change(x, y, d);
        indices_[m] = static_cast<std::uint8_t>(bestInk);
        if (swap) {
            change(x + bestDx, y + bestDy, {-d[0], -d[1], -d[2]});
            indices_[at(x + bestDx, y + bestDy)] = ink;
        }
        return true;
    }

  private:
    std::size_t at(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    void convolve(const std::vector<double>& from, std::vector<double>& to,
                  const std::vector<double>& a, std::int32_t reach, bool alongRows) const {
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < width_; ++x) {
                double sum = 0;
                for (std::int32_t s = -reach; s <= reach; ++s) {
                    const std::int32_t tx = alongRows ? x + s : x, ty = alongRows ? y : y + s;
                    if (tx < 0 || ty < 0 || tx >= width_ || ty >= height_) continue;
                    sum += a[static_cast<std::size_t>(s + reach)] * from[at(tx, ty)];
                }
                to[at(x, y)] = sum;
            }
        }
    }

    // The change of the error of adding d at m (and, for a swap, -d at n).
    double toggleDelta(std::size_t m, const Opponent& d) const {
        double delta = 0;
        for (std::size_t c = 0; c < 3; ++c)
            delta += 2 * d[c] * twice_[c][m] + d[c] * d[c] * weight_[c] * centre_[c];
        return delta;
    }
    double swapDelta(std::size_t m, std::size_t n, std::int32_t dx, std::int32_t dy,
                     const Opponent& d) const {
        double delta = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            const double pair = twice1d_[c][static_cast<std::size_t>(dx + reach_)] *
                                twice1d_[c][static_cast<std::size_t>(dy + reach_)];
            delta += 2 * d[c] * (twice_[c][m] - twice_[c][n]) +
                     2 * d[c] * d[c] * weight_[c] * (centre_[c] - pair);
        }
        return delta;
    }

    // Adds d to the error at (x, y): c changes within twice the filter's reach.
    void change(std::int32_t x, std::int32_t y, const Opponent& d) {
        const std::int32_t x0 = std::max(0, x - reach_), x1 = std::min(width_ - 1, x + reach_);
        const std::int32_t y0 = std::max(0, y - reach_), y1 = std::min(height_ - 1, y + reach_);
        for (std::size_t c = 0; c < 3; ++c) {
            const std::vector<double>& a = twice1d_[c];
            const double weighed = d[c] * weight_[c];
            const float* across = &narrow_[c][static_cast<std::size_t>(x0 - x + reach_)];
            for (std::int32_t ty = y0; ty <= y1; ++ty) {
                const auto scale =
                    static_cast<float>(weighed * a[static_cast<std::size_t>(ty - y + reach_)]);
                float* row = &twice_[c][at(x0, ty)];
                for (std::int32_t i = 0; i <= x1 - x0; ++i) row[i] += scale * across[i];
            }
        }
    }

    std::int32_t width_, height_, reach_ = 0;
    std::span<std::uint8_t> indices_;
    std::vector<Opponent> inks_;
    Opponent weight_{}, centre_{};
    std::array<std::vector<double>, 3> twice1d_;  // the filter's autocorrelation, -reach to reach
    // c: the error filtered twice, weighed, and the autocorrelation that
    // updates it, in single precision: a taken change updates 65 x 65 of it
    // in each channel, most of the search's time, and twice as many floats
    // as doubles go through at once.
    std::array<std::vector<float>, 3> twice_;
    std::array<std::vector<float>, 3> narrow_;
};

}  // namespace

std::int32_t colourSearch(std::span<const std::uint8_t> rgb, std::int32_t width,
                          std::int32_t height, std::span<const Rgb> inks,
                          std::span<std::uint8_t> indices, std::int32_t passes,
                          const Viewing& viewing) {
    if (width <= 0 || height <= 0 || inks.empty()) return 0;
    const std::vector<std::uint8_t> start(indices.begin(), indices.end());
    ColourSearch search(rgb, width, height, inks, indices, viewing);
    const std::int32_t made =
        searchPasses(width, height, passes,
                     [&search](std::int32_t x, std::int32_t y) { return search.improve(x, y); });
    // The model weighs each channel at the picture's mean colour, where
    // CIELAB's curve may differ from a pixel's own: the measure decides,
    // block by block (the search's result kept in each block of kBlock x
    // kBlock pixels where S-CIELAB finds it nearer than the start), and then
    // as a whole, among the start, the search's result and that mix.
    const OpponentFilters filters = opponentFilters(viewing);
    const std::vector<double> source = filteredLab(rgb, width, height, filters);
    const std::vector<std::uint8_t> searched(indices.begin(), indices.end());
    const std::vector<double> startLab =
        filteredLab(inkPicture(start, inks), width, height, filters);
    const std::vector<double> searchedLab =
        filteredLab(inkPicture(searched, inks), width, height, filters);
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t across = (w + kBlock - 1) / kBlock;
    std::vector<double> gain(across * ((h + kBlock - 1) / kBlock), 0.0);
    const auto deltaE = [&source](const std::vector<double>& lab, std::size_t p) {
        const double dl = lab[3 * p] - source[3 * p], da = lab[3 * p + 1] - source[3 * p + 1],
                     db = lab[3 * p + 2] - source[3 * p + 2];
        return std::sqrt(dl * dl + da * da + db * db);
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            gain[(y / kBlock) * across + x / kBlock] +=
                deltaE(startLab, y * w + x) - deltaE(searchedLab, y * w + x);
    std::vector<std::uint8_t> mixed(searched);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (gain[(y / kBlock) * across + x / kBlock] <= 0) mixed[y * w + x] = start[y * w + x];
    const double scores[3] = {
        labScores(source, startLab).meanDeltaE, labScores(source, searchedLab).meanDeltaE,
        labScores(source, filteredLab(inkPicture(mixed, inks), width, height, filters)).meanDeltaE};
    const std::vector<std::uint8_t>* best = &start;
    if (scores[1] < scores[0]) best = &searched;
    if (scores[2] < std::min(scores[0], scores[1])) best = &mixed;
    std::copy(best->begin(), best->end(), indices.begin());
    return made;
}

}  // namespace bmp2zqi
