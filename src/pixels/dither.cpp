// SPDX-License-Identifier: MIT
#include "pixels/dither.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "pixels/utils.h"

namespace bmp2zqi {
namespace {

// Linear light in 16 bits: 0 black, 65535 white.
constexpr std::int32_t kLinearWhite = 65535;

// Rec. 709 weights in 1/65536, summing to exactly 65536 so that a grey pixel
// keeps its linear value.
constexpr std::int32_t kWeightRed = 13933, kWeightGreen = 46872, kWeightBlue = 4731;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == 65536);

struct TransferTables {
    std::array<std::int32_t, 256> linear{};  // sRGB byte to 16-bit linear light
    std::vector<std::int16_t> encoded;       // 16-bit linear light to sRGB tone value
    std::array<std::int16_t, 256> greyLinear{};

    TransferTables() : encoded(kLinearWhite + 1) {
        for (std::size_t i = 0; i < 256; ++i) {
            linear[i] = static_cast<std::int32_t>(
                std::lround(srgbToLinear(static_cast<double>(i) / 255) * kLinearWhite));
            greyLinear[i] = linearTone(linear[i]);
        }
        // Each tone value takes the linear values nearer to it than to its
        // neighbours; the boundaries come from the inverse transfer, so that
        // only 4080 powers are computed.
        const auto boundary = [](std::int32_t tone) {  // lowest linear value of `tone`
            return srgbToLinear((tone - 0.5) / kToneWhite) * kLinearWhite;
        };
        std::int32_t tone = 0;
        double next = boundary(1);
        for (std::int32_t y = 0; y <= kLinearWhite; ++y) {
            while (tone < kToneWhite && y >= next)
                next = ++tone < kToneWhite ? boundary(tone + 1) : 1e9;
            encoded[static_cast<std::size_t>(y)] = static_cast<std::int16_t>(tone);
        }
    }

    static std::int16_t linearTone(std::int32_t y) {
        return static_cast<std::int16_t>((y * kToneWhite + kLinearWhite / 2) / kLinearWhite);
    }
};

const TransferTables& transfer() {
    static const TransferTables tables;
    return tables;
}

// a / b rounded to the nearest whole number, halves up, for b > 0 and any sign of a.
constexpr std::int32_t roundDiv(std::int32_t a, std::int32_t b) {
    const std::int32_t n = 2 * a + b, d = 2 * b;
    return n >= 0 ? n / d : -((-n + d - 1) / d);
}
static_assert(roundDiv(7, 16) == 0 && roundDiv(8, 16) == 1 && roundDiv(-8, 16) == 0 &&
              roundDiv(-9, 16) == -1 && roundDiv(-24, 16) == -1);

struct Range {
    std::int32_t low, high;  // the darkest and lightest level's tone values
    std::int32_t clamp(std::int32_t v) const { return std::clamp(v, low, high); }
};

Range rangeOf(const ToneLevels& palette) {
    const auto [low, high] = std::minmax_element(palette.value.begin(), palette.value.end());
    return {*low, *high};
}

// The table that error diffusion looks each value up in: the nearest level
// (ties to the lighter), the error passed on, and the share of it for the
// next pixel of the row, so that the chain from one pixel to the next is a
// single load and an add.
class Quantiser {
  public:
    // `sources` is the most pixels whose error one pixel receives; the next
    // pixel's share is nextWeight / 2^shift of the error passed on.
    Quantiser(const ToneLevels& palette, std::int32_t strength, std::int32_t nextWeight,
              std::int32_t shift, std::int32_t sources) {
        std::array<std::pair<std::int32_t, std::uint8_t>, 4> sorted;
        for (std::uint8_t k = 0; k < 4; ++k) sorted[k] = {palette.value[k], k};
        std::sort(sorted.begin(), sorted.end());
        std::int32_t gap = 0;
        for (std::size_t i = 0; i + 1 < 4; ++i)
            gap = std::max(gap, sorted[i + 1].first - sorted[i].first);
        // The error passed on is held within half the largest step plus a
        // grey: a tone within the levels' range never errs by more, and where
        // the picture's edge gathers error on a few pixels the limit stops it
        // from building up. No share exceeds the limit by more than its
        // rounding, and a pixel receives at most `sources` shares, which
        // bounds the values that the table must hold. It starts at 0 or
        // below, so that the pointers below stay inside it.
        const std::int32_t limit = gap / 2 + kToneStepsPerGrey;
        const std::int32_t reach = sources * (limit + 4);
        first_ = std::min(0, sorted[0].first - reach);
        const std::int32_t last = sorted[3].first + reach;
        const auto size = static_cast<std::size_t>(last - first_ + 1);
        share_.resize(size);
        pass_.resize(size);
        // The strength in 1/65536, so that building the table needs no division.
        const std::int64_t scale = (std::int64_t{strength} * 65536 + 50) / 100;
        std::size_t k = 0;
        for (std::int32_t v = first_; v <= last; ++v) {
            // Nearest level; a tie goes to the upper, lighter one.
            while (k < 3 && 2 * v >= sorted[k].first + sorted[k + 1].first) ++k;
            const std::int64_t error = v - sorted[k].first;
            const auto passed = static_cast<std::int32_t>(
                std::clamp<std::int64_t>((error * scale + 32768) >> 16, -limit, limit));
            const auto at = static_cast<std::size_t>(v - first_);
            share_[at] =
                static_cast<std::int16_t>((passed * nextWeight + (1 << (shift - 1))) >> shift);
            pass_[at] = passed * 4 + sorted[k].second;
        }
    }
    // Pointers that take the value itself as index.
    const std::int16_t* share() const { return share_.data() - first_; }
    const std::int32_t* pass() const { return pass_.data() - first_; }

