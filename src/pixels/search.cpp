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
        std::int32_t made = 0;
        while (made < passes) {
            ++made;
            bool changed = false;
            for (std::int32_t y = 0; y < height_; ++y)
                for (std::int32_t x = 0; x < width_; ++x) changed = improve(x, y) || changed;
            if (!changed) break;
        }
        return made;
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

    // The positions of a row of n, within the filter's reach of it, that
    // the mirror folds onto x.
    void images(std::int32_t x, std::int32_t n, std::vector<std::int32_t>& out) const {
        out.clear();
        const std::int32_t r = kernel_.reach, period = 2 * n;
        for (std::int32_t base = -period * ((r + period) / period + 1); base <= n - 1 + r;
             base += period) {
            for (const std::int32_t t : {base + x, base + period - 1 - x})
                if (t >= -r && t <= n - 1 + r) out.push_back(t);
        }
    }

    // H_m: what a unit error at (mx, my) becomes after the filter, with the
    // mirror's folds, at each pixel within the filter's reach of it (0 for
    // positions outside the picture), row by row.
    void spreadOf(std::int32_t mx, std::int32_t my, std::vector<std::int64_t>& out) {
        const std::int32_t r = kernel_.reach;
        out.assign(static_cast<std::size_t>(kernel_.side * kernel_.side), 0);
        if (within(mx, my, r)) {
            out = kernel_.weight;
            return;
        }
        images(mx, width_, imagesX_);
        images(my, height_, imagesY_);
        for (const std::int32_t iy : imagesY_) {
            for (const std::int32_t ix : imagesX_) {
                for (std::int32_t dy = -r; dy <= r; ++dy) {
                    for (std::int32_t dx = -r; dx <= r; ++dx) {
                        const std::int32_t px = mx + dx, py = my + dy;
                        if (!inside(px, py) || std::abs(ix - px) > r || std::abs(iy - py) > r)
                            continue;
                        out[WholeKernel::index(dx, dy, r, kernel_.side)] +=
                            kernel_.at(ix - px, iy - py);
                    }
                }
            }
        }
    }

    // H_m of every pixel of row y that lies within the filter's reach of a
    // border, in `rows` slot y % 2 (the others use the filter itself).
    void spreadRow(std::int32_t y) {
        const auto size = static_cast<std::size_t>(kernel_.side * kernel_.side);
        std::int64_t* slot =
            &rowSpreads_[static_cast<std::size_t>(y & 1) * static_cast<std::size_t>(width_) * size];
        for (std::int32_t x = 0; x < width_; ++x) {
            if (within(x, y, kernel_.reach)) continue;
            spreadOf(x, y, spreadM_);
            std::copy(spreadM_.begin(), spreadM_.end(), slot + static_cast<std::size_t>(x) * size);
        }
    }
    const std::int64_t* spreadAt(std::int32_t x, std::int32_t y) const {
        if (within(x, y, kernel_.reach)) return kernel_.weight.data();
        const auto size = static_cast<std::size_t>(kernel_.side * kernel_.side);
        return &rowSpreads_[(static_cast<std::size_t>(y & 1) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(x)) *
                            size];
    }

    // <H_m, H_n> for n = m + (sx, sy), both rows' spreads made.
    std::int64_t pairing(std::int32_t mx, std::int32_t my, std::int32_t sx, std::int32_t sy) const {
        const std::int32_t r = kernel_.reach, side = kernel_.side;
        if (within(mx, my, r) && within(mx + sx, my + sy, r)) return kernel_.twiceAt(sx, sy);
        const std::int64_t* spreadM = spreadAt(mx, my);
        const std::int64_t* spreadN = spreadAt(mx + sx, my + sy);
        std::int64_t sum = 0;
        for (std::int32_t dy = std::max(-r, sy - r); dy <= std::min(r, sy + r); ++dy) {
            for (std::int32_t dx = std::max(-r, sx - r); dx <= std::min(r, sx + r); ++dx) {
                sum += spreadM[WholeKernel::index(dx, dy, r, side)] *
                       spreadN[WholeKernel::index(dx - sx, dy - sy, r, side)];
            }
        }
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
        rowSpreads_.resize(2 * static_cast<std::size_t>(width_) *
                           static_cast<std::size_t>(kernel_.side * kernel_.side));
        spreadRow(0);
        for (std::int32_t y = 0; y < height_; ++y) {
            if (y + 1 < height_) spreadRow(y + 1);
            for (std::int32_t x = 0; x < width_; ++x) {
                std::int64_t* kept = &pairings_[5 * at(x, y)];
                kept[0] = pairing(x, y, 0, 0);
                for (std::size_t k = 0; k < 4; ++k) {
                    const Offset s = kForward[k];
                    if (inside(x + s.dx, y + s.dy)) kept[k + 1] = pairing(x, y, s.dx, s.dy);
                }
            }
        }
        rowSpreads_ = {};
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
        // Near a border: spread the change through the folded filter, then
        // back through the filter (onto positions beyond the border too),
        // then fold those onto the pixels they mirror.
        spreadOf(x, y, spreadM_);
        const std::int32_t side = kernel_.side, wide = kernel_.twiceSide;
        beyond_.assign(static_cast<std::size_t>(wide * wide), 0);
        for (std::int32_t dy = -r; dy <= r; ++dy) {
            for (std::int32_t dx = -r; dx <= r; ++dx) {
                const std::int64_t spread = spreadM_[WholeKernel::index(dx, dy, r, side)];
                if (spread == 0) continue;
                for (std::int32_t ky = -r; ky <= r; ++ky) {
                    std::int64_t* to = &beyond_[WholeKernel::index(dx, dy + ky, r2, wide)];
                    const std::int64_t* weights =
                        &kernel_.weight[WholeKernel::index(0, ky, r, side)];
                    for (std::int32_t kx = -r; kx <= r; ++kx) to[kx] += spread * weights[kx];
                }
            }
        }
        for (std::int32_t sy = -r2; sy <= r2; ++sy) {
            const std::int32_t ty = y + sy;
            if (ty < -r || ty >= height_ + r) continue;
            const std::size_t row = at(0, mirrored(ty, height_));
            for (std::int32_t sx = -r2; sx <= r2; ++sx) {
                const std::int32_t tx = x + sx;
                if (tx < -r || tx >= width_ + r) continue;
                twice_[row + static_cast<std::size_t>(mirrored(tx, width_))] +=
                    d * beyond_[WholeKernel::index(sx, sy, r2, wide)];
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
    std::vector<std::int64_t> spreadM_, beyond_;
    std::vector<std::int64_t> rowSpreads_;  // H_m of two rows' pixels near a border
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
