// Digests of every step's output for the benchmark pictures, recorded before
// the hot loops were tuned: speed work must not change a single byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bmp2zqi.h"
#include "pictures.h"
#include "utils.h"
#include "zq1.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Golden {
    const char* picture;
    const char* step;
    unsigned long long digest;
};

const Golden kGolden[] = {
    {"photo", "grey", 0x47cc9ccd8e9880a0ull},
    {"photo", "ordered levels", 0xf13c4bd96c286ba8ull},
    {"photo", "ordered frame", 0x1ab048c57c1104b5ull},
    {"photo", "ordered rle", 0x8202b19c21d16d5cull},
    {"photo", "ordered delta1", 0x52a172e481ec52f4ull},
    {"photo", "ordered delta2", 0x900ad2ef35666421ull},
    {"photo", "ordered zqi", 0x4ff5995a80f34b78ull},  // method 2 size 9161
    {"photo", "diffuse levels", 0x9b18aa7c19c7be69ull},
    {"photo", "diffuse frame", 0x0c74ebf1e6f75604ull},
    {"photo", "diffuse rle", 0xc24886853524cc08ull},
    {"photo", "diffuse delta1", 0x76fe3d48d8f74960ull},
    {"photo", "diffuse delta2", 0xbd75ea4034de6f98ull},
    {"photo", "diffuse zqi", 0xb751d091f22aafd1ull},  // method 0 size 19200
    {"photo", "nodither levels", 0x61ab4d28a54fe80dull},
    {"photo", "nodither frame", 0xf018c1487b19fbf3ull},
    {"photo", "nodither rle", 0x5032b18c71f4feeeull},
    {"photo", "nodither delta1", 0x6a0a911f4f2a09e0ull},
    {"photo", "nodither delta2", 0x579ad32a9b521dedull},
    {"photo", "nodither zqi", 0x9f22be8139b0975bull},  // method 2 size 6271
    {"flat", "grey", 0x39ff0a16d1d71383ull},
    {"flat", "ordered levels", 0x81308f560cde2f83ull},
    {"flat", "ordered frame", 0xbf1e5bda0f66b703ull},
    {"flat", "ordered rle", 0xd5bb21acb6876e43ull},
    {"flat", "ordered delta1", 0x1e8c9ca8c9608cf3ull},
    {"flat", "ordered delta2", 0x59c3b420028eec43ull},
    {"flat", "ordered zqi", 0x0e495dbdc8fc2173ull},  // method 2 size 5100
    {"flat", "diffuse levels", 0xf07ef7956989e783ull},
    {"flat", "diffuse frame", 0xa4c9a5586b717783ull},
    {"flat", "diffuse rle", 0x1a96188b8d7d203dull},
    {"flat", "diffuse delta1", 0x962f1fec389fa109ull},
    {"flat", "diffuse delta2", 0x6813e6a8d2f1c8c3ull},
    {"flat", "diffuse zqi", 0xeca51c8d5d93bd44ull},  // method 3 size 152
    {"flat", "nodither levels", 0x0ca159b8c7efbf83ull},
    {"flat", "nodither frame", 0xd8dd0a4544ff0283ull},
    {"flat", "nodither rle", 0xa3e04b9812af46e4ull},
    {"flat", "nodither delta1", 0x962f1fec389fa109ull},
    {"flat", "nodither delta2", 0x6813e6a8d2f1c8c3ull},
    {"flat", "nodither zqi", 0x586646512911734full},  // method 3 size 152
    {"noise", "grey", 0x6a1c696d897afd4eull},
    {"noise", "ordered levels", 0x3f837ec78cafcc72ull},
    {"noise", "ordered frame", 0xb1e48531be1fe175ull},
    {"noise", "ordered rle", 0x3c2a72ef0890cbaaull},
    {"noise", "ordered delta1", 0x1df04b316069bc3eull},
    {"noise", "ordered delta2", 0x1f160fe50b15623full},
    {"noise", "ordered zqi", 0xead6851275846d8cull},  // method 0 size 19200
    {"noise", "diffuse levels", 0x385f8255f4782060ull},
    {"noise", "diffuse frame", 0xa86d5dace27c8c7aull},
    {"noise", "diffuse rle", 0x8fdbbd07675d3263ull},
    {"noise", "diffuse delta1", 0x23ea8a74a3748478ull},
    {"noise", "diffuse delta2", 0xed389c41252d262eull},
    {"noise", "diffuse zqi", 0xd4e9bbf517b6b220ull},  // method 0 size 19200
    {"noise", "nodither levels", 0xd929fb376e9f78b5ull},
    {"noise", "nodither frame", 0xdf11d50d5e430303ull},
    {"noise", "nodither rle", 0xa326ef46024054beull},
    {"noise", "nodither delta1", 0x777d6221ae36a1e8ull},
    {"noise", "nodither delta2", 0x73a67338027d03a1ull},
    {"noise", "nodither zqi", 0xa68bbd1de3db4e3eull},  // method 0 size 19200
};