  private:
    std::int32_t first_ = 0;
    std::vector<std::int16_t> share_;
    std::vector<std::int32_t> pass_;  // error passed on x 4 + level index
};

struct Neighbour {
    std::int32_t dx, dy, weight;
};

// Splits `passed` over the neighbours that lie inside the picture in
// proportion to their weights, each share rounded and the last one taking
// what is left, and adds each share to its pixel in `rows[dy]` (0 is this row).
template <std::size_t N>
void spread(std::int32_t passed, const Neighbour (&kernel)[N], std::int32_t x, std::int32_t y,
            std::int32_t width, std::int32_t height, std::int32_t* const* rows) {
    std::int32_t total = 0, last = -1;
    bool inside[N];
    for (std::size_t k = 0; k < N; ++k) {
        const std::int32_t nx = x + kernel[k].dx, ny = y + kernel[k].dy;
        inside[k] = nx >= 0 && nx < width && ny < height;
        if (inside[k]) {
            total += kernel[k].weight;
            last = static_cast<std::int32_t>(k);
        }
    }
    std::int32_t left = passed;
    for (std::size_t k = 0; k < N; ++k) {
        if (!inside[k]) continue;
        const std::int32_t share = static_cast<std::int32_t>(k) == last
                                       ? left
                                       : roundDiv(passed * kernel[k].weight, total);
        left -= share;
        rows[kernel[k].dy][x + kernel[k].dx] += share;
    }
}

// Rows of `width` tone values as the diffusion works on them: the picture's
// tone, clamped to the levels' range, plus the error received so far.
class RowWindow {
  public:
    RowWindow(std::span<const std::int16_t> tone, std::int32_t width, std::int32_t height,
              Range range, std::size_t rows)
        : tone_(tone),
          width_(width),
          height_(height),
          range_(range),
          store_(rows * static_cast<std::size_t>(width)),
          rows_(rows) {
        for (std::size_t r = 0; r < rows; ++r) {
            row_[r] = store_.data() + r * static_cast<std::size_t>(width);
            load(r, static_cast<std::int32_t>(r));
        }
    }
    std::int32_t* const* rows() const { return row_.data(); }
    // Moves the window down one row.
    void advance(std::int32_t top) {
        std::rotate(row_.begin(), row_.begin() + 1, row_.begin() + static_cast<long>(rows_));
        load(rows_ - 1, top + static_cast<std::int32_t>(rows_) - 1);
    }

  private:
    void load(std::size_t r, std::int32_t y) {
        if (y >= height_) return;
        const std::int16_t* __restrict from =
            tone_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        std::int32_t* __restrict to = row_[r];
        const std::int32_t low = range_.low, high = range_.high;
        for (std::int32_t x = 0; x < width_; ++x)
            to[x] = std::clamp<std::int32_t>(from[x], low, high);
    }
    std::span<const std::int16_t> tone_;
    std::int32_t width_, height_;
    Range range_;
    std::vector<std::int32_t> store_;
    std::size_t rows_;
    std::array<std::int32_t*, 3> row_{};
};

bool sizesFit(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return false;
    const auto pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    return tone.size() >= pixels && levels.size() >= pixels;
}

// One row of a serpentine scan whose kernel reaches one row down: even rows
// run left to right, odd rows right to left. The first and last pixel miss a
// neighbour below and go through `pixel(x)`; the rest run through
// `run(step, from, to)`, step an std::integral_constant of 1 or -1. The last
// row, and rows under 3 pixels, go through `pixel` alone.
template <class Pixel, class Run>
void serpentineRow(std::int32_t y, std::int32_t width, std::int32_t height, Pixel pixel, Run run) {
    const bool leftward = (y & 1) != 0;
    if (y + 1 < height && width >= 3) {
        if (leftward) {
            pixel(width - 1);
            run(std::integral_constant<int, -1>{}, width - 2, 0);
            pixel(0);
        } else {
            pixel(0);
            run(std::integral_constant<int, 1>{}, 1, width - 1);
            pixel(width - 1);
        }
    } else if (leftward) {
        for (std::int32_t x = width - 1; x >= 0; --x) pixel(x);
    } else {
        for (std::int32_t x = 0; x < width; ++x) pixel(x);
    }
}

constexpr Neighbour kFloydSteinbergRight[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr Neighbour kFloydSteinbergLeft[] = {{-1, 0, 7}, {1, 1, 3}, {0, 1, 5}, {-1, 1, 1}};

// The inner pixels of a row, where every neighbour exists: the next pixel's
// share comes from the table with the level, the row below gets the rest.
template <int Step>
void floydSteinbergRun(std::int32_t* row, std::int32_t* below, std::uint8_t* out, std::int32_t from,
                       std::int32_t to, const Quantiser& quantiser) {
    const std::int16_t* share = quantiser.share();
    const std::int32_t* pass = quantiser.pass();
    // Pointer-wide, so that the value indexes the table without a sign
    // extension on the chain.
    std::ptrdiff_t carry = 0;
    // What the row below has from this run for the pixels behind and under
    // the current one, kept out of memory until it is complete.
    std::int32_t pendingBehind = 0, pendingUnder = 0;
    for (std::int32_t x = from; x != to; x += Step) {
        const std::ptrdiff_t v = row[x] + carry;
        carry = share[v];
        const std::int32_t entry = pass[v];
        out[x] = static_cast<std::uint8_t>(entry & 3);
        const std::int32_t passed = entry >> 2;
        const std::int32_t behind = (3 * passed + 8) >> 4, down = (5 * passed + 8) >> 4;
        below[x - Step] += pendingBehind + behind;
        pendingBehind = pendingUnder + down;
        pendingUnder = passed - static_cast<std::int32_t>(carry) - behind - down;
    }
    below[to - Step] += pendingBehind;
    below[to] += pendingUnder;
    row[to] += static_cast<std::int32_t>(carry);
}

void floydSteinbergPixel(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                         bool leftward, std::int32_t* const* rows, std::uint8_t* out,
                         const std::int32_t* pass) {
    const std::int32_t entry = pass[rows[0][x]];
    out[x] = static_cast<std::uint8_t>(entry & 3);
    spread(entry >> 2, leftward ? kFloydSteinbergLeft : kFloydSteinbergRight, x, y, width, height,
           rows);
}

constexpr Neighbour kAtkinson[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1},
                                   {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};

// Atkinson's rows in flight: a pixel needs the row above done up to two
// pixels to its right and the row two above up to itself, so `Rows` rows
// run side by side, each kAtkinsonSkew pixels behind the one above (one more
// than needed, so that no row waits on what the row above stored in the same
// step). Their chains are independent, and the processor overlaps them. The
// rows' values are the picture's clamped tone plus the error received.
constexpr std::size_t kAtkinsonBand = 4;
constexpr std::int32_t kAtkinsonSkew = 3;

// One row of the band in flight.
struct AtkinsonLane {
    std::int32_t* rows[3];  // this row and the two below, where they exist
    std::uint8_t* out;
    std::int32_t y;
    bool inner;  // two rows below and room for the table's run
    // Pointer-wide so that the value indexes the table without a sign
    // extension on the chain; the shares of the two pixels before stay in
    // registers until the pixel below is complete.
    std::ptrdiff_t v;
    std::int32_t before, twoBefore;
};

// The table of what a value passes on and the level it takes.
struct AtkinsonTables {
    const std::int16_t* share;
    const std::int32_t* pass;
};

template <std::size_t Rows>
void startLanes(AtkinsonLane (&lanes)[Rows], std::int32_t* window, std::uint8_t* levels,
                std::int32_t width, std::int32_t height, std::int32_t top) {
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t k = 0; k < Rows; ++k) {
        AtkinsonLane& lane = lanes[k];
        lane.y = top + static_cast<std::int32_t>(k);
        for (std::int32_t i = 0; i < 3; ++i) {
            lane.rows[i] =
                lane.y + i < height ? window + (k + static_cast<std::size_t>(i)) * w : nullptr;
        }
        lane.out = levels + static_cast<std::size_t>(lane.y) * w;
        lane.inner = lane.y + 2 < height && width >= 4;
        lane.v = 0;
        lane.before = lane.twoBefore = 0;
    }
}

// One step of every row, for the edges and the rows that start and end the
// band.
template <std::size_t Rows>
inline void atkinsonStep(AtkinsonLane (&lanes)[Rows], std::int32_t t, std::int32_t width,
                         std::int32_t height, AtkinsonTables tables) {
    const std::int32_t end = width - 2;  // the first pixel of the right edge
    for (std::size_t k = 0; k < Rows; ++k) {
        AtkinsonLane& lane = lanes[k];
        const std::int32_t x = t - kAtkinsonSkew * static_cast<std::int32_t>(k);
        if (x < 0 || x >= width) continue;
        std::int32_t* row = lane.rows[0];
        if (!lane.inner || x == 0 || x >= end) {
            const std::int32_t v = row[x];
            lane.out[x] = static_cast<std::uint8_t>(tables.pass[v] & 3);
            spread(6 * tables.share[v], kAtkinson, x, lane.y, width, height, lane.rows);
            if (lane.inner && x == 0) lane.v = row[1];
            continue;
        }
        const std::int32_t q = tables.share[lane.v];
        lane.out[x] = static_cast<std::uint8_t>(tables.pass[lane.v] & 3);
        lane.rows[1][x - 1] += lane.twoBefore + lane.before + q;
        lane.rows[2][x] += q;
        lane.v = row[x + 1] + lane.before + q;
        lane.twoBefore = lane.before;
        lane.before = q;
        if (x + 1 == end) {
            row[end] = static_cast<std::int32_t>(lane.v);
            row[width - 1] += lane.before;
            lane.rows[1][end - 1] += lane.twoBefore + lane.before;
            lane.rows[1][end] += lane.before;
        }
    }
}

// Steps t to stop - 1 with every row inside, none at its edge: the rows'
// state in registers, no branches.
template <std::size_t Rows>
void atkinsonInside(AtkinsonLane (&lanes)[Rows], std::int32_t t, std::int32_t stop, std::size_t w,
                    AtkinsonTables tables) {
    std::ptrdiff_t v[Rows];
    std::int32_t before[Rows], twoBefore[Rows];
    for (std::size_t k = 0; k < Rows; ++k) {
        v[k] = lanes[k].v;
        before[k] = lanes[k].before;
        twoBefore[k] = lanes[k].twoBefore;
    }
    // The band's rows follow each other in memory: one base each for values
    // and levels, so that no store through them can change it.
    std::int32_t* const top0 = lanes[0].rows[0];
    std::uint8_t* const out0 = lanes[0].out;
    for (; t < stop; ++t) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < Rows; ++k) {
            const std::size_t at =
                k * w + static_cast<std::size_t>(t - kAtkinsonSkew * static_cast<std::int32_t>(k));
            // The next pixel's value is its own plus the share of the one
            // before, ready before this pixel's share comes from the table.
            const std::int32_t q = tables.share[v[k]];
            out0[at] = static_cast<std::uint8_t>(tables.pass[v[k]] & 3);
            top0[at + w - 1] += twoBefore[k] + before[k] + q;
            top0[at + 2 * w] += q;
            const std::ptrdiff_t next = top0[at + 1] + before[k];
            v[k] = next + q;
            twoBefore[k] = before[k];
            before[k] = q;
        }
    }
    for (std::size_t k = 0; k < Rows; ++k) {
        lanes[k].v = v[k];
        lanes[k].before = before[k];
        lanes[k].twoBefore = twoBefore[k];
    }
}

