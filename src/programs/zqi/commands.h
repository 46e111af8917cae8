// SPDX-License-Identifier: MIT
// zqi's commands, one file at a time: encode, decode, info and show.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/output_file.h"
#include "programs/zqi/console.h"
#include "programs/zqi/files.h"
#include "programs/zqi/options.h"

namespace bmp2zqi {

struct Run {
    const Options& options;
    std::FILE* in;
    std::FILE* out;
    Console console;
    // Outputs of this run, so that two inputs never share one.
    std::set<std::filesystem::path> written;
    // The input, read beforehand when it is no regular file (encode -j).
    Input* stream = nullptr;
    // encode --results: a line per input, in the files' order.
    std::FILE* results = nullptr;
    // The digest of the options that shape an output (made.h).
    std::string recipe;
    // The outputs' folders as given and made canonical, each once a run.
    std::unordered_map<std::string, std::filesystem::path> folders;
    // When given, the folders that outputs were renamed into, to be flushed
    // once for many files rather than after each.
    std::set<std::string>* foldersToSync = nullptr;
};

// Handles one file by the run's command; tells a failure on the run's
// console and returns false. info
// --json adds the file's description to `described` instead of printing it.
bool handle(Run& run, const std::string& name, nlohmann::ordered_json& described);

// zqi chart: writes the calibration chart, or with --levels-from prints the
// levels that the picks stand for; tells a failure and returns false.
bool chart(Run& run);

// One picture's output, made in memory as encode would write it to `target`
// (serve's answers): `name` is a regular file, or "-" for `in`. Its failure
// is encode's, about the picture's shown name.
Result<std::vector<std::uint8_t>> makeOutputBytes(const Options& options, const std::string& name,
                                                  const std::string& target, std::FILE* in);

// encode of one file in three steps, so that files can be converted beside
// each other while their outputs are written and told in the files' order:
// prepareEncode and finishEncode on the run's thread, in the files' order;
// makeEncode on any thread, touching nothing of the run but its options.
struct EncodeJob {
    std::string name;
    const Picture* picture = nullptr;  // one that zqi makes itself (the chart), not read
    std::string target;                // the output's name
    std::filesystem::path where;       // the output, as the run's list of outputs holds it
    struct stat before {};             // the source when prepared, a regular file unless streamed
    Input stream;                      // the input when it is no regular file, read in order
    bool streamed = false;
    std::vector<std::string> lines;  // what converting it said, told when it is finished
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string detail;         // the coding, for a .zqi
    Error failure;              // why it failed while converted, or was left alone
    std::string source;         // the digest of the source's bytes, "" when unknown
    bool current = false;       // --update: the output is up to date, left alone
    bool replaceStale = false;  // --update: the output is made again in place
    std::chrono::steady_clock::duration spent{};  // for --results
    PreparedFile prepared;  // the output written by makeEncode, named by finishEncode
    // What the batch found of the output when it checked the run's outputs
    // (batch.cpp), so that it is not looked up again: whether it is a link,
    // and its size when it is a regular file.
    bool targetLooked = false;
    bool targetLink = false;
    std::optional<std::uint64_t> targetSize;
};
// Where encode writes the output of `name`.
std::string encodeTarget(const Options& options, const std::string& name);
void prepareEncode(Run& run, EncodeJob& job);
void makeEncode(const Run& run, EncodeJob& job);
// Writes the output and says the file's lines; false when the file failed.
bool finishEncode(Run& run, EncodeJob& job);

}  // namespace bmp2zqi
