// SPDX-License-Identifier: MIT
#include "pixels/search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace bmp2zqi {
namespace {

// The eye's filter in whole numbers, 1/65536 of its weights, and its
// autocorrelation: what filtering twice does to a single pixel.
class WholeKernel {
  public:
    explicit WholeKernel(const Viewing& viewing) {
        const Kernel kernel = nasanenKernel(viewing);
        reach = kernel.radius;
        side = 2 * reach + 1;
        weight.resize(kernel.weights.size());
        for (std::size_t i = 0; i < weight.size(); ++i)
            weight[i] = std::llround(kernel.weights[i] * 65536);
        twiceSide = 4 * reach + 1;
        twice.assign(static_cast<std::size_t>(twiceSide) * static_cast<std::size_t>(twiceSide), 0);
        for (std::int32_t sy = -2 * reach; sy <= 2 * reach; ++sy) {
            for (std::int32_t sx = -2 * reach; sx <= 2 * reach; ++sx) {
                std::int64_t sum = 0;
                for (std::int32_t ky = -reach; ky <= reach; ++ky) {
                    for (std::int32_t kx = -reach; kx <= reach; ++kx) {
                        if (std::abs(kx + sx) > reach || std::abs(ky + sy) > reach) continue;
                        sum += at(kx, ky) * at(kx + sx, ky + sy);
                    }
                }
                twice[index(sx, sy, 2 * reach, twiceSide)] = sum;
            }
        }
    }
    std::int64_t at(std::int32_t dx, std::int32_t dy) const {
        return weight[index(dx, dy, reach, side)];
    }
    // Zero beyond twice the reach, where two spreads no longer overlap (a
    // filter of reach 0, from a short viewing, has no neighbour terms).
    std::int64_t twiceAt(std::int32_t dx, std::int32_t dy) const {
        if (std::abs(dx) > 2 * reach || std::abs(dy) > 2 * reach) return 0;
        return twice[index(dx, dy, 2 * reach, twiceSide)];
    }
    static std::size_t index(std::int32_t dx, std::int32_t dy, std::int32_t centre,
                             std::int32_t rowLength) {
        return static_cast<std::size_t>((dy + centre) * rowLength + dx + centre);
    }

    std::int32_t reach = 0, side = 1, twiceSide = 1;
    std::vector<std::int64_t> weight;
    std::vector<std::int64_t> twice;
};

// The neighbours that a swap tries, and the four whose pairing with a pixel
// is kept at that pixel (the other four are kept at the neighbour).
struct Offset {
    std::int32_t dx, dy;
};
constexpr Offset kForward[4] = {{1, 0}, {-1, 1}, {0, 1}, {1, 1}};

class Search {
  public:
    Search(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels, std::int32_t width,
           std::int32_t height, const ToneLevels& palette, const Viewing& viewing,
           bool held = false)
        : tone_(tone),
          levels_(levels),
          width_(width),
          height_(height),
          palette_(palette),
          kernel_(viewing),
          pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
          allowed_(pixels_, 0xf) {
        if (!held) return;
        for (std::size_t p = 0; p < pixels_; ++p) {
            allowed_[p] = levelsAround(tone_[p], palette_);
            // A start that skips a level moves to the nearest level it may take.
            if (!may(p, levels_[p])) {
                std::int64_t nearest = -1;
                for (std::uint8_t k = 0; k < 4; ++k) {
                    const std::int64_t off = std::abs(palette_.value[k] - shown(p));
                    if (may(p, k) && (nearest < 0 || off < nearest)) {
                        nearest = off;
                        levels_[p] = k;
                    }
                }
            }
        }
    }

