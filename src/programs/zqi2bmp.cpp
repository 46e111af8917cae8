// SPDX-License-Identifier: MIT
#include "programs/zqi2bmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "codec.h"
#include "format/zqi_reader.h"
#include "io/bmp_file.h"
#include "io/console_text.h"
#include "io/output_file.h"

// The version is the CMake project's, the same that zqi prints.
#ifndef ZQI_VERSION
#error "ZQI_VERSION must be defined (CMake passes the project version)"
#endif

namespace bmp2zqi {
namespace {

constexpr std::string_view kUsage = "Usage: zqi2bmp INPUT.zqi [OUTPUT.bmp]\n";
constexpr std::string_view kHelp =
    "Decodes a .zqi picture into a 24-bit grey BMP.\n"
    "Without OUTPUT it writes INPUT with \".bmp\" appended, so the original\n"
    "picture is never replaced. \"-\" as INPUT reads standard input (OUTPUT is\n"
    "then required); \"-\" as OUTPUT writes the BMP to standard output.\n"
    "Options: -h, --help; -V, --version; \"--\" ends the options.\n";
constexpr std::string_view kVersion = "zqi2bmp " ZQI_VERSION "\n";

// `error`, said of the file it is about.
Error about(std::string name, Error error) {
    error.subject = std::move(name);
    return error;
}

// What the system said of the last call, as an error.
Error systemError() {
    return {.kind = Error::Kind::kSystem, .message = std::strerror(errno), .system = errno};
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads at most kMaxZqiBytes + 1 bytes, enough to tell an oversized file.
Result<std::vector<std::uint8_t>> readInput(std::FILE* in) {
    std::vector<std::uint8_t> bytes(kMaxZqiBytes + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
    if (got < bytes.size() && std::ferror(in)) return systemError();
    if (got > kMaxZqiBytes) {
        return Error{Error::Kind::kBadFile, "file is longer than any .zqi file (" +
                                                std::to_string(kMaxZqiBytes) + " bytes)"};
    }
    bytes.resize(got);
    return bytes;
}

// Converts one file; an error names the file it is about as its subject.
Error convertFile(const std::string& input, std::string output, std::FILE* in, std::FILE* out) {
    std::unique_ptr<std::FILE, FileCloser> file;
    if (input != "-") {
        file.reset(std::fopen(input.c_str(), "rb"));
        struct stat status;
        if (file && ::fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
            file.reset();
            errno = EISDIR;
        }
        if (!file) return about(input, systemError());
        in = file.get();
    }
    const std::string inputName = input == "-" ? "standard input" : input;
    const Result<std::vector<std::uint8_t>> bytes = readInput(in);
    if (!bytes) return about(inputName, bytes.error());
    ZqiImage image;
    if (const Error fault = readZqi(*bytes, image)) return about(inputName, fault);
    if (image.width == 0 || image.height == 0)
        return about(inputName, {Error::Kind::kBadFile, std::string(kNoPixels)});
    const std::vector<std::uint8_t> bmp = zqiToBmp(image.width, image.height, image.frame);
    if (output.empty()) output = input + ".bmp";
    if (output == "-") {
        if (std::fwrite(bmp.data(), 1, bmp.size(), out) != bmp.size() || std::fflush(out) != 0)
            return about("standard output", systemError());
        return {};
    }
    if (const Error written = writeFileAtomically(output, bmp)) return about(output, written);
    return {};
}

}  // namespace

int runZqi2bmp(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err) {
    std::vector<std::string> names;
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fprintf(out, "%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(),
                         static_cast<int>(kHelp.size()), kHelp.data());
            return std::fflush(out) == 0 ? 0 : 1;
        } else if (options && (arg == "-V" || arg == "--version")) {
            std::fwrite(kVersion.data(), 1, kVersion.size(), out);
            return std::fflush(out) == 0 ? 0 : 1;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(err, "zqi2bmp: unknown option %s\n%.*s", printableName(arg).c_str(),
                         static_cast<int>(kUsage.size()), kUsage.data());
            return 2;
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty() || names.size() > 2 || (names[0] == "-" && names.size() < 2)) {
        std::fprintf(err, "%s%.*s",
                     names.size() == 1 ? "zqi2bmp: reading standard input needs an OUTPUT\n" : "",
                     static_cast<int>(kUsage.size()), kUsage.data());
        return 2;
    }
    Error failure;
    // Ready before the conversion: the out-of-memory report must not allocate.
    const std::string inputShown = names[0] == "-" ? "standard input" : printableName(names[0]);
    try {
        failure = convertFile(names[0], names.size() > 1 ? names[1] : "", in, out);
    } catch (const std::bad_alloc&) {
        // Nothing is written before the last allocation, so there is nothing to remove; the
        // report itself must not allocate.
        std::fprintf(err, "zqi2bmp: %s: out of memory\n", inputShown.c_str());
        return 1;
    }
    if (!failure) return 0;
    std::fprintf(err, "zqi2bmp: %s: %s\n", printableName(failure.subject).c_str(),
                 failure.message.c_str());
    return 1;
}

}  // namespace bmp2zqi
