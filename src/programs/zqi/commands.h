// SPDX-License-Identifier: MIT
// zqi's commands, one file at a time: encode, decode, info and show.
#pragma once

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "programs/zqi/console.h"
#include "programs/zqi/options.h"

namespace bmp2zqi {

struct Run {
    const Options& options;
    std::FILE* in;
    std::FILE* out;
    Console console;
    // Outputs of this run, so that two inputs never share one.
    std::set<std::filesystem::path> written;
};

// Handles one file by the run's command; reports a failure itself. info
// --json adds the file's description to `described` instead of printing it.
bool handle(Run& run, const std::string& name, nlohmann::ordered_json& described);

// zqi chart: writes the calibration chart, or with --levels-from prints the
// levels that the picks stand for; reports a failure itself.
bool chart(Run& run);

// One picture's output, made in memory as encode would write it to `target`
// (serve's answers): `name` is a regular file, or "-" for `in`. A failure is
// told on `err` as encode tells it.
bool makeOutputBytes(const Options& options, const std::string& name, const std::string& target,
                     std::FILE* in, std::FILE* err, std::vector<std::uint8_t>& bytes);

}  // namespace bmp2zqi
