// SPDX-License-Identifier: MIT
#include "programs/zqi/made.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

// "zqi-made 1 source=HEX options=HEX output=HEX": a version of the record's
// own form first, so that a later zqi can read or ignore an older one.
constexpr std::string_view kRecordForm = "zqi-made 1";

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

// The record kept on `target`, or "" when there is none.
std::string recordOn(const std::string& target) {
    std::array<char, 512> value{};
    const ssize_t size = ::getxattr(target.c_str(), kMadeAttribute, value.data(), value.size());
    return size > 0 ? std::string(value.data(), static_cast<std::size_t>(size)) : std::string();
}

// The record up to the output's digest.
std::string recordStart(const std::string& source, const std::string& recipe) {
    std::string start(kRecordForm);
    start.append(" source=").append(source).append(" options=").append(recipe);
    return start.append(" output=");
}

}  // namespace

std::string digestOf(std::span<const std::uint8_t> bytes) {
    return sha256([bytes](const auto& update) { return update(bytes.data(), bytes.size()); });
}

std::string digestOfFile(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return {};
    std::string digest = sha256([file](const auto& update) {
        std::array<unsigned char, 1 << 16> block{};
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file);
            if (got > 0 && !update(block.data(), got)) return false;
            if (got < block.size()) return std::ferror(file) == 0;
        }
    });
    std::fclose(file);
    return digest;
}

std::string recipeOf(const Options& options) {
    std::string recipe = "zqi " ZQI_VERSION;
    const auto add = [&recipe](std::string_view key, const std::string& value) {
        recipe.append("\n").append(key).append(" ").append(value);
    };
    for (const OptionInfo& info : kOptionTable)
        add(info.name, showValues(info, info.get(options.encode)));
    add("scaling", std::to_string(static_cast<int>(options.scaling)));
    add("size", std::to_string(options.targetWidth) + "x" + std::to_string(options.targetHeight));
    add("max-pixels", std::to_string(options.maxSourcePixels));
    add("format", std::string(formatInfo(options.format).name));
    add("name", options.name);
    // Only when given, so that the grey outputs' records stay as they were.
    if (!options.palette.empty()) add("palette", options.palette);
    return digestOf(std::span(reinterpret_cast<const std::uint8_t*>(recipe.data()), recipe.size()));
}

std::string madeRecord(const std::string& source, const std::string& recipe,
                       std::span<const std::uint8_t> bytes) {
    return recordStart(source, recipe) + digestOf(bytes);
}

Freshness freshnessOf(const std::string& target, const std::string& source,
                      const std::string& recipe) {
    struct stat entry;
    if (::stat(target.c_str(), &entry) != 0) return Freshness::kMissing;
    const std::string record = recordOn(target);
    if (!record.starts_with(kRecordForm)) return Freshness::kUnrecorded;
    // The output's own digest last: a damaged output is made again.
    const std::string wanted = recordStart(source, recipe);
    if (source.empty() || !record.starts_with(wanted)) return Freshness::kStale;
    const std::string output = digestOfFile(target);
    return !output.empty() && record.substr(wanted.size()) == output ? Freshness::kCurrent
                                                                     : Freshness::kStale;
}

}  // namespace bmp2zqi
