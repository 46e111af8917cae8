// SPDX-License-Identifier: MIT
// Plain byte-at-a-time versions of the frame codings and pixel steps, written
// straight from their rules with no word tricks and no shared run finder, for
// comparing the tuned code with byte for byte. A comparison reports the first
// byte where the two differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pixels/utils.h"

namespace bmp2zqi::reference {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kMaxRun = 126;
inline constexpr int kMaxSkip2 = 127;

inline Bytes rle(const Bytes& frame) {
    Bytes out;
    if (frame.empty()) return out;
    std::uint8_t value = frame[0];
    int count = 1;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        if (frame[i] == value && count < kMaxRun) {
            ++count;
        } else {
            out.push_back(static_cast<std::uint8_t>(count));
            out.push_back(value);
            value = frame[i];
            count = 1;
        }
    }
    out.push_back(static_cast<std::uint8_t>(count));
    out.push_back(value);
    return out;
}

// Past the end of the previous frame every byte counts as changed.
inline bool unchanged(const Bytes& frame, const Bytes& previous, std::size_t i) {
    return i < previous.size() && frame[i] == previous[i];
}

inline Bytes delta1(const Bytes& frame, const Bytes& previous) {
    Bytes out;
    if (frame.empty()) return out;
    // A key is -1 for an unchanged index, else the frame's byte.
    auto key = [&](std::size_t i) { return unchanged(frame, previous, i) ? -1 : int{frame[i]}; };
    auto write = [&](int runKey, int count) {
        if (runKey < 0) {
            out.push_back(static_cast<std::uint8_t>(256 - count));
        } else {
            out.push_back(static_cast<std::uint8_t>(count));
            out.push_back(static_cast<std::uint8_t>(runKey));
        }
    };
    int runKey = key(0);
    int count = 1;
    for (std::size_t i = 1; i < frame.size(); ++i) {
        const int k = key(i);
        if (k == runKey && count < kMaxRun) {
            ++count;
        } else {
            write(runKey, count);
            count = 1;
        }
        runKey = k;
    }
    write(runKey, count);
    return out;
}

inline Bytes delta2(const Bytes& frame, const Bytes& previous) {
    Bytes out;
    int skip = 0, literal = 0;
    auto writeLiteral = [&](std::size_t end) {  // the `literal` bytes before index `end`
        out.push_back(static_cast<std::uint8_t>(literal));
        for (std::size_t j = end - static_cast<std::size_t>(literal); j < end; ++j)
            out.push_back(frame[j]);
        literal = 0;
    };
    for (std::size_t i = 0; i < frame.size(); ++i) {
        if (unchanged(frame, previous, i)) {
            if (literal > 0) writeLiteral(i);
            if (++skip == kMaxSkip2) {
                out.push_back(static_cast<std::uint8_t>(256 - skip));
                skip = 0;
            }
        } else {
            ++literal;
            if (skip > 0) {
                out.push_back(static_cast<std::uint8_t>(256 - skip));
                skip = 0;
            }
            if (literal == kMaxRun) writeLiteral(i + 1);
        }
    }
    if (skip > 0) out.push_back(static_cast<std::uint8_t>(256 - skip));
    if (literal > 0) writeLiteral(frame.size());
    return out;
}

// Grey values, top row first, from BMP pixel rows stored bottom row first.
inline Bytes grey(const Bytes& pixels, int width, int height) {
    Bytes levels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = static_cast<std::size_t>(3 * (width * (height - 1 - y) + x));
            levels[static_cast<std::size_t>(y * width + x)] =
                static_cast<std::uint8_t>((pixels[p] + pixels[p + 1] + pixels[p + 2]) / 3);
        }
    return levels;
}

inline Bytes ordered(Bytes levels, int width, int height) {
    int column = 0, row = 0;
    std::size_t p = 0;
    for (int y = 0; y < height; ++y, row = (row + 1) % 8)
        for (int x = 0; x < width; ++x, ++p, column = (column + 1) % 8) {
            const int s = levels[p] >> 2;
            levels[p] = static_cast<std::uint8_t>(s < ditherMatrix[column][row] ? 3 - (s >> 4) : 0);
        }
    return levels;
}

inline Bytes diffuse(Bytes levels, int width, int height) {
    std::size_t p = 0;
    for (int y = 0; y < height; ++y) {
        int error = 0;
        for (int x = 0; x < width; ++x, ++p) {
            const int value = levels[p] + error;
            int best = 999, index = 0;
            for (int k = 0; k < 4; ++k) {
                if (std::abs(levelTable[k] - value) < best) {
                    best = std::abs(levelTable[k] - value);
                    index = k;
                    error = value - levelTable[k];
                }
            }
            levels[p] = static_cast<std::uint8_t>(index);
        }
    }
    return levels;
}

// Passes when both hold the same bytes; otherwise names the first offset
// where they differ and the bytes there (or where one of them ends).
template <class Actual, class Expected>
::testing::AssertionResult sameBytes(const Actual& actual, const Expected& expected) {
    const std::size_t common = std::min<std::size_t>(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (actual[i] != expected[i]) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "first differing byte at offset %zu: 0x%02X, expected 0x%02X", i,
                          unsigned{actual[i]}, unsigned{expected[i]});
            return ::testing::AssertionFailure()
                   << text << " (" << actual.size() << " and " << expected.size() << " bytes)";
        }
    }
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "first differing byte at offset " << common << ": one side ends there ("
               << actual.size() << " bytes, expected " << expected.size() << ")";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace bmp2zqi::reference
