// SPDX-License-Identifier: MIT
// Helpers shared by the tests: temporary folders, whole-file I/O and running
// a built program as a real process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bmp2zqi::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed on destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

Bytes operator+(Bytes a, const Bytes& b);

// A .zqi header, written out field by field (16-bit fields big-endian).
Bytes zqiHeader(std::uint16_t width, std::uint16_t height, std::uint8_t method, std::uint8_t fill,
                std::uint16_t size);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

struct Result {
    int status = -1;  // exit status, or -1 if the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::vector<std::string> lines() const;  // standard output split at line feeds
};

// Runs `program` with the whole argument list `args` (argv[0] included) in
// folder `cwd`. Standard output goes to `stdoutPath` when it is given (e.g.
// /dev/full), else it is captured; standard error is always captured.
// `inChild` runs in the new process just before the program starts, to set
// limits or close descriptors.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::filesystem::path& cwd, const std::string& stdoutPath = {},
           const std::string& stdinPath = "/dev/null", const std::function<void()>& inChild = {});

}  // namespace bmp2zqi::testing
