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

class PreparedFile;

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
    // The bytes already written and flushed by prepareFile, which only need
    // their name now; used when they still fit what the name has become.
    PreparedFile* prepared = nullptr;
    // When given, the folder is not flushed after the rename but named
    // here, for the caller to flush once for many files (syncFolder).
    std::string* folderToSync = nullptr;
};

// A file written and flushed to disk with no name yet: an unnamed file in
// its output's folder (O_TMPFILE). Writing and flushing are what take the
// time, and they can be done on any thread, many at once, while one thread
// names the files in their order. A program that stops before then leaves
// nothing behind, since the file has no name.
class PreparedFile {
  public:
    PreparedFile() = default;
    PreparedFile(PreparedFile&& other) noexcept;
    PreparedFile& operator=(PreparedFile&& other) noexcept;
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;
    ~PreparedFile();

  private:
    friend PreparedFile prepareFile(const std::string&, std::span<const std::uint8_t>,
                                    const WriteOptions&);
    friend Error writeFileAtomically(const std::string&, std::span<const std::uint8_t>,
                                     const WriteOptions&);
    int fd_ = -1;
    std::string folder_;  // "" or ending in /
    std::uint32_t mode_ = 0;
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

// The first half of writeFileAtomically, safe on any thread: `bytes` written
// and flushed for `name`, with the attribute that `options` asks for. Nothing
// (and writeFileAtomically then writes it all) where the file system has no
// unnamed files, where the name is no regular file or not to be replaced, or
// on any failure, which the whole write then meets and tells in its words.
PreparedFile prepareFile(const std::string& name, std::span<const std::uint8_t> bytes,
                         const WriteOptions& options);

// Flushes a folder, so that the renames into it last.
void syncFolder(const std::string& folder);

}  // namespace bmp2zqi
