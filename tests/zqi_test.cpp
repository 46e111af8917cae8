// SPDX-License-Identifier: MIT
// The .zqi reader: its verdict over thousands of generated files, good and
// damaged, is the recorded one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#define ZQI_IMPLEMENTATION
#include "zqi.h"
#include "zqi_cases.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kGeneratedFiles = 6000;

// "ok" and the frame's digest, or the fault's name and byte offset.
std::string verdict(const Bytes& file) {
    static const char* const kNames[] = {"ok",     "short", "magic", "tag",     "method",    "size",
                                         "pixels", "count", "cut",   "overrun", "uncovered", "raw"};
    Bytes frame(ZQI_MAX_PIXELS / 4);
    zqi_info info;
    std::size_t at = 0;
    const int code = zqi_decode(file.data(), file.size(), &info, frame.data(), frame.size(), &at);
    char line[64];
    if (code == ZQI_OK) {
        frame.resize(info.frame_size);
        std::snprintf(line, sizeof line, "ok %08x", testing::fnv1a(frame));
    } else {
        std::snprintf(line, sizeof line, "%s %zu", -code < 12 ? kNames[-code] : "?", at);
    }
    return line;
}

TEST(ZqiReader, VerdictsOverGeneratedFilesAreTheRecordedOnes) {
    std::vector<std::string> verdicts;
    for (std::uint32_t i = 0; i < kGeneratedFiles; ++i) {
        verdicts.push_back(verdict(testing::generatedZqi(i)));
    }
    if (const char* out = std::getenv("ZQI_RECORD_VERDICTS")) {
        std::ofstream record(out);
        for (const auto& line : verdicts) record << line << '\n';
    }
    std::ifstream table(ZQI_VERDICTS);
    std::size_t mismatches = 0;
    std::string line;
    for (std::uint32_t i = 0; i < kGeneratedFiles; ++i) {
        ASSERT_TRUE(std::getline(table, line)) << "table ends at file " << i;
        if (line != verdicts[i] && ++mismatches <= 20) {
            ADD_FAILURE() << "file " << i << ": recorded \"" << line << "\", now \"" << verdicts[i]
                          << "\"";
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace bmp2zqi