template <std::size_t Rows>
void atkinsonRows(std::int32_t* window, std::uint8_t* levels, std::int32_t width,
                  std::int32_t height, std::int32_t top, const Quantiser& quantiser) {
    const AtkinsonTables tables{quantiser.share(), quantiser.pass()};
    AtkinsonLane lanes[Rows];
    startLanes(lanes, window, levels, width, height, top);
    const std::int32_t end = width - 2;  // the first pixel of the right edge
    const auto lag = static_cast<std::int32_t>(Rows - 1) * kAtkinsonSkew;
    std::int32_t t = 0;
    for (; t <= lag && t < width + lag; ++t) atkinsonStep(lanes, t, width, height, tables);
    bool allInner = true;
    for (const AtkinsonLane& lane : lanes) allInner = allInner && lane.inner;
    if (allInner && t < end - 1) {
        atkinsonInside(lanes, t, end - 1, static_cast<std::size_t>(width), tables);
        t = end - 1;
    }
    for (; t < width + lag; ++t) atkinsonStep(lanes, t, width, height, tables);
}

// Variable-coefficient error diffusion. Each pixel hands its error to the
// next pixel of its row, the pixel below behind it and the pixel below, in
// proportions looked up by its tone's place within its interval between two
// levels, from 0 at the darker to 255 at the lighter. The authors' tables
// are symmetric about the middle, so they hold the first 128 places; place p
// above 127 takes row 255 - p.

