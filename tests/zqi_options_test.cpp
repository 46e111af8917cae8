// SPDX-License-Identifier: MIT
// zqi's options as declared (the front door's table and zqi's own, serve's
// included) against what the man page tells users, and against cases
// written out here rather than read from the declarations.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "programs/zqi/options.h"

namespace bmp2zqi {
namespace {

// Each entry of the man page: the line after .TP, which names the option,
// and its text up to the next request, lines joined by spaces.
struct ManEntry {
    std::string head;
    std::string text;
};

std::vector<ManEntry> manEntries() {
    std::ifstream file(ZQI_MAN_PAGE);
    EXPECT_TRUE(file) << ZQI_MAN_PAGE;
    std::vector<ManEntry> entries;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        if (line == ".TP") {
            entries.emplace_back();
            inside = true;
            continue;
        }
        if (line.starts_with(".SS") || line.starts_with(".SH") || line == ".PP") inside = false;
        if (!inside) continue;
        if (entries.back().head.empty()) {
            entries.back().head = line + " ";
        } else {
            entries.back().text += line + " ";
        }
    }
    return entries;
}

// As the man page writes it: every minus escaped.
std::string manText(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Every option of zqi whose value is a number or greys is described in the
// man page with the range and the default it is declared with (a default
// that --help shows as a number).
TEST(ZqiOptions, TheManPageGivesEachDeclaredRangeAndDefault) {
    const std::vector<ManEntry> entries = manEntries();
    std::set<const OptionInfo*> seen;
    for (const Flag& flag : zqiFlags()) {
        const OptionInfo& info = *flag.info;
        if (!seen.insert(&info).second) continue;
        if (info.kind != OptionKind::kNumber && info.kind != OptionKind::kGreys) continue;
        const std::string name = manText("--" + std::string(info.name));
        std::vector<const std::string*> mine;
        for (const ManEntry& entry : entries) {
            if (entry.head.find(name + " ") != std::string::npos ||
                entry.head.find(name + "\"") != std::string::npos)
                mine.push_back(&entry.text);
        }
        // "--jobs" is encode's and serve's: one of its entries holds each.
        ASSERT_FALSE(mine.empty()) << name << " has no entry in the man page";
        const auto said = [&mine](const std::string& text) {
            for (const std::string* entry : mine)
                if (entry->find(text) != std::string::npos) return true;
            return false;
        };
        if (std::string(info.help).find("{default}") != std::string::npos) {
            const std::string value = manText(defaultText(flag));
            EXPECT_TRUE(said("efault " + value)) << name << ": default " << value;
        }
        if (info.kind == OptionKind::kNumber) {
            const std::string range = manText(showNumber(info.min, info.scale)) + " to " +
                                      manText(showNumber(info.max, info.scale));
            EXPECT_TRUE(said(range)) << name << ": range " << range;
        }
    }
}

// Which options a request to zqi serve may set, written out: those that
// shape the output, and none of the server's own.
TEST(ZqiOptions, ARequestMaySetWhatShapesTheOutputAndNothingOfTheServers) {
    const std::set<std::string_view> byRequest = {
        "dither",     "strength", "linear",  "no-linear", "normalize", "gamma",
        "contrast",   "sharpen",  "viewing", "fill",      "fit",       "pad",
        "background", "levels",   "format",  "name",      "palette"};
    const std::set<std::string_view> never = {"max-megapixels", "panel", "quiet", "help",
                                              "version",        "root",  "token", "port",
                                              "output",         "force", "jobs"};
    std::set<std::string_view> found;
    for (const Flag& flag : zqiFlags()) {
        if (flag.byRequest) found.insert(flag.info->name);
        EXPECT_FALSE(flag.byRequest && never.contains(flag.info->name)) << flag.info->name;
        EXPECT_FALSE(flag.byRequest && (flag.commands & kServes) == 0) << flag.info->name;
    }
    EXPECT_EQ(found, byRequest);
}

}  // namespace
}  // namespace bmp2zqi
