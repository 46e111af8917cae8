// SPDX-License-Identifier: MIT
#include "zqi_in_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "io/output_file.h"
#include "programs/zqi_cli.h"

namespace bmp2zqi::testing {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string contents(std::FILE* file) {
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

}  // namespace

Result runZqiHere(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::string& stdoutPath, const std::string& stdinPath) {
    // As the program's main does, once: SIGXFSZ ignored, cleanup handlers.
    static const bool prepared = (prepareProcess(), true);
    (void)prepared;
    std::vector<std::string> argv = {"zqi"};
    argv.insert(argv.end(), args.begin(), args.end());
    File in(std::fopen(stdinPath.c_str(), "rb"), std::fclose);
    File out(stdoutPath.empty() ? std::tmpfile() : std::fopen(stdoutPath.c_str(), "wb"),
             std::fclose);
    File err(std::tmpfile(), std::fclose);
    Result result;
    if (!in || !out || !err) {
        ADD_FAILURE() << "cannot open the streams for zqi " << args.front();
        return result;
    }
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    result.status = runZqi(argv, in.get(), out.get(), err.get());
    std::filesystem::current_path(before);
    if (stdoutPath.empty()) result.out = contents(out.get());
    result.err = contents(err.get());
    return result;
}

}  // namespace bmp2zqi::testing