// Ostromoukhov, "A Simple and Efficient Error-Diffusion Algorithm", SIGGRAPH
// 2001: the numerators for the next pixel, below behind and below, over
// their sum, as the table in the author's program varcoeffED.c gives them.
struct Coefficients {
    std::int16_t next, belowBehind, below;
};
constexpr Coefficients kOstromoukhov[128] = {
    {13, 0, 5},      {13, 0, 5},      {21, 0, 10},     {7, 0, 4},       {8, 0, 5},
    {47, 3, 28},     {23, 3, 13},     {15, 3, 8},      {22, 6, 11},     {43, 15, 20},
    {7, 3, 3},       {501, 224, 211}, {249, 116, 103}, {165, 80, 67},   {123, 62, 49},
    {489, 256, 191}, {81, 44, 31},    {483, 272, 181}, {60, 35, 22},    {53, 32, 19},
    {237, 148, 83},  {471, 304, 161}, {3, 2, 1},       {459, 304, 161}, {38, 25, 14},
    {453, 296, 175}, {225, 146, 91},  {149, 96, 63},   {111, 71, 49},   {63, 40, 29},
    {73, 46, 35},    {435, 272, 217}, {108, 67, 56},   {13, 8, 7},      {213, 130, 119},
    {423, 256, 245}, {5, 3, 3},       {281, 173, 162}, {141, 89, 78},   {283, 183, 150},
    {71, 47, 36},    {285, 193, 138}, {13, 9, 6},      {41, 29, 18},    {36, 26, 15},
    {289, 213, 114}, {145, 109, 54},  {291, 223, 102}, {73, 57, 24},    {293, 233, 90},
    {21, 17, 6},     {295, 243, 78},  {37, 31, 9},     {27, 23, 6},     {149, 129, 30},
    {299, 263, 54},  {75, 67, 12},    {43, 39, 6},     {151, 139, 18},  {303, 283, 30},
    {38, 36, 3},     {305, 293, 18},  {153, 149, 6},   {307, 303, 6},   {1, 1, 0},
    {101, 105, 2},   {49, 53, 2},     {95, 107, 6},    {23, 27, 2},     {89, 109, 10},
    {43, 55, 6},     {83, 111, 14},   {5, 7, 1},       {172, 181, 37},  {97, 76, 22},
    {72, 41, 17},    {119, 47, 29},   {4, 1, 1},       {4, 1, 1},       {4, 1, 1},
    {4, 1, 1},       {4, 1, 1},       {4, 1, 1},       {4, 1, 1},       {4, 1, 1},
    {4, 1, 1},       {65, 18, 17},    {95, 29, 26},    {185, 62, 53},   {30, 11, 9},
    {35, 14, 11},    {85, 37, 28},    {55, 26, 19},    {80, 41, 29},    {155, 86, 59},
    {5, 3, 2},       {5, 3, 2},       {5, 3, 2},       {5, 3, 2},       {5, 3, 2},
    {5, 3, 2},       {5, 3, 2},       {5, 3, 2},       {5, 3, 2},       {5, 3, 2},
    {5, 3, 2},       {5, 3, 2},       {5, 3, 2},       {305, 176, 119}, {155, 86, 59},
    {105, 56, 39},   {80, 41, 29},    {65, 32, 23},    {55, 26, 19},    {335, 152, 113},
    {85, 37, 28},    {115, 48, 37},   {35, 14, 11},    {355, 136, 109}, {30, 11, 9},
    {365, 128, 107}, {185, 62, 53},   {25, 8, 7},      {95, 29, 26},    {385, 112, 103},
    {65, 18, 17},    {395, 104, 101}, {4, 1, 1},
};

// Zhou and Fang, "Improving Mid-tone Quality of Variable-Coefficient Error
// Diffusion Using Threshold Modulation", SIGGRAPH 2003: their coefficients at
// key places in millionths, linearly interpolated between, as in their
// program's table.
struct KeyCoefficients {
    std::int32_t place, next, belowBehind, below;
};
constexpr KeyCoefficients kZhouFangKeys[] = {
    {0, 722222, 0, 277778},        {1, 722562, 0, 277438},        {2, 682418, 915, 316668},
    {3, 637626, 0, 362374},        {4, 619999, 0, 380001},        {10, 539424, 227902, 232674},
    {22, 466135, 319173, 214692},  {32, 474825, 306173, 219002},  {40, 459599, 240895, 299506},
    {44, 430322, 421390, 148288},  {64, 364114, 432194, 203692},  {72, 384778, 538441, 76782},
    {77, 405038, 515480, 79482},   {85, 358654, 341083, 300263},  {95, 341173, 368994, 289833},
    {102, 351327, 360597, 288076}, {107, 329547, 376208, 294246}, {112, 333603, 379544, 286853},
    {127, 352694, 360664, 286643},
};

// Their modulation strength per place, in percent: the threshold moves by up
// to this share of a quarter step either way.
constexpr std::uint8_t kZhouFangModulation[128] = {
    0,  0,  1,  2,  3,  3,  4,  5,  6,  6,  7,  8,  9,  9,  10,  11,  12,  12,  13,  14,  15, 15,
    16, 17, 18, 18, 19, 20, 21, 21, 22, 23, 24, 24, 25, 26, 27,  27,  28,  29,  30,  31,  32, 33,
    34, 34, 35, 36, 37, 38, 38, 39, 40, 41, 42, 42, 43, 44, 45,  46,  46,  47,  48,  49,  50, 53,
    56, 59, 62, 65, 68, 71, 75, 78, 81, 84, 87, 90, 93, 96, 100, 100, 100, 100, 100, 100, 91, 83,
    75, 66, 58, 50, 41, 33, 25, 17, 21, 26, 31, 35, 40, 45, 50,  54,  58,  62,  66,  70,  71, 73,
    75, 77, 79, 80, 81, 83, 84, 86, 87, 88, 90, 91, 93, 94, 95,  97,  98,  100,
};

// A row's weights in 1/65536; the pixel below gets what the other two leave.
struct VariableWeights {
    std::int32_t next, belowBehind;
};
constexpr std::int32_t kWeightOne = 65536;
using WeightTable = std::array<VariableWeights, 128>;

constexpr std::int32_t scaledWeight(std::int64_t part, std::int64_t whole) {
    return static_cast<std::int32_t>((part * kWeightOne + whole / 2) / whole);
}

constexpr WeightTable ostromoukhovWeights() {
    WeightTable table{};
    for (std::size_t i = 0; i < 128; ++i) {
        const Coefficients& c = kOstromoukhov[i];
        const std::int32_t sum = c.next + c.belowBehind + c.below;
        table[i] = {scaledWeight(c.next, sum), scaledWeight(c.belowBehind, sum)};
    }
    return table;
}

constexpr WeightTable zhouFangWeights() {
    WeightTable table{};
    std::size_t key = 0;
    for (std::int32_t place = 0; place < 128; ++place) {
        while (kZhouFangKeys[key + 1].place < place) ++key;
        const KeyCoefficients& a = kZhouFangKeys[key];
        const KeyCoefficients& b = kZhouFangKeys[key + 1];
        const std::int64_t span = b.place - a.place, at = place - a.place;
        const auto between = [&](std::int32_t from, std::int32_t to) {
            return from * span + (to - from) * at;  // in millionths x span
        };
        const std::int64_t next = between(a.next, b.next);
        const std::int64_t behind = between(a.belowBehind, b.belowBehind);
        const std::int64_t sum = next + behind + between(a.below, b.below);
        table[static_cast<std::size_t>(place)] = {scaledWeight(next, sum),
                                                  scaledWeight(behind, sum)};
    }
    return table;
}

