// SPDX-License-Identifier: MIT
#include "programs/zqi/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace bmp2zqi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What the system said when it refused, errno read at once.
Error systemError(int code) {
    return {Error::Kind::kSystem, std::strerror(code), {}, code};
}

// The blocks of a file up to one byte past `limit`.
std::vector<Bytes> readBlocks(std::FILE* file, std::size_t limit, Input& input) {
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<Bytes> blocks;
    std::size_t total = 0;
    for (;;) {
        Bytes block(std::min(kBlock, limit + 1 - total));
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        block.resize(got);
        total += got;
        if (got > 0) blocks.push_back(std::move(block));
        if (total > limit) {
            input.tooLong = true;
            break;
        }
        if (got == 0 || std::feof(file) || std::ferror(file)) {
            if (std::ferror(file)) input.error = systemError(errno);
            break;
        }
    }
    return blocks;
}

}  // namespace

// Reads in blocks kept apart until the end, so that endless input costs the
// limit and no more: nothing is ever allocated past it, and no growing
// buffer holds an old copy beside a new one.
Input readInput(const std::string& name, std::FILE* in, std::size_t limit) {
    Input input;
    std::FILE* file = name == "-" ? in : std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        input.error = systemError(errno);
        return input;
    }
    std::vector<Bytes> blocks = readBlocks(file, limit, input);
    if (file != in) std::fclose(file);
    if (input.error) return input;
    if (input.tooLong) {
        // Only the start is of use, to tell what the file is.
        if (!blocks.empty()) input.bytes = std::move(blocks.front());
        return input;
    }
    std::size_t total = 0;
    for (const Bytes& block : blocks) total += block.size();
    input.bytes.reserve(total);
    for (Bytes& block : blocks) {
        input.bytes.insert(input.bytes.end(), block.begin(), block.end());
        Bytes().swap(block);
    }
    return input;
}

Error readNameList(const std::string& list, char end, std::FILE* in,
                   std::vector<std::string>& names) {
    std::FILE* file = list == "-" ? in : std::fopen(list.c_str(), "rb");
    if (file == nullptr) return systemError(errno);
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t got; (got = ::getdelim(&line, &capacity, end, file)) > 0;) {
        std::string name(line, static_cast<std::size_t>(got));
        if (name.back() == end) name.pop_back();
        // A listed name is a file's: a file named "-" is not standard input
        // (nor is its output standard output).
        if (name == "-") name = "./-";
        if (!name.empty()) names.push_back(std::move(name));
    }
    std::free(line);
    const Error failed = std::ferror(file) != 0 ? systemError(errno) : Error{};
    if (file != in) std::fclose(file);
    return failed;
}

// A .zqi file's picture gets the extension appended (photo.zqi.png), since
// photo.png is most likely the picture the .zqi was made from.
std::string outputName(const Options& options, const std::string& input,
                       std::string_view extension) {
    namespace fs = std::filesystem;
    if (!options.output.empty()) return options.output;
    if (input == "-") return "-";
    fs::path name = fs::path(input).filename();
    if (options.command == Command::kDecode) {
        name += extension;
    } else {
        name.replace_extension(extension);
    }
    if (!options.directory.empty()) return (fs::path(options.directory) / name).string();
    return (fs::path(input).parent_path() / name).string();
}

}  // namespace bmp2zqi
