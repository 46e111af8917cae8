// SPDX-License-Identifier: MIT
// Read-only views of regular files through a memory mapping. Mapping a file
// rather than reading it saves copying its bytes into fresh memory, which on
// a conversion that takes well under a millisecond is a large share of the
// work. Pipes, devices and files the system will not map are read instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace bmp2zqi {

// The size of the file open on `fd` when it is a regular file that reports a
// size (pseudo-files report 0 and are read like pipes), otherwise nothing.
std::optional<std::uint64_t> regularFileSize(int fd);

// Installs a SIGBUS handler that keeps a program alive when a file it has
// mapped is cut short by another process while it reads: the mapping's pages
// become zeros, the read goes on, and faulted() tells the program to report
// it. Other SIGBUS signals end the program as before. For programs, once at
// start-up; a library leaves its host's handlers alone.
void guardMappings();

// `length` bytes from `offset` of the file open on `fd`, mapped read-only with
// every page loaded up front. Empty when `length` is 0 or when the system
// refuses the mapping. At most a few mappings are guarded at once; one that
// finds the guard full is not made (the caller reads the file instead).
class Mapping {
  public:
    Mapping() = default;
    static Mapping map(int fd, std::uint64_t offset, std::size_t length);
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    ~Mapping();

    std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
    explicit operator bool() const { return data_ != nullptr; }
    // True when the file was cut short under the mapping (see guardMappings):
    // the bytes past its new end read as zeros.
    bool faulted() const;

  private:
    void release();

    void* base_ = nullptr;  // page-aligned start of the mapping
    std::size_t mapped_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    int slot_ = -1;  // in the guard's table
};

}  // namespace bmp2zqi