constexpr bool weightsFit(const WeightTable& table) {
    for (const VariableWeights& w : table)
        if (w.next < 0 || w.belowBehind < 0 || w.next + w.belowBehind > kWeightOne) return false;
    return true;
}
constexpr WeightTable kOstromoukhovWeights = ostromoukhovWeights();
constexpr WeightTable kZhouFangWeights = zhouFangWeights();
static_assert(weightsFit(kOstromoukhovWeights) && weightsFit(kZhouFangWeights));
static_assert(kOstromoukhovWeights[64].next == kWeightOne / 2 &&
              kOstromoukhovWeights[64].belowBehind == kWeightOne / 2);

// A well-mixed 32-bit hash of a pixel's place (Wellons' lowbias32): the noise
// of Zhou and Fang's threshold, the same on every machine and every run.
constexpr std::uint32_t placeNoise(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = (y << 16) ^ x;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// The levels in order of tone, darkest first, with their indices.
struct SortedLevels {
    std::array<std::int32_t, 4> value;
    std::array<std::uint8_t, 4> index;
    std::int32_t largestStep;
};

SortedLevels sortLevels(const ToneLevels& palette) {
    std::array<std::pair<std::int32_t, std::uint8_t>, 4> sorted;
    for (std::uint8_t k = 0; k < 4; ++k) sorted[k] = {palette.value[k], k};
    std::sort(sorted.begin(), sorted.end());
    SortedLevels result{};
    for (std::size_t k = 0; k < 4; ++k) {
        result.value[k] = sorted[k].first;
        result.index[k] = sorted[k].second;
        if (k > 0)
            result.largestStep =
                std::max(result.largestStep, sorted[k].first - sorted[k - 1].first);
    }
    return result;
}

// What a tone value takes from the tables: the weights and, for Zhou and
// Fang, the threshold's amplitude in 1/256 of a quarter step.
struct PlaceEntry {
    std::int32_t next, belowBehind, amplitude;
};

std::vector<PlaceEntry> placeEntries(const SortedLevels& sorted, const WeightTable& weights,
                                     const std::uint8_t* modulation) {
    const std::int32_t low = sorted.value[0], high = sorted.value[3];
    std::vector<PlaceEntry> entries(static_cast<std::size_t>(high - low + 1));
    // The place is (255 (t - from) + size / 2) / size, rounded down; it is
    // counted on as t grows rather than divided for each of the 4081 tones.
    std::size_t step = 0;
    std::int32_t from = low, size = sorted.value[1] - low, numerator = size / 2, place = 0;
    for (std::int32_t t = low; t <= high; ++t, numerator += 255) {
        if (step < 2 && t > sorted.value[step + 1]) {
            ++step;
            from = sorted.value[step];
            size = sorted.value[step + 1] - from;
            numerator = 255 * (t - from) + size / 2;
            place = 0;
        }
        while (numerator >= (place + 1) * size) ++place;
        const auto row = static_cast<std::size_t>(std::min(place, 255 - place));
        const std::int32_t amplitude =
            modulation != nullptr ? (modulation[row] * 256 + 50) / 100 : 0;
        entries[static_cast<std::size_t>(t - low)] = {weights[row].next, weights[row].belowBehind,
                                                      amplitude};
    }
    return entries;
}

// Chooses the level for v and says what error it passes on, as the Quantiser
// table does: error x 4 + level index. Without modulation that table is all
// there is; with it, the three thresholds between neighbouring levels move
// together by the pixel's noise, each by its own step's share, and the
// number of them that v reaches is the level.
template <bool Modulated>
class VariableChoice {
  public:
    VariableChoice(const ToneLevels& palette, const SortedLevels& sorted, std::int32_t strength)
        : sorted_(sorted),
          // The moved threshold can lie a quarter step past the middle, and
          // the error reach three quarters of a step.
          limit_(3 * sorted.largestStep / 4 + kToneStepsPerGrey),
          scale_((strength * 65536 + 50) / 100) {
        for (std::size_t k = 0; k < 3; ++k) step_[k] = sorted.value[k + 1] - sorted.value[k];
        if constexpr (!Modulated) pass_ = quantiser_.emplace(palette, strength, 1, 1, 3).pass();
    }

    std::int32_t operator()(std::int32_t x, std::int32_t y, std::int32_t v,
                            const PlaceEntry& e) const {
        if constexpr (!Modulated) {
            return pass_[v];
        } else {
            const auto noise = static_cast<std::int32_t>(
                placeNoise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) >> 25);
            // In 1/65536 of a step from its lower level; rounded up, so that
            // without noise a tie goes to the lighter level.
            const std::int32_t moved = 32768 + (noise - 64) * e.amplitude;
            // The thresholds do not depend on v, and the steps that v
            // reaches are taken off by masks: the chain from one pixel to
            // the next stays short.
            std::size_t level = 0;
            std::int32_t error = v - sorted_.value[0];
            for (std::size_t k = 0; k < 3; ++k) {
                const bool up = v >= sorted_.value[k] + ((step_[k] * moved + 65535) >> 16);
                level += up ? 1u : 0u;
                error -= step_[k] & -static_cast<std::int32_t>(up);
            }
            const std::int32_t passed = std::clamp((error * scale_ + 32768) >> 16, -limit_, limit_);
            return passed * 4 + sorted_.index[level];
        }
    }

  private:
    std::optional<Quantiser> quantiser_;
    const std::int32_t* pass_ = nullptr;
    SortedLevels sorted_;
    std::int32_t limit_, scale_;
    std::array<std::int32_t, 3> step_{};
};

// The hold of toneDependent: each pixel takes one of the levels around its
// own light (two, or three when it is exactly a level's), as search does, so
// that received error never pushes a pixel two levels away: no black speck
// in a grey letter's stroke, no dark dot in a light sky. What the hold leaves
// over is passed on, within the limit of any error.
class Hold {
  public:
    Hold(const ToneLevels& palette, const SortedLevels& sorted, std::int32_t strength)
        : range_{sorted.value[0], sorted.value[3]},
          around_(static_cast<std::size_t>(range_.high - range_.low + 1)),
          palette_(palette),
          limit_(3 * sorted.largestStep / 4 + kToneStepsPerGrey),
          scale_((strength * 65536 + 50) / 100) {
        std::size_t k = 0;
        for (std::int32_t t = range_.low; t <= range_.high; ++t) {
            const auto at = static_cast<std::size_t>(t - range_.low);
            while (k < 2 && t > sorted.value[k + 1]) ++k;
            // t lies in [value[k], value[k + 1]]; on a level, one step either way.
            const std::size_t low = t == sorted.value[k] && k > 0 ? k - 1 : k;
            const std::size_t high = t == sorted.value[k + 1] && k < 2 ? k + 2 : k + 1;
            around_[at] = {sorted.value[low], sorted.value[high], sorted.index[low],
                           sorted.index[high]};
        }
    }
    // `entry` (error x 4 + level index, for the value v) held to the levels
    // around `tone`.
    std::int32_t operator()(std::int16_t tone, std::int32_t v, std::int32_t entry) const {
        const Around& a = around_[place(tone)];
        const std::int32_t shown = palette_.value[static_cast<std::size_t>(entry & 3)];
        // Both ways are worked out and one picked without a branch: on noisy
        // pictures the hold applies at random, and a mispredicted branch a
        // pixel costs more than the arithmetic.
        const bool up = shown > a.high;
        const bool outside = up || shown < a.low;
        const std::int32_t error = v - (up ? a.high : a.low);
        const std::int32_t passed = std::clamp((error * scale_ + 32768) >> 16, -limit_, limit_);
        const std::int32_t held = passed * 4 + (up ? a.highIndex : a.lowIndex);
        return outside ? held : entry;
    }

