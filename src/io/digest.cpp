// SPDX-License-Identifier: MIT
#include "io/digest.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace bmp2zqi {
namespace {

std::string hex(const sha256_ctx& finished) {
    sha256_ctx context = finished;
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

}  // namespace

std::string digestOf(std::span<const std::uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    return hex(context);
}

std::string digestOfFile(const std::string& name, std::optional<std::uint64_t> size) {
    // Read plainly: the stream functions would ask the file's size first.
    const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    sha256_ctx context;
    sha256_init(&context);
    // Not cleared first: a re-run hashes every source and output, most of
    // them far smaller than the block.
    std::array<std::uint8_t, 1 << 16> block;  // NOLINT: filled by read
    bool whole = false;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        whole = got == 0;
        if (got <= 0) break;
        sha256_update(&context, static_cast<std::size_t>(got), block.data());
        total += static_cast<std::uint64_t>(got);
        // A regular file's read stops short of the block only at its end:
        // one that does so at the size the file was seen to have is the
        // whole file (one that grew meanwhile fills the block, or goes on).
        whole = size && total == *size && static_cast<std::size_t>(got) < block.size();
        if (whole) break;
    }
    ::close(file);
    return whole ? hex(context) : std::string();
}

}  // namespace bmp2zqi
