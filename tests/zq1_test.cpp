// SPDX-License-Identifier: MIT
#include "format/zq1.h"
#include "format/zqi_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "reference.h"
#include "vector_paths.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Estimate = std::int32_t (*)(const PreviousFrame&, std::span<const std::uint8_t>);
using Coder = std::int32_t (*)(PreviousFrame&, std::span<const std::uint8_t>,
                               std::span<std::uint8_t>);

// The left operand comes in by value and is extended in place, so callers keep their own vectors
// and sums can be chained, as in Bytes{0x7E} + counting(126) + Bytes{4}.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The parentheses select the count-and-value constructor; braces would build a two-byte vector
// holding n and value.
Bytes repeat(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// Bytes 1, 2, 3, ... (never 0), so that every byte differs from a zero frame
// and from its neighbours.
Bytes counting(std::size_t n, std::size_t from = 0) {
    Bytes bytes(n);
    // Values run from 1 to 255 and then start again at 1, so the wrap also joins two different
    // bytes. The from argument continues an earlier sequence: counting(126) ends in 126, and
    // counting(1, 126) is the single byte 127 that follows it.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) % 255 + 1);
    return bytes;
}

// Gives each check a fresh store. The coders overwrite the one they are given, so a store that has
// been through a coder can't stand for the old previous frame again.
PreviousFrame previousOf(std::span<const std::uint8_t> frame) {
    PreviousFrame previous;
    setPreviousFrame(previous, frame);
    return previous;
}

Bytes bytesOf(const PreviousFrame& previous) {
    return Bytes(previous.bytes().begin(), previous.bytes().end());
}

// Pairs a size estimate with its coder. The estimate takes the previous frame as const, while the
// coder takes it mutable because it leaves the new frame there.
struct Coding {
    const char* name;
    std::int32_t method;
    Estimate estimate;
    Coder coder;
};

// A raw payload is the frame itself, so its size is the frame's length. The unused previous frame
// is in the signature so that the function fits the Estimate pointer.
std::int32_t rawSize(const PreviousFrame&, std::span<const std::uint8_t> frame) {
    return static_cast<std::int32_t>(frame.size());
}

// Tests index this table with a method number, so the rows must stay in the numeric order of kRaw,
// kRle, kDelta1 and kDelta2.
const Coding kCodings[] = {
    {"RAW", kRaw, rawSize, codeRaw},
    {"RLE", kRle, rleSize, codeRle},
    {"Delta 1", kDelta1, delta1Size, codeDelta1},
    {"Delta 2", kDelta2, delta2Size, codeDelta2},
};

struct Example {
    const char* name;
    std::int32_t method;
    Bytes previous;
    Bytes frame;
    Bytes expected;
};

// RLE writes count and value pairs with counts up to 126: 300 equal bytes become 126 + 126 + 48,
// or 7E, 7E and 30. In the delta codings a negative count skips unchanged bytes, so FE skips two.
// Delta 1 skips at most 126 at a time (82) and Delta 2 at most 127 (81), which is why 127
// unchanged bytes take two bytes in one and a single byte in the other. A positive Delta 2 count,
// up to 126, is followed by that many literal bytes.
std::vector<Example> examples() {
    const Bytes none;
    return {
        {"rle mixed", kRle, none, {0x55, 0x55, 0x55, 0xAA, 0, 0}, {3, 0x55, 1, 0xAA, 2, 0}},
        {"rle one byte", kRle, none, {0xAA}, {1, 0xAA}},
        {"rle 126", kRle, none, repeat(126, 0x55), {0x7E, 0x55}},
        {"rle 127", kRle, none, repeat(127, 0x55), {0x7E, 0x55, 1, 0x55}},
        {"rle 252", kRle, none, repeat(252, 0x55), {0x7E, 0x55, 0x7E, 0x55}},
        {"rle 300", kRle, none, repeat(300, 0x55), {0x7E, 0x55, 0x7E, 0x55, 0x30, 0x55}},
        {"rle 16000", kRle, none, repeat(16000, 9),
         [] {
             Bytes out;
             // 126 full entries cover 126 x 126 = 15876 of the 16000 bytes, which leaves 124, or
             // 7C, for the last entry.
             for (int i = 0; i < 126; ++i) out = out + Bytes{0x7E, 9};
             return out + Bytes{0x7C, 9};
         }()},
        {"rle alternating",
         kRle,
         none,
         {0x55, 0xAA, 0x55, 0xAA},
         {1, 0x55, 1, 0xAA, 1, 0x55, 1, 0xAA}},
        {"rle empty", kRle, none, none, none},

        {"d1 mixed",
         kDelta1,
         repeat(6, 0x55),
         {0x55, 0x55, 0xAA, 0xAA, 0x55, 0},
         {0xFE, 2, 0xAA, 0xFF, 1, 0}},
        {"d1 change then skip", kDelta1, {0, 0}, {0xFF, 0}, {1, 0xFF, 0xFF}},
        {"d1 unchanged byte splits a change run",
         kDelta1,
         {0, 0x55, 0},
         {0x55, 0x55, 0x55},
         {1, 0x55, 0xFF, 1, 0x55}},
        {"d1 equal 126", kDelta1, repeat(126, 7), repeat(126, 7), {0x82}},
        {"d1 equal 127", kDelta1, repeat(127, 7), repeat(127, 7), {0x82, 0xFF}},
        {"d1 equal 300", kDelta1, repeat(300, 7), repeat(300, 7), {0x82, 0x82, 0xD0}},
        {"d1 equal 16000", kDelta1, repeat(16000, 7), repeat(16000, 7),
         repeat(126, 0x82) + Bytes{0x84}},
        {"d1 change 127", kDelta1, repeat(127, 0), repeat(127, 0x55), {0x7E, 0x55, 1, 0x55}},
        {"d1 one byte unchanged", kDelta1, {0x55}, {0x55}, {0xFF}},
        {"d1 one byte changed", kDelta1, {0x55}, {0xAA}, {1, 0xAA}},
        {"d1 short previous counts as changed", kDelta1, {0x55}, {0x55, 0x55}, {0xFF, 1, 0x55}},
        {"d1 empty", kDelta1, none, none, none},

        {"d2 mixed",
         kDelta2,
         repeat(6, 0x55),
         {0x55, 0x55, 0xAA, 0xAA, 0x55, 0},
         {0xFE, 2, 0xAA, 0xAA, 0xFF, 1, 0}},
        {"d2 literal", kDelta2, {0, 0, 0}, {1, 2, 3}, {3, 1, 2, 3}},
        {"d2 unchanged byte splits a literal",
         kDelta2,
         {0, 0x55, 0},
         {0x55, 0x55, 0x55},
         {1, 0x55, 0xFF, 1, 0x55}},
        {"d2 literal at the end",
         kDelta2,
         repeat(5, 0x55),
         {0x55, 0x55, 0xAA, 1, 0x55},
         {0xFE, 2, 0xAA, 1, 0xFF}},
        {"d2 equal 126", kDelta2, repeat(126, 7), repeat(126, 7), {0x82}},
        {"d2 equal 127", kDelta2, repeat(127, 7), repeat(127, 7), {0x81}},
        {"d2 equal 128", kDelta2, repeat(128, 7), repeat(128, 7), {0x81, 0xFF}},
        {"d2 equal 254", kDelta2, repeat(254, 7), repeat(254, 7), {0x81, 0x81}},
        {"d2 equal 300", kDelta2, repeat(300, 7), repeat(300, 7), {0x81, 0x81, 0xD2}},
        {"d2 equal 16000", kDelta2, repeat(16000, 7), repeat(16000, 7),
         repeat(125, 0x81) + Bytes{0x83}},
        {"d2 changed 125", kDelta2, repeat(125, 0), counting(125), Bytes{0x7D} + counting(125)},
        {"d2 changed 126", kDelta2, repeat(126, 0), counting(126), Bytes{0x7E} + counting(126)},
        {"d2 changed 127", kDelta2, repeat(127, 0), counting(127),
         Bytes{0x7E} + counting(126) + Bytes{1} + counting(1, 126)},
        {"d2 changed 130", kDelta2, repeat(130, 0), counting(130),
         Bytes{0x7E} + counting(126) + Bytes{4} + counting(4, 126)},
        {"d2 one byte unchanged", kDelta2, {0x55}, {0x55}, {0xFF}},
        {"d2 one byte changed", kDelta2, {0x55}, {0xAA}, {1, 0xAA}},
        {"d2 short previous counts as changed", kDelta2, {0x55}, {0x55, 0x55}, {0xFF, 1, 0x55}},
        {"d2 empty", kDelta2, none, none, none},

        {"raw", kRaw, none, {1, 2, 3}, {1, 2, 3}},
        {"raw empty", kRaw, none, none, none},
    };
}

TEST(Coders, WorkedExamples) {
    testing::onBothPaths([] {
        for (const Example& e : examples()) {
            const Coding& coding = kCodings[e.method];
            PreviousFrame previous = previousOf(e.previous);
            // The estimate has to come before the coder runs, because the coder replaces the
            // previous frame and a later estimate would compare the frame with itself.
            EXPECT_EQ(coding.estimate(previous, e.frame),
                      static_cast<std::int32_t>(e.expected.size()))
                << e.name;
            // The coder is given three bytes more than it needs, filled with EE. They must still
            // be EE afterwards, which shows that it leaves spare room alone even when it is
            // allowed to write there.
            Bytes out(e.expected.size() + 3, 0xEE);
            const std::int32_t written = coding.coder(previous, e.frame, out);
            EXPECT_EQ(written, static_cast<std::int32_t>(e.expected.size())) << e.name;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + written), e.expected) << e.name;
            EXPECT_EQ(Bytes(out.begin() + written, out.end()), Bytes(3, 0xEE))
                << e.name << ": bytes past the coding were touched";
            // After coding, the store must hold the new frame, ready to be the previous frame of
            // the next one. This is checked for RAW and RLE too, although their coded bytes don't
            // depend on it.
            EXPECT_EQ(bytesOf(previous), e.frame) << e.name;
        }
    });
}