    // The error filtered once, each pixel's share of the squared error.
    std::vector<std::int64_t> filteredOnce() const {
        const std::int32_t r = kernel_.reach;
        std::vector<std::int64_t> once(pixels_);
        std::vector<std::int32_t> column(static_cast<std::size_t>(width_ + 2 * r));
        for (std::int32_t x = -r; x < width_ + r; ++x)
            column[static_cast<std::size_t>(x + r)] = mirrored(x, width_);
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < width_; ++x) {
                std::int64_t sum = 0;
                for (std::int32_t ky = -r; ky <= r; ++ky) {
                    const std::size_t row = at(0, mirrored(y + ky, height_));
                    for (std::int32_t kx = -r; kx <= r; ++kx) {
                        const std::size_t p =
                            row +
                            static_cast<std::size_t>(column[static_cast<std::size_t>(x + kx + r)]);
                        sum += kernel_.at(kx, ky) * error(p);
                    }
                }
                once[at(x, y)] = sum;
            }
        }
        return once;
    }

    double squaredError() const {
        double sum = 0;
        for (const std::int64_t v : filteredOnce())
            sum += static_cast<double>(v) * static_cast<double>(v);
        return sum;
    }

    std::int32_t run(std::int32_t passes) {
        start();
        return searchPasses(width_, height_, passes,
                            [this](std::int32_t x, std::int32_t y) { return improve(x, y); });
    }

  private:
    std::size_t at(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }
    std::int64_t shown(std::size_t p) const { return palette_.value[levels_[p] & 3u]; }
    std::int64_t error(std::size_t p) const { return shown(p) - tone_[p]; }
    bool may(std::size_t p, std::uint32_t level) const {
        return (std::uint32_t{allowed_[p]} >> (level & 3u) & 1u) != 0;
    }
    bool inside(std::int32_t x, std::int32_t y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }
    // At least `margin` pixels from every border.
    bool within(std::int32_t x, std::int32_t y, std::int32_t margin) const {
        return x >= margin && y >= margin && x < width_ - margin && y < height_ - margin;
    }

    // The positions on the line that the mirror unrolls (period 2n, each
    // period a row of n and its reflection) that stand for x, within `reach`
    // of the row itself: x, its reflections beyond the borders and, for a
    // row narrower than the reach, their repeats.
    static void images(std::int32_t x, std::int32_t n, std::int32_t reach,
                       std::vector<std::int32_t>& out) {
        out.clear();
        const std::int32_t period = 2 * n;
        for (std::int32_t base = -period * ((reach + period) / period + 1); base <= n - 1 + reach;
             base += period) {
            for (const std::int32_t t : {base + x, base + period - 1 - x})
                if (t >= -reach && t <= n - 1 + reach) out.push_back(t);
        }
    }

    // <H_m, H_n> for n = m + (sx, sy). With mirrored borders the filtered
    // error is the filter run over the picture's mirror images, which tile
    // the plane; the filter's autocorrelation A then gives the pairing as
    // the sum of A(m - n') over the images n' of n, and far from the borders
    // n is its only image within A's reach.
    std::int64_t pairing(std::int32_t mx, std::int32_t my, std::int32_t sx, std::int32_t sy) {
        const std::int32_t r2 = 2 * kernel_.reach;
        if (within(mx, my, r2) && within(mx + sx, my + sy, r2)) return kernel_.twiceAt(sx, sy);
        images(mx + sx, width_, r2, imagesX_);
        images(my + sy, height_, r2, imagesY_);
        std::int64_t sum = 0;
        for (const std::int32_t iy : imagesY_)
            for (const std::int32_t ix : imagesX_) sum += kernel_.twiceAt(ix - mx, iy - my);
        return sum;
    }

    void start() {
        const std::int32_t r = kernel_.reach;
        // c = H^T H e: the error filtered once, then spread back through the
        // filter onto positions up to its reach beyond the borders, which
        // fold onto the pixels they mirror. The filtered error is laid in a
        // frame of zeros twice the reach wide, so that no tap needs a test.
        const std::vector<std::int64_t> once = filteredOnce();
        const std::int32_t frame = 2 * r, paddedWidth = width_ + 2 * frame;
        std::vector<std::int64_t> padded(static_cast<std::size_t>(paddedWidth) *
                                         static_cast<std::size_t>(height_ + 2 * frame));
        const auto paddedAt = [&](std::int32_t x, std::int32_t y) {
            return static_cast<std::size_t>((y + frame) * paddedWidth + x + frame);
        };
        for (std::int32_t y = 0; y < height_; ++y)
            std::copy_n(&once[at(0, y)], width_, &padded[paddedAt(0, y)]);
        twice_.assign(pixels_, 0);
        for (std::int32_t ty = -r; ty < height_ + r; ++ty) {
            const std::size_t row = at(0, mirrored(ty, height_));
            for (std::int32_t tx = -r; tx < width_ + r; ++tx) {
                std::int64_t sum = 0;
                for (std::int32_t ky = -r; ky <= r; ++ky) {
                    const std::int64_t* from = &padded[paddedAt(tx, ty - ky)];
                    const std::int64_t* weights =
                        &kernel_.weight[WholeKernel::index(0, ky, r, kernel_.side)];
                    for (std::int32_t kx = -r; kx <= r; ++kx) sum += weights[kx] * from[-kx];
                }
                twice_[row + static_cast<std::size_t>(mirrored(tx, width_))] += sum;
            }
        }
        pairings_.assign(pixels_ * 5, 0);
        for (std::int32_t y = 0; y < height_; ++y) {
            for (std::int32_t x = 0; x < width_; ++x) {
                std::int64_t* kept = &pairings_[5 * at(x, y)];
                kept[0] = pairing(x, y, 0, 0);
                for (std::size_t k = 0; k < 4; ++k) {
                    const Offset s = kForward[k];
                    if (inside(x + s.dx, y + s.dy)) kept[k + 1] = pairing(x, y, s.dx, s.dy);
                }
            }
        }
    }

    // <H_m, H_n> for a neighbour n = m + (dx, dy) from the kept pairings.
    std::int64_t neighbourPairing(std::int32_t x, std::int32_t y, std::int32_t dx,
                                  std::int32_t dy) const {
        for (std::size_t k = 0; k < 4; ++k) {
            if (kForward[k].dx == dx && kForward[k].dy == dy)
                return pairings_[5 * at(x, y) + k + 1];
            if (kForward[k].dx == -dx && kForward[k].dy == -dy)
                return pairings_[5 * at(x + dx, y + dy) + k + 1];
        }
        return 0;
    }

    // Adds d to the error at (x, y) and updates c within twice the reach.
    void change(std::int32_t x, std::int32_t y, std::int64_t d) {
        const std::int32_t r = kernel_.reach, r2 = 2 * r;
        if (within(x, y, r2)) {
            for (std::int32_t sy = -r2; sy <= r2; ++sy) {
                std::int64_t* row = &twice_[at(x, y + sy)];
                const std::int64_t* weights =
                    &kernel_.twice[WholeKernel::index(-r2, sy, r2, kernel_.twiceSide)];
                for (std::int32_t sx = -r2; sx <= r2; ++sx) row[sx] += d * weights[sx + r2];
            }
            return;
        }
        // Near a border the change stands for the same change at each of
        // its mirror images (see pairing), and c moves by d A(q - m') for
        // each image m' within A's reach of q.
        images(x, width_, r2, imagesX_);
        images(y, height_, r2, imagesY_);
        for (const std::int32_t iy : imagesY_) {
            const std::int32_t fromY = std::max(0, iy - r2), toY = std::min(height_ - 1, iy + r2);
            for (const std::int32_t ix : imagesX_) {
                const std::int32_t left = std::max(0, ix - r2);
                const std::int32_t right = std::min(width_ - 1, ix + r2);
                if (left > right) continue;
                for (std::int32_t qy = fromY; qy <= toY; ++qy) {
                    std::int64_t* row = &twice_[at(left, qy)];
                    const std::int64_t* weights =
                        &kernel_
                             .twice[WholeKernel::index(left - ix, qy - iy, r2, kernel_.twiceSide)];
                    for (std::int32_t i = 0; i <= right - left; ++i) row[i] += d * weights[i];
                }
            }
        }
    }

    // The best toggle or swap at (x, y), taken when it lowers the error.
    bool improve(std::int32_t x, std::int32_t y) {
        const std::size_t m = at(x, y);
        const std::int64_t cm = twice_[m], amm = pairings_[5 * m];
        const std::uint8_t level = levels_[m];
        const std::int64_t value = palette_.value[level];
        std::int64_t best = 0;
        std::int32_t bestLevel = -1, bestDx = 0, bestDy = 0;
        for (std::uint8_t k = 0; k < 4; ++k) {
            if (k == level || !may(m, k)) continue;
            const std::int64_t d = palette_.value[k] - value;
            const std::int64_t delta = 2 * d * cm + d * d * amm;
            if (delta < best) {
                best = delta;
                bestLevel = k;
            }
        }
        std::int32_t bestOther = -1;
        for (std::int32_t dy = -1; dy <= 1; ++dy) {
            for (std::int32_t dx = -1; dx <= 1; ++dx) {
                if ((dx == 0 && dy == 0) || !inside(x + dx, y + dy)) continue;
                const std::size_t n = at(x + dx, y + dy);
                const std::int64_t cn = twice_[n], ann = pairings_[5 * n];
                const std::int64_t amn = neighbourPairing(x, y, dx, dy);
                const std::int64_t nValue = palette_.value[levels_[n]];
                for (std::uint8_t a = 0; a < 4; ++a) {
                    if (a == level || !may(m, a)) continue;
                    const std::int64_t dm = palette_.value[a] - value;
                    const std::int64_t own = 2 * dm * cm + dm * dm * amm;
                    for (std::uint8_t b = 0; b < 4; ++b) {
                        if (b == levels_[n] || !may(n, b)) continue;
                        const std::int64_t dn = palette_.value[b] - nValue;
                        const std::int64_t delta =
                            own + 2 * dn * cn + dn * dn * ann + 2 * dm * dn * amn;
                        if (delta < best) {
                            best = delta;
                            bestLevel = a;
                            bestOther = b;
                            bestDx = dx;
                            bestDy = dy;
                        }
                    }
                }
            }
        }
        if (best >= 0) return false;
        change(x, y, palette_.value[static_cast<std::size_t>(bestLevel)] - value);
        levels_[m] = static_cast<std::uint8_t>(bestLevel);
        if (bestOther >= 0) {
            const std::size_t n = at(x + bestDx, y + bestDy);
            change(
                x + bestDx, y + bestDy,
                palette_.value[static_cast<std::size_t>(bestOther)] - palette_.value[levels_[n]]);
            levels_[n] = static_cast<std::uint8_t>(bestOther);
        }
        return true;
    }

    std::span<const std::int16_t> tone_;
    std::span<std::uint8_t> levels_;
    std::int32_t width_, height_;
    ToneLevels palette_;
    WholeKernel kernel_;
    std::size_t pixels_;
    std::vector<std::uint8_t> allowed_;   // per pixel, a bit for each level it may take
    std::vector<std::int64_t> twice_;     // c: the error filtered, then filtered back
    std::vector<std::int64_t> pairings_;  // per pixel: <H_m, H_m>, then the four forward neighbours
    std::vector<std::int32_t> imagesX_, imagesY_;
};

}  // namespace

std::uint8_t levelsAround(std::int32_t tone, const ToneLevels& palette) {
    std::uint8_t mask = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int32_t low = std::min(tone, palette.value[k]);
        const std::int32_t high = std::max(tone, palette.value[k]);
        bool between = false;
        for (const std::int32_t other : palette.value)
            between = between || (other > low && other < high);
        if (!between) mask = static_cast<std::uint8_t>(mask | 1u << k);
    }
    return mask;
}

std::int32_t directBinarySearch(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                                std::int32_t width, std::int32_t height, const ToneLevels& palette,
                                std::int32_t passes, const Viewing& viewing, bool held) {
    if (width <= 0 || height <= 0) return 0;
    Search search(tone, levels, width, height, palette, viewing, held);
    return search.run(passes);
}

double searchError(std::span<const std::int16_t> tone, std::span<const std::uint8_t> levels,
                   std::int32_t width, std::int32_t height, const ToneLevels& palette,
                   const Viewing& viewing) {
    if (width <= 0 || height <= 0) return 0;
    // The search only reads the levels here.
    std::vector<std::uint8_t> copy(levels.begin(), levels.end());
    const Search search(tone, copy, width, height, palette, viewing);
    return search.squaredError();
}

}  // namespace bmp2zqi