unsigned long long fnv1a(const Bytes& bytes) {
    unsigned long long hash = 1469598103934665603ull;
    for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

std::map<std::string, unsigned long long> digests() {
    constexpr std::int32_t kWidth = 320, kHeight = 240;
    const std::pair<const char*, pictures::Pixels> pictureSet[] = {
        {"photo", pictures::photo(kWidth, kHeight)},
        {"flat", pictures::flat(kWidth, kHeight, 128)},
        {"noise", pictures::noise(kWidth, kHeight)}};
    using Dither = void (*)(std::span<std::uint8_t>, std::int32_t, std::int32_t);
    const std::pair<const char*, Dither> modes[] = {
        {"ordered", orderedDither}, {"diffuse", diffuseDither}, {"nodither", noDither}};
    using Estimate = std::int32_t (*)(std::span<const std::uint8_t>);
    using Coder = std::int32_t (*)(std::span<const std::uint8_t>, std::span<std::uint8_t>);
    const std::tuple<const char*, Estimate, Coder> coders[] = {{"rle", rleSize, codeRle},
                                                               {"delta1", delta1Size, codeDelta1},
                                                               {"delta2", delta2Size, codeDelta2}};

    std::FILE* console = std::fopen("/dev/null", "w");
    std::map<std::string, unsigned long long> result;
    for (const auto& [name, pixels] : pictureSet) {
        const std::string picture = name;
        Bytes grey(kWidth * kHeight);
        convert24To8(pixels, grey, kWidth, kHeight);
        result[picture + "/grey"] = fnv1a(grey);
        for (int m = 0; m < 3; ++m) {
            const std::string mode = modes[m].first;
            Bytes levels = grey;
            modes[m].second(levels, kWidth, kHeight);
            result[picture + "/" + mode + " levels"] = fnv1a(levels);
            Bytes frame(levels.size() / 4);
            packPixels(levels, frame, kWidth, kHeight);
            result[picture + "/" + mode + " frame"] = fnv1a(frame);
            const Bytes fake(frame.size(), mostCommonByte(frame));
            for (const auto& [coding, estimate, coder] : coders) {
                setPreviousFrame(fake);
                Bytes out(static_cast<std::size_t>(estimate(frame)));
                coder(frame, out);
                result[picture + "/" + mode + " " + coding] = fnv1a(out);
            }
            const Conversion conversion =
                convertPicture(pixels, kWidth, kHeight, static_cast<Dithering>(m), console);
            const Selection& chosen = conversion.selection;
            const Myzqiheader header =
                buildHeader(kWidth, kHeight, chosen.method, conversion.fill, chosen.size);
            Bytes file(sizeof header);
            std::memcpy(file.data(), &header, sizeof header);
            file.insert(file.end(), chosen.payload.begin(), chosen.payload.end());
            result[picture + "/" + mode + " zqi"] = fnv1a(file);
        }
    }
    std::fclose(console);
    return result;
}

TEST(Golden, EveryStepKeepsItsRecordedBytes) {
    const auto actual = digests();
    for (const Golden& golden : kGolden) {
        const std::string key = std::string(golden.picture) + "/" + golden.step;
        ASSERT_TRUE(actual.count(key)) << key;
        EXPECT_EQ(actual.at(key), golden.digest) << key;
    }
}

}  // namespace
}  // namespace bmp2zqi