// The first two totals don't fit a signed 16-bit integer: 19200 runs of one byte take two bytes
// each, giving 38400.
TEST(Coders, CountsAbove32767AreExact) {
    // No byte equals its neighbour, and every byte differs from a zero
    // previous frame.
    const Bytes frame = counting(19200);
    const PreviousFrame zero = previousOf(Bytes(19200, 0));
    EXPECT_EQ(rleSize(zero, frame), 38400);
    EXPECT_EQ(delta1Size(zero, frame), 38400);

    // Every other byte is the fill byte of the fake previous frame.
    Bytes alternating(19200, 0x55);
    for (std::size_t i = 1; i < alternating.size(); i += 2) alternating[i] = 0xAA;
    // Half of the bytes are unchanged and cost one skip byte each (9600). The other half are lone
    // literals costing a count and a value each (19200). Together that is 28800.
    EXPECT_EQ(delta2Size(previousOf(Bytes(19200, 0x55)), alternating), 28800);
}

TEST(Coders, AShortOutputGetsWholeEntriesAndNothingPastItsEnd) {
    // A long run still open when the output is nearly full, then a block of
    // single bytes: the run needs several entries before the block's own.
    Bytes frame(320, 0);
    // The values 1 to 32 are all nonzero and distinct, so the first one ends the run of zeros and
    // each needs an RLE entry of its own. The run takes three entries (126 + 126 + 68), so RLE
    // needs 6 + 64 = 70 bytes, exactly the largest room tried below.
    for (std::uint8_t i = 0; i < 32; ++i) frame.push_back(static_cast<std::uint8_t>(i + 1));
    const std::pair<const char*, Coder> coders[] = {
        {"RLE", codeRle}, {"Delta 1", codeDelta1}, {"Delta 2", codeDelta2}};
    testing::onBothPaths([&] {
        for (const auto& [name, coder] : coders) {
            for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{5},
                                           std::size_t{63}, std::size_t{64}, std::size_t{70}}) {
                // 0x77 doesn't occur in the frame, so the delta coders find no byte to skip.
                PreviousFrame previous = previousOf(Bytes(frame.size(), 0x77));
                // The coder sees just the first room bytes. The 64 bytes behind them belong to the
                // same vector, so a block-sized write past the end shows up as a changed EE
                // instead of hitting foreign memory.
                Bytes out(room + 64, 0xEE);
                const std::int32_t written = coder(previous, frame, std::span(out).first(room));
                // A negative result would turn into a huge unsigned number here and fail the check
                // as well.
                EXPECT_LE(static_cast<std::size_t>(written), room) << name << ", room " << room;
                EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                                        [](std::uint8_t b) { return b == 0xEE; }))
                    << name << " wrote past its output of " << room << " bytes";
            }
        }
    });
}