  private:
    std::size_t place(std::int16_t tone) const {
        return static_cast<std::size_t>(range_.clamp(tone) - range_.low);
    }
    struct Around {
        std::int32_t low, high;
        std::uint8_t lowIndex, highIndex;
    };
    Range range_;
    std::vector<Around> around_;
    ToneLevels palette_;
    std::int32_t limit_, scale_;
};

// The inner pixels of a row, where every neighbour exists: the next pixel's
// share stays in a register. `hold`, if any, holds each pixel to the levels
// around its light.
template <int Step, bool Modulated, bool Held>
void variableRun(const std::int16_t* in, std::int32_t* row, std::int32_t* below, std::uint8_t* out,
                 std::int32_t from, std::int32_t to, std::int32_t y, Range range,
                 const PlaceEntry* entryOf, const VariableChoice<Modulated>& choose,
                 const Hold* hold) {
    std::int32_t carry = 0;
    for (std::int32_t x = from; x != to; x += Step) {
        const PlaceEntry& e = entryOf[range.clamp(in[x])];
        std::int32_t entry = choose(x, y, row[x] + carry, e);
        if constexpr (Held) entry = (*hold)(in[x], row[x] + carry, entry);
        out[x] = static_cast<std::uint8_t>(entry & 3);
        const std::int32_t passed = entry >> 2;
        carry = (passed * e.next + 32768) >> 16;
        const std::int32_t behind = (passed * e.belowBehind + 32768) >> 16;
        below[x - Step] += behind;
        below[x] += passed - carry - behind;
    }
    row[to] += carry;
}

// `modulation` (for Modulated) gives each place's amplitude in percent of a
// quarter step.
template <bool Modulated, bool Held = false>
void variableCoefficients(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                          std::int32_t width, std::int32_t height, const ToneLevels& palette,
                          std::int32_t strength, const WeightTable& weights,
                          const std::uint8_t* modulation = nullptr) {
    if (!sizesFit(tone, levels, width, height)) return;
    const Range range = rangeOf(palette);
    const SortedLevels sorted = sortLevels(palette);
    std::optional<Hold> hold;
    if constexpr (Held) hold.emplace(palette, sorted, strength);
    const std::vector<PlaceEntry> entries =
        placeEntries(sorted, weights, Modulated ? modulation : nullptr);
    const PlaceEntry* entryOf = entries.data() - range.low;
    const VariableChoice<Modulated> choose(palette, sorted, strength);
    RowWindow window(tone, width, height, range, 2);
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t* const* rows = window.rows();
        const std::int16_t* in = tone.data() + static_cast<std::size_t>(y) * w;
        std::uint8_t* out = levels.data() + static_cast<std::size_t>(y) * w;
        const bool leftward = (y & 1) != 0;
        const std::int32_t dir = leftward ? -1 : 1;
        // A pixel at the picture's edge hands its error to the neighbours
        // that exist.
        const auto pixel = [&](std::int32_t x) {
            const PlaceEntry& e = entryOf[range.clamp(in[x])];
            std::int32_t entry = choose(x, y, rows[0][x], e);
            if constexpr (Held) entry = (*hold)(in[x], rows[0][x], entry);
            out[x] = static_cast<std::uint8_t>(entry & 3);
            const Neighbour kernel[] = {{-dir, 1, e.belowBehind},
                                        {0, 1, kWeightOne - e.next - e.belowBehind},
                                        {dir, 0, e.next}};
            spread(entry >> 2, kernel, x, y, width, height, rows);
        };
        serpentineRow(y, width, height, pixel, [&](auto step, std::int32_t from, std::int32_t to) {
            variableRun<decltype(step)::value, Modulated, Held>(in, rows[0], rows[1], out, from, to,
                                                                y, range, entryOf, choose,
                                                                hold ? &*hold : nullptr);
        });
        window.advance(y + 1);
    }
}

// The wide kernels with their integer weights, for rows run left to right;
// the next pixel comes last, so that it takes what rounding leaves.
constexpr Neighbour kJarvis[] = {{-2, 1, 3}, {-1, 1, 5}, {0, 1, 7},  {1, 1, 5},
                                 {2, 1, 3},  {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5},
                                 {1, 2, 3},  {2, 2, 1},  {2, 0, 5},  {1, 0, 7}};
constexpr Neighbour kStucki[] = {{-2, 1, 2}, {-1, 1, 4}, {0, 1, 8},  {1, 1, 4},
                                 {2, 1, 2},  {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4},
                                 {1, 2, 2},  {2, 2, 1},  {2, 0, 4},  {1, 0, 8}};
