// SPDX-License-Identifier: MIT
#include "programs/zqi/made.h"

#include <sys/xattr.h>

#include <array>
#include <cerrno>

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

// "zqi-made 1 source=HEX options=HEX output=HEX": a version of the record's
// own form first, so that a later zqi can read or ignore an older one.
constexpr std::string_view kRecordForm = "zqi-made 1";

// The record kept on `target` ("" when there is none); false when there is
// no `target`. One call: a re-run asks this of every output.
bool recordOn(const std::string& target, std::string& record) {
    std::array<char, 512> value{};
    const ssize_t size = ::getxattr(target.c_str(), kMadeAttribute, value.data(), value.size());
    if (size > 0) record.assign(value.data(), static_cast<std::size_t>(size));
    // No such attribute, none on this file system, or one too long for a record.
    return size >= 0 || errno == ENODATA || errno == ENOTSUP || errno == ERANGE;
}

// The record up to the output's digest.
std::string recordStart(const std::string& source, const std::string& recipe) {
    std::string start(kRecordForm);
    start.append(" source=").append(source).append(" options=").append(recipe);
    return start.append(" output=");
}

}  // namespace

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
                      const std::string& recipe, std::optional<std::uint64_t> size) {
    std::string record;
    if (!recordOn(target, record)) return Freshness::kMissing;
    if (!record.starts_with(kRecordForm)) return Freshness::kUnrecorded;
    // The output's own digest last: a damaged output is made again.
    const std::string wanted = recordStart(source, recipe);
    if (source.empty() || !record.starts_with(wanted)) return Freshness::kStale;
    const std::string output = digestOfFile(target, size);
    return !output.empty() && record.substr(wanted.size()) == output ? Freshness::kCurrent
                                                                     : Freshness::kStale;
}

}  // namespace bmp2zqi