TEST(PreviousFrame, IsAnIndependentCopyOfTheLastStore) {
    PreviousFrame previous;
    EXPECT_TRUE(previous.bytes().empty());
    Bytes frame = {1, 2, 3};
    setPreviousFrame(previous, frame);
    // Overwriting the source after the store tells a copy from a view: a store that merely pointed
    // at the frame would no longer read 1, 2, 3.
    frame = {9, 9, 9};
    // The parentheses around the braced vector are needed because the preprocessor would otherwise
    // split the macro's arguments at its commas.
    EXPECT_EQ(bytesOf(previous), (Bytes{1, 2, 3}));

    setPreviousFrame(previous, Bytes{1, 2, 3, 4, 5});
    // Storing two bytes after five checks that the length shrinks too and no tail of the longer
    // frame stays visible.
    setPreviousFrame(previous, Bytes{7, 8});
    EXPECT_EQ(bytesOf(previous), (Bytes{7, 8}));
    setPreviousFrame(previous, Bytes{});
    EXPECT_TRUE(previous.bytes().empty());
}

// Frames of the kinds a converter meets: random bytes, a few values in runs
// short and long, one value throughout, and two values alternating.
Bytes randomFrame(std::mt19937& rng, std::size_t n, int kind) {
    Bytes frame(n);
    // The distribution draws int because the standard doesn't allow it to be instantiated with
    // 8-bit types; the results are narrowed afterwards.
    std::uniform_int_distribution<int> byte(0, 255);
    if (kind == 3 || kind == 4) {
        // XOR with a nonzero constant guarantees that b differs from a, so kind 4 has no two equal
        // neighbours.
        const auto a = static_cast<std::uint8_t>(byte(rng)),
                   b = static_cast<std::uint8_t>(a ^ 0x5A);
        for (std::size_t i = 0; i < n; ++i) frame[i] = kind == 4 && i % 2 ? b : a;
    } else if (kind == 0) {
        for (auto& b : frame) b = static_cast<std::uint8_t>(byte(rng));
    } else {
        const std::uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF};
        // The mean run is about 20 bytes for kind 1 and about 200 for kind 2, so the second often
        // goes beyond the 126 and 127 limits of a single entry.
        std::geometric_distribution<std::size_t> runLength(kind == 1 ? 0.05 : 0.005);
        for (std::size_t i = 0; i < n;) {
            const std::uint8_t value = values[byte(rng) % 4];
            // The added 1 makes each run at least one byte long, without which a draw of 0 would
            // make no progress; the minimum keeps the last run inside the frame.
            const std::size_t end = std::min(n, i + 1 + runLength(rng));
            for (; i < end; ++i) frame[i] = value;
        }
    }
    return frame;
}