constexpr Neighbour kSierra[] = {{-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
                                 {-1, 2, 2}, {0, 2, 3},  {1, 2, 2}, {2, 0, 3}, {1, 0, 5}};
constexpr Neighbour kSierraLite[] = {{-1, 1, 1}, {0, 1, 1}, {1, 0, 2}};

template <std::size_t N>
constexpr std::int32_t weightSum(const Neighbour (&kernel)[N]) {
    std::int32_t sum = 0;
    for (const Neighbour& n : kernel) sum += n.weight;
    return sum;
}
static_assert(weightSum(kJarvis) == 48 && weightSum(kStucki) == 42 && weightSum(kSierra) == 32 &&
              weightSum(kSierraLite) == 4);

template <std::size_t N>
void fixedKernel(const Neighbour (&kernel)[N], std::span<const std::int16_t> tone,
                 std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height,
                 const ToneLevels& palette, std::int32_t strength) {
    if (!sizesFit(tone, levels, width, height)) return;
    std::int32_t reach = 0, depth = 0;
    for (const Neighbour& n : kernel) {
        reach = std::max(reach, std::abs(n.dx));
        depth = std::max(depth, n.dy);
    }
    // The weights in 1/65536, the next pixel's (the last) making up the
    // whole, so that a shift divides where every neighbour exists; and the
    // kernel as rows run each way.
    Neighbour forward[N], mirrored[N];
    const std::int32_t sum = weightSum(kernel);
    std::int32_t rest = kWeightOne;
    for (std::size_t k = 0; k < N; ++k) {
        const std::int32_t scaled = k + 1 < N ? scaledWeight(kernel[k].weight, sum) : rest;
        rest -= scaled;
        forward[k] = {kernel[k].dx, kernel[k].dy, scaled};
        mirrored[k] = {-kernel[k].dx, kernel[k].dy, scaled};
    }
    const Quantiser quantiser(palette, strength, 1, 1, static_cast<std::int32_t>(N));
    const std::int32_t* pass = quantiser.pass();
    RowWindow window(tone, width, height, rangeOf(palette), static_cast<std::size_t>(depth) + 1);
    const auto w = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t* const* rows = window.rows();
        std::uint8_t* out = levels.data() + static_cast<std::size_t>(y) * w;
        const bool leftward = (y & 1) != 0;
        const std::int32_t dir = leftward ? -1 : 1;
        const bool rowInner = y + depth < height;
        for (std::int32_t i = 0; i < width; ++i) {
            const std::int32_t x = leftward ? width - 1 - i : i;
            const std::int32_t entry = pass[rows[0][x]];
            out[x] = static_cast<std::uint8_t>(entry & 3);
            const std::int32_t passed = entry >> 2;
            if (rowInner && x >= reach && x + reach < width) {
                std::int32_t left = passed;
                for (std::size_t k = 0; k + 1 < N; ++k) {
                    const std::int32_t share = (passed * forward[k].weight + 32768) >> 16;
                    rows[kernel[k].dy][x + dir * kernel[k].dx] += share;
                    left -= share;
                }
                rows[kernel[N - 1].dy][x + dir * kernel[N - 1].dx] += left;
            } else {
                spread(passed, leftward ? mirrored : forward, x, y, width, height, rows);
            }
        }
        window.advance(y + 1);
    }
}

// Ordered dithering over a threshold map of `side` x `side` ranks: per tone
// value, the count of ranks that take the lighter of the two levels around it.
// Ordered dithering over a threshold map of `side` x `side` ranks, 0 to
// side^2 - 1, row by row: per tone value, the count of ranks that take the
// lighter of the two levels around it.
void orderedDither(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                   std::int32_t width, std::int32_t height, const ToneLevels& palette,
                   const std::uint16_t* map, std::int32_t side) {
    if (!sizesFit(tone, levels, width, height)) return;
    std::array<std::pair<std::int32_t, std::uint8_t>, 4> sorted;
    for (std::uint8_t k = 0; k < 4; ++k) sorted[k] = {palette.value[k], k};
    std::sort(sorted.begin(), sorted.end());
    const Range range = rangeOf(palette);
    const std::int64_t ranks = std::int64_t{side} * side;
    struct Entry {
        std::uint16_t count;
        std::uint8_t lower, upper;
    };
    std::vector<Entry> table(static_cast<std::size_t>(range.high - range.low + 1));
    std::size_t step = 0;
    std::int64_t count = 0;
    for (std::int32_t v = range.low; v <= range.high; ++v) {
        if (step < 2 && v >= sorted[step + 1].first) {
            ++step;
            count = 0;
        }
        // Rank r goes up where (r + 1/2) / ranks lies below the tone's place
        // in its step: (2r + 1) size < 2 ranks (v - lower). The count only
        // grows with v, so it is found by counting on rather than dividing.
        const std::int64_t size = sorted[step + 1].first - sorted[step].first;
        const std::int64_t reach = 2 * ranks * (v - sorted[step].first);
        while (count < ranks && (2 * count + 1) * size < reach) ++count;
        table[static_cast<std::size_t>(v - range.low)] = {
            static_cast<std::uint16_t>(count), sorted[step].second, sorted[step + 1].second};
    }
    const auto w = static_cast<std::size_t>(width);
    const auto mask = static_cast<std::size_t>(side - 1);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint16_t* ranksOfRow = map + (y & mask) * static_cast<std::size_t>(side);
        const std::int16_t* in = tone.data() + y * w;
        std::uint8_t* out = levels.data() + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const Entry e = table[static_cast<std::size_t>(range.clamp(in[x]) - range.low)];
            // Without a branch: pictures make this choice at random.
            const auto up =
                static_cast<std::uint8_t>(0 - (ranksOfRow[x & mask] < e.count ? 1u : 0u));
            out[x] = static_cast<std::uint8_t>(e.lower ^ ((e.lower ^ e.upper) & up));
        }
    }
}

// The Bayer matrix as a map of ranks, row by row at (x mod 8, y mod 8).
constexpr std::array<std::uint16_t, 64> bayerMap() {
    std::array<std::uint16_t, 64> map{};
    for (std::size_t y = 0; y < 8; ++y)
        for (std::size_t x = 0; x < 8; ++x) map[y * 8 + x] = ditherMatrix[x][y];
    return map;
}
constexpr std::array<std::uint16_t, 64> kBayerMap = bayerMap();

}  // namespace

double srgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

std::int16_t toneValue(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool linear) {
    const TransferTables& t = transfer();
    if (r == g && g == b) {
        return linear ? t.greyLinear[r] : static_cast<std::int16_t>(r * kToneStepsPerGrey);
    }
    // The weighted sum reaches 2^32 - 2^16: it needs more than 32 signed bits.
    const auto y = static_cast<std::int32_t>((std::int64_t{kWeightRed} * t.linear[r] +
                                              std::int64_t{kWeightGreen} * t.linear[g] +
                                              std::int64_t{kWeightBlue} * t.linear[b] + 32768) >>
                                             16);
    return linear ? TransferTables::linearTone(y) : t.encoded[static_cast<std::size_t>(y)];
}

void toneValues(std::span<const std::uint8_t> rgb, std::span<std::int16_t> tone, bool linear) {
    const TransferTables& t = transfer();
    const std::size_t pixels = std::min(rgb.size() / 3, tone.size());
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const auto y = static_cast<std::int32_t>(
            (std::int64_t{kWeightRed} * t.linear[r] + std::int64_t{kWeightGreen} * t.linear[g] +
             std::int64_t{kWeightBlue} * t.linear[b] + 32768) >>
            16);
        std::int16_t value =
            linear ? TransferTables::linearTone(y) : t.encoded[static_cast<std::size_t>(y)];
        if (r == g && g == b) {
            value = linear ? t.greyLinear[r] : static_cast<std::int16_t>(r * kToneStepsPerGrey);
        }
        tone[i] = value;
    }
}

