// SPDX-License-Identifier: MIT
// zqi's run (runZqi, what its main calls) linked into the test and called in
// this process, with files for its streams: the option, usage and message
// cases cost microseconds instead of a process that loads libvips each. What
// only a process shows (signals, terminals, limits, the server) stays with
// testing::run.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace bmp2zqi::testing {

// `zqi ARGS...` run in folder `cwd` (the process's folder is put back
// after), standard input read from `stdinPath` and standard output written
// to `stdoutPath` when it is given, else captured as standard error is.
Result runZqiHere(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::string& stdoutPath = {}, const std::string& stdinPath = "/dev/null");

}  // namespace bmp2zqi::testing