struct FrameCase {
    Bytes frame;
    Bytes previous;
};

// Random frames of every kind and awkward length, each over a previous frame
// that is the frame itself, an unrelated frame, the frame with a few changed
// stretches, or a fake previous frame as the converter makes it.
const std::vector<FrameCase>& propertyFrames() {
    // The frames are built on the first call and then shared, so the round-trip test and the
    // reference comparisons work on the same cases, and the returned reference stays valid.
    static const std::vector<FrameCase> cases = [] {
        std::vector<FrameCase> result;
        // With a fixed seed, the case number in a failure message leads to the same frame on a
        // rerun with the same standard library.
        std::mt19937 rng(20261215);
        // Around the 8-byte words and 32-byte blocks of the scans, and the
        // run limits.
        const std::size_t lengths[] = {0,  1,   2,   7,   8,   9,   31,  32,  33,   63,   64,
                                       65, 125, 126, 127, 128, 253, 254, 255, 1000, 19200};
        // The frame's kind repeats every 5 rounds and the way its previous frame is made every 4,
        // so 60 rounds give each of the 20 combinations three times per length.
        for (int round = 0; round < 60; ++round) {
            for (std::size_t n : lengths) {
                Bytes frame = randomFrame(rng, n, round % 5);
                Bytes previous = round % 2 ? randomFrame(rng, n, (round / 2) % 5) : frame;
                if (round % 4 == 2 && n > 0) {
                    // Up to five bytes are changed, since a position drawn twice is flipped back.
                    // The check for n > 0 above keeps the modulo from dividing by zero.
                    for (int k = 0; k < 5; ++k) previous[rng() % n] ^= 0x55;
                }
                if (round % 4 == 3) previous.assign(n, static_cast<std::uint8_t>(rng()));
                result.push_back({std::move(frame), std::move(previous)});
            }
        }
        return result;
    }();
    return cases;
}

