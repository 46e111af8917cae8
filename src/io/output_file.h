// SPDX-License-Identifier: MIT
// Process hygiene for the programs, and writing an output file so that a
// failed or interrupted run never leaves a half-written file in its place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace bmp2zqi {

// Which of the standard descriptors were closed when the program started.
struct ClosedDescriptors {
    bool in = false;
    bool out = false;
    bool err = false;
};

// Call first thing in main. Puts /dev/null on any of descriptors 0, 1 and 2
// that is closed, so that no file the program opens later becomes one of them
// (console text would then be written into it). The stand-in is opened the
// wrong way round (standard input write-only, the others read-only), so that
// using it fails with EBADF exactly as the closed descriptor did. Also
// ignores SIGXFSZ, so that a file-size limit makes a write fail with EFBIG
// instead of killing the program without a word. Installs the handlers that
// remove writeFileAtomically's temporary file on SIGINT, SIGTERM and SIGHUP
// (a library that embeds the writer leaves its host's handlers alone), and
// guards mapped input files (guardMappings).
ClosedDescriptors prepareProcess();

struct WriteOptions {
    // Without it an existing regular file is left alone and the write fails
    // with kExists and the system's "File exists".
    bool replace = true;
    // Refuse a terminal (-o /dev/tty, /dev/stdout on a terminal) with
    // kTerminalRefused, judged on the descriptor actually opened.
    bool refuseTerminal = false;
    // An extended attribute given to the file before it takes the name, so
    // that the file and what it says of itself appear together. Where the
    // file system keeps none (ENOTSUP), the file is written without it and
    // `attributeKept` says so.
    std::string_view attributeName;
    std::string_view attributeValue;
    bool* attributeKept = nullptr;
};

inline constexpr const char* kTerminalRefused = "will not write binary data to a terminal";
inline constexpr const char* kDanglingLinkRefused =
    "is a link to a file that does not exist; not writing through it";
inline constexpr const char* kLinkLoopRefused =
    "is a loop of links that leads to no file; not writing through it";

// Writes `bytes` to `name` through a temporary file in the same folder that is
// flushed to disk and renamed into place, so that `name` is either untouched
// or complete, even after a power cut. An existing file keeps its permission
// bits; a new one follows the umask. A link is followed (the file it names is
// replaced, the link stays); a link to nothing is refused, as cp refuses it,
// since it may lead anywhere. A device or FIFO is written as it is. The
// temporary file is removed on failure and, where the program called
// prepareProcess, on SIGINT, SIGTERM and SIGHUP, after which the signal ends
// the program as usual. Fails with kExists, kRefused (kTerminalRefused,
// kDanglingLinkRefused) or kSystem and the system's text. One write at a time
// per process.
Error writeFileAtomically(const std::string& name, std::span<const std::uint8_t> bytes,
                          const WriteOptions& options = {});

}  // namespace bmp2zqi
