// SPDX-License-Identifier: MIT
// zqi encode over many files, several at once (-j): pictures are converted
// on worker threads, while their outputs are written and their lines told on
// the run's thread in the files' order, so that what a run leaves and says
// is what the same run one file at a time leaves and says.
#pragma once

#include <span>
#include <string>

#include "programs/zqi/commands.h"

namespace bmp2zqi {

// The processors this process may run on.
int processorCount();

// Encodes `files` with at most `jobs` pictures being converted at once, and
// steps the run's console after each file; true when every file was done.
bool encodeFiles(Run& run, std::span<const std::string> files, int jobs);

}  // namespace bmp2zqi