TEST(Coders, EstimatesMatchCodersAndDecodingGivesTheFrameBack) {
    testing::onBothPaths([] {
        for (const auto& [frame, previous] : propertyFrames()) {
            const std::size_t n = frame.size();
            const PreviousFrame given = previousOf(previous);
            // codingSizes returns the three estimates from one call, and each must equal what its
            // separate function gives.
            const CodingSizes sizes = codingSizes(given, frame);
            ASSERT_EQ(sizes.rle, rleSize(given, frame)) << "length " << n;
            ASSERT_EQ(sizes.delta1, delta1Size(given, frame)) << "length " << n;
            ASSERT_EQ(sizes.delta2, delta2Size(given, frame)) << "length " << n;
            for (const Coding& coding : kCodings) {
                // Each coding starts from a new store, as the coder of the one before has replaced
                // its contents with the frame.
                PreviousFrame store = previousOf(previous);
                const std::int32_t size = coding.estimate(store, frame);
                ASSERT_EQ(bytesOf(store), previous)
                    << coding.name << ": an estimate changed the previous frame";

                // The buffer has exactly the estimated size, so an estimate that is too small
                // can't be hidden by spare room.
                Bytes out(static_cast<std::size_t>(size));
                ASSERT_EQ(coding.coder(store, frame, out), size) << coding.name << " length " << n;
                ASSERT_EQ(bytesOf(store), frame) << coding.name;

                Bytes decoded(n, 0xEE);
                // Decoding needs the original previous frame, not the store, which already holds
                // the new frame. A result that converts to false means no fault.
                ASSERT_FALSE(decodePayload(coding.method, out, previous, decoded))
                    << coding.name << " length " << n;
                ASSERT_EQ(decoded, frame) << coding.name << " length " << n;

                // An empty frame has size 0, and size - 1 would then become an enormous vector
                // length.
                if (size > 0) {
                    // A buffer one byte short gets a whole-entry prefix and no more.
                    PreviousFrame again = previousOf(previous);
                    Bytes shortOut(static_cast<std::size_t>(size - 1));
                    const std::int32_t written = coding.coder(again, frame, shortOut);
                    ASSERT_LT(written, size) << coding.name;
                    ASSERT_TRUE(
                        std::equal(shortOut.begin(), shortOut.begin() + written, out.begin()))
                        << coding.name;
                }
            }
        }
    });
}

// The decoder takes any valid coding, so a coder that splits runs it need not
// split still round-trips: only a byte-for-byte comparison with the plain
// reference coder catches it.
void expectReferenceCoding(Method method, Bytes (*referenceCoder)(const Bytes&, const Bytes&)) {
    testing::onBothPaths([&] {
        const Coding& coding = kCodings[method];
        const auto& cases = propertyFrames();
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const auto& [frame, previous] = cases[c];
            PreviousFrame store = previousOf(previous);
            Bytes out(static_cast<std::size_t>(coding.estimate(store, frame)));
            // The coder finishes before resize starts. Raising a negative result to 0 leaves an
            // empty output that the comparison can report, where the bare cast would ask for a
            // gigantic vector.
            out.resize(static_cast<std::size_t>(std::max(0, coding.coder(store, frame, out))));
            ASSERT_TRUE(reference::sameBytes(out, referenceCoder(frame, previous)))
                << coding.name << ", frame " << c << " of " << frame.size() << " bytes";
        }
    });
}

TEST(ReferenceCoders, RleMatchesByteForByte) {
    // The reference RLE takes just the frame, so a lambda without captures drops the previous
    // frame and still converts to the plain function pointer expected here.
    expectReferenceCoding(kRle,
                          [](const Bytes& frame, const Bytes&) { return reference::rle(frame); });
}

TEST(ReferenceCoders, Delta1MatchesByteForByte) {
    expectReferenceCoding(kDelta1, reference::delta1);
}

TEST(ReferenceCoders, Delta2MatchesByteForByte) {
    expectReferenceCoding(kDelta2, reference::delta2);
}

}  // namespace
}  // namespace bmp2zqi
