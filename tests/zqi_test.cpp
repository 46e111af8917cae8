// SPDX-License-Identifier: MIT
// The .zqi reader: its verdict over thousands of generated files, good and
// damaged, is the recorded one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "zq1.h"
#include "zqi_cases.h"

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kGeneratedFiles = 6000;

// "ok" and the frame's digest, or the fault's name and byte offset.
std::string verdict(const Bytes& file) {
    ZqiImage image;
    std::string error;
    char line[64];
    if (readZqi(file, image, error)) {
        std::snprintf(line, sizeof line, "ok %08x", testing::fnv1a(image.frame));
        return line;
    }
    static const struct {
        const char* text;
        const char* name;
    } kFaults[] = {{"shorter than the 20-byte header", "short"},
                   {"is not \"zqim\"", "magic"},
                   {"is not \"zqd1\"", "tag"},
                   {"is not 0 to 3", "method"},
                   {"does not match the", "size"},
                   {"above the limit", "pixels"},
                   {"never occurs", "count"},
                   {"cut off", "cut"},
                   {"overruns", "overrun"},
                   {"payload ends after", "uncovered"},
                   {"raw payload", "raw"}};
    const char* name = "?";
    for (const auto& fault : kFaults) {
        if (error.find(fault.text) != std::string::npos) name = fault.name;
    }
    unsigned long offset = file.size();
    if (error.rfind("offset ", 0) == 0) offset = std::strtoul(error.c_str() + 7, nullptr, 10);
    std::snprintf(line, sizeof line, "%s %lu", name, offset);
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