ToneLevels toneLevels(const std::array<std::uint8_t, 4>& greys, bool linear) {
    ToneLevels result;
    for (std::size_t k = 0; k < 4; ++k)
        result.value[k] = toneValue(greys[k], greys[k], greys[k], linear);
    return result;
}

void floydSteinberg(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                    std::int32_t width, std::int32_t height, const ToneLevels& palette,
                    std::int32_t strength) {
    if (!sizesFit(tone, levels, width, height)) return;
    const Quantiser quantiser(palette, strength, 7, 4, 4);
    RowWindow window(tone, width, height, rangeOf(palette), 2);
    for (std::int32_t y = 0; y < height; ++y) {
        std::int32_t* const* rows = window.rows();
        std::uint8_t* out =
            levels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const bool leftward = (y & 1) != 0;
        const auto pixel = [&](std::int32_t x) {
            floydSteinbergPixel(x, y, width, height, leftward, rows, out, quantiser.pass());
        };
        // The inner pixels run through the table.
        serpentineRow(y, width, height, pixel, [&](auto step, std::int32_t from, std::int32_t to) {
            floydSteinbergRun<decltype(step)::value>(rows[0], rows[1], out, from, to, quantiser);
        });
        window.advance(y + 1);
    }
}

void atkinson(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette,
              std::int32_t strength) {
    if (!sizesFit(tone, levels, width, height)) return;
    // Each of the six neighbours gets 1/8 of the error as the table rounds
    // it; the picture's edge only moves shares to the neighbours that exist.
    const Quantiser quantiser(palette, strength, 1, 3, 6);
    const Range range = rangeOf(palette);
    // A window of the rows in flight and the two below them, which stays in
    // the fastest cache: the rows' clamped tone plus the error received.
    constexpr std::size_t kWindowRows = kAtkinsonBand + 2;
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::int32_t> window(kWindowRows * w);
    const auto load = [&](std::size_t slot, std::int32_t y) {
        if (y >= height) return;
        const std::int16_t* __restrict from = tone.data() + static_cast<std::size_t>(y) * w;
        std::int32_t* __restrict to = window.data() + slot * w;
        const std::int32_t low = range.low, high = range.high;
        for (std::size_t x = 0; x < w; ++x) to[x] = std::clamp<std::int32_t>(from[x], low, high);
    };
    // Moves the window down by `rows`: the rows that have received error
    // move up, new rows come in below them.
    const auto advance = [&](std::size_t rows, std::int32_t top) {
        std::copy(window.begin() + static_cast<std::ptrdiff_t>(rows * w), window.end(),
                  window.begin());
        for (std::size_t slot = kWindowRows - rows; slot < kWindowRows; ++slot)
            load(slot, top + static_cast<std::int32_t>(slot));
    };
    for (std::size_t slot = 0; slot < kWindowRows; ++slot)
        load(slot, static_cast<std::int32_t>(slot));
    std::int32_t y = 0;
    constexpr auto band = static_cast<std::int32_t>(kAtkinsonBand);
    for (; y + band + 1 < height; y += band) {
        atkinsonRows<kAtkinsonBand>(window.data(), levels.data(), width, height, y, quantiser);
        advance(kAtkinsonBand, y + band);
    }
    for (; y < height; ++y) {
        atkinsonRows<1>(window.data(), levels.data(), width, height, y, quantiser);
        advance(1, y + 1);
    }
}

void ostromoukhov(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                  std::int32_t width, std::int32_t height, const ToneLevels& palette,
                  std::int32_t strength) {
    variableCoefficients<false>(tone, levels, width, height, palette, strength,
                                kOstromoukhovWeights);
}

void zhouFang(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
              std::int32_t width, std::int32_t height, const ToneLevels& palette,
              std::int32_t strength) {
    variableCoefficients<true>(tone, levels, width, height, palette, strength, kZhouFangWeights,
                               kZhouFangModulation);
}

void toneDependent(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
                   std::int32_t width, std::int32_t height, const ToneLevels& palette,
                   std::int32_t strength, std::span<const TonePlace, kTonePlaces> table,
                   bool held) {
    WeightTable weights{};
    std::array<std::uint8_t, kTonePlaces> modulation{};
    for (std::size_t i = 0; i < kTonePlaces; ++i) {
        const TonePlace& t = table[i];
        const std::int32_t sum = std::max(1, t.next + t.belowBehind + t.below);
        weights[i] = {scaledWeight(t.next, sum), scaledWeight(t.belowBehind, sum)};
        modulation[i] = static_cast<std::uint8_t>(std::clamp(t.amplitude, 0, 200));
    }
    // Without modulation anywhere (what the training chose), the threshold
    // table of the unmodulated diffusion is the same choice, and cheaper.
    if (std::all_of(modulation.begin(), modulation.end(), [](std::uint8_t m) { return m == 0; })) {
        if (held)
            variableCoefficients<false, true>(tone, levels, width, height, palette, strength,
                                              weights);
        else
            variableCoefficients<false>(tone, levels, width, height, palette, strength, weights);
        return;
    }
    if (held)
        variableCoefficients<true, true>(tone, levels, width, height, palette, strength, weights,
                                         modulation.data());
    else
        variableCoefficients<true>(tone, levels, width, height, palette, strength, weights,
                                   modulation.data());
}

void wideKernel(WideKernel kernel, std::span<const std::int16_t> tone,
                std::span<std::uint8_t> levels, std::int32_t width, std::int32_t height,
                const ToneLevels& palette, std::int32_t strength) {
    switch (kernel) {
        case WideKernel::kJarvis:
            return fixedKernel(kJarvis, tone, levels, width, height, palette, strength);
        case WideKernel::kStucki:
            return fixedKernel(kStucki, tone, levels, width, height, palette, strength);
        case WideKernel::kSierra:
            return fixedKernel(kSierra, tone, levels, width, height, palette, strength);
        case WideKernel::kSierraLite:
            return fixedKernel(kSierraLite, tone, levels, width, height, palette, strength);
    }
}

void bayer(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels, std::int32_t width,
           std::int32_t height, const ToneLevels& palette) {
    orderedDither(tone, levels, width, height, palette, kBayerMap.data(), 8);
}

void blueNoise(std::span<const std::int16_t> tone, std::span<std::uint8_t> levels,
               std::int32_t width, std::int32_t height, const ToneLevels& palette) {
    orderedDither(tone, levels, width, height, palette, kBlueNoise, kBlueNoiseSide);
}

}  // namespace bmp2zqi
