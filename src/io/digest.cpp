// SPDX-License-Identifier: MIT
#include "io/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

namespace bmp2zqi {
namespace {

struct DigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex(const unsigned char* digest, unsigned length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Hashes what `feed` hands it, one block at a time; "" on failure.
template <typename Feed>
std::string sha256(Feed feed) {
    const std::unique_ptr<EVP_MD_CTX, DigestContext> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    const auto update = [&context](const void* data, std::size_t size) {
        return EVP_DigestUpdate(context.get(), data, size) == 1;
    };
    if (!feed(update)) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    return hex(digest.data(), length);
}

}  // namespace

Error digestsReady() { return {}; }

std::string digestOf(std::span<const std::uint8_t> bytes) {
    return sha256([bytes](const auto& update) { return update(bytes.data(), bytes.size()); });
}

std::string digestOfFile(const std::string& name) {
    // Read plainly: the stream functions would ask the file's size first.
    const int file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    std::string digest = sha256([file](const auto& update) {
        std::array<unsigned char, 1 << 16> block{};
        for (;;) {
            const ssize_t got = ::read(file, block.data(), block.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return got == 0;
            if (!update(block.data(), static_cast<std::size_t>(got))) return false;
        }
    });
    ::close(file);
    return digest;
}

}  // namespace bmp2zqi
