// SPDX-License-Identifier: MIT
// The encoder keeps no state between runs: every run codes against a
// previous frame of its own, so runs on many threads, or interleaved on one,
// give the bytes of a lone run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "format/zqi_writer.h"
#include "pictures.h"
#include "programs/bmp2zqi.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Job {
    std::string name;
    pictures::Pixels pixels;  // BMP order for the converter, taken as RGB by encode()
    std::int32_t width, height;
    Dithering mode;
    DitherMethod method;
};

// Pictures whose fill bytes and frame lengths all differ, so that a run
// coding against another run's previous frame would give other bytes.
std::vector<Job> jobs() {
    std::vector<Job> all;
    const Dithering modes[] = {kOrdered, kDiffuse, kNoDither};
    const DitherMethod methods[] = {DitherMethod::kOrdered, DitherMethod::kDiffuse,
                                    DitherMethod::kNone, DitherMethod::kFloydSteinberg};
    for (int m = 0; m < 4; ++m) {
        const std::int32_t w = 64 + 16 * m, h = 40 + 8 * m;
        const auto seed = static_cast<std::uint32_t>(m + 1);
        const std::pair<const char*, pictures::Pixels> sources[] = {
            {"photo", pictures::photo(w, h, seed)},
            {"flat", pictures::flat(w, h, static_cast<std::uint8_t>(30 + 60 * m))},
            {"noise", pictures::noise(w, h, seed)}};
        for (const auto& [name, pixels] : sources) {
            all.push_back({std::string(name) + "-" + std::to_string(m), pixels, w, h, modes[m % 3],
                           methods[m]});
        }
    }
    return all;
}

Bytes encoded(const Job& job) {
    const Encoded result = encode({job.pixels, job.width, job.height}, {.dither = job.method});
    return result.error ? Bytes() : result.file;
}

Bytes converted(const Job& job, std::FILE* console) {
    const Conversion conversion =
        convertPicture(job.pixels, job.width, job.height, job.mode, console);
    const Selection& chosen = conversion.selection;
    return zqiFile(buildHeader(job.width, job.height, chosen.method, conversion.fill, chosen.size),
                   chosen.payload);
}

TEST(EncoderThreads, EightThreadsEachGetTheBytesOfALoneRun) {
    const std::vector<Job> all = jobs();
    std::FILE* console = std::fopen("/dev/null", "w");
    ASSERT_NE(console, nullptr);
    std::vector<Bytes> loneEncoded, loneConverted;
    for (const Job& job : all) {
        loneEncoded.push_back(encoded(job));
        loneConverted.push_back(converted(job, console));
        ASSERT_FALSE(loneEncoded.back().empty()) << job.name;
    }
    std::fclose(console);

    constexpr int kThreads = 8, kRounds = 20;
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::FILE* out = std::fopen("/dev/null", "w");
            // Each thread takes the jobs in its own order, both ways in turn.
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < all.size(); ++k) {
                    const std::size_t i =
                        (k * 5 + static_cast<std::size_t>(t + round)) % all.size();
                    if ((k + static_cast<std::size_t>(t)) % 2 == 0) {
                        if (encoded(all[i]) != loneEncoded[i]) wrong[t].push_back(all[i].name);
                    } else if (out && converted(all[i], out) != loneConverted[i]) {
                        wrong[t].push_back(all[i].name + " (converter)");
                    }
                }
            }
            if (out) std::fclose(out);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(wrong[t].empty()) << "thread " << t << " differs first on " << wrong[t][0];
    }
}

// Frames of two runs, each coded against its run's frame before, as an
// animation is: the first against a fake previous frame of its fill byte.
struct Stream {
    std::vector<Bytes> frames;
};

Stream stream(std::uint8_t seed, std::size_t length) {
    Stream s;
    Bytes frame(length, static_cast<std::uint8_t>(seed * 0x55));
    for (int f = 0; f < 4; ++f) {
        for (std::size_t i = static_cast<std::size_t>(f); i < length; i += 7u + seed)
            frame[i] = static_cast<std::uint8_t>(frame[i] + seed + f);
        s.frames.push_back(frame);
    }
    return s;
}

TEST(EncoderThreads, TwoRunsInterleavedOnOneThreadKeepTheirOwnPreviousFrame) {
    const Stream streams[2] = {stream(1, 700), stream(2, 1100)};
    // Each run alone.
    std::vector<Bytes> lone[2];
    for (int s = 0; s < 2; ++s) {
        PreviousFrame previous;
        setPreviousFrame(previous,
                         Bytes(streams[s].frames[0].size(), mostCommonByte(streams[s].frames[0])));
        for (const Bytes& frame : streams[s].frames) {
            const Choice choice = chooseMethod(previous, frame);
            Bytes out(static_cast<std::size_t>(choice.size));
            EXPECT_FALSE(codeFrame(previous, choice.method, frame, out));
            lone[s].push_back(out);
        }
    }
    // Both at once, step by step: each run's choice is made, then the other
    // run codes a frame, then the first codes with the choice made before.
    PreviousFrame previous[2];
    for (int s = 0; s < 2; ++s) {
        const Bytes& first = streams[s].frames[0];
        setPreviousFrame(previous[s], Bytes(first.size(), mostCommonByte(first)));
    }
    for (std::size_t f = 0; f < 4; ++f) {
        const Choice a = chooseMethod(previous[0], streams[0].frames[f]);
        const Choice b = chooseMethod(previous[1], streams[1].frames[f]);
        Bytes outB(static_cast<std::size_t>(b.size)), outA(static_cast<std::size_t>(a.size));
        EXPECT_FALSE(codeFrame(previous[1], b.method, streams[1].frames[f], outB));
        EXPECT_FALSE(codeFrame(previous[0], a.method, streams[0].frames[f], outA));
        EXPECT_EQ(outA, lone[0][f]) << "first run, frame " << f;
        EXPECT_EQ(outB, lone[1][f]) << "second run, frame " << f;
    }
    // A mix-up would show: the first run's second frame coded against the
    // other run's frame gives other bytes.
    PreviousFrame mixedUp;
    setPreviousFrame(mixedUp, streams[1].frames[0]);
    const Choice choice = chooseMethod(mixedUp, streams[0].frames[1]);
    Bytes out(static_cast<std::size_t>(choice.size));
    EXPECT_FALSE(codeFrame(mixedUp, choice.method, streams[0].frames[1], out));
    EXPECT_NE(out, lone[0][1]);
}

}  // namespace
}  // namespace bmp2zqi
