// SPDX-License-Identifier: MIT
// zqi's picture functions: the first call loads the picture module
// (modules.h), and each calls the module's own. Commands that read no
// pictures (info, decode, --help) never load libvips, and small plain PNGs
// are read by libpng alone (small_png.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/module_loader.h"
#include "io/modules.h"
#include "io/picture_io.h"
#include "io/small_png.h"

namespace bmp2zqi {
namespace {

template <typename Table>
struct Module {
    const Table* functions = nullptr;
    Error failure;
};

template <typename Table>
Module<Table> openModule(const char* file, const char* entry, const char* what) {
    std::string reason;
    const auto* table = static_cast<const Table*>(loadModule(file, entry, reason));
    if (table != nullptr) return {table, {}};
    return {nullptr,
            {Error::Kind::kSystem, "cannot load the " + std::string(what) + " module: " + reason}};
}

// The threads asked for (setPictureThreads) before the picture module was
// loaded: asking alone loads no libvips.
std::mutex threadsGate;
int pendingThreads = -1;
bool picturesLoaded = false;

const Module<PictureFunctions>& pictures() {
    static const Module<PictureFunctions> opened = [] {
        auto module =
            openModule<PictureFunctions>(kPictureModuleFile, kPictureModuleEntry, "picture");
        const std::lock_guard hold(threadsGate);
        if (module.functions != nullptr && pendingThreads >= 0)
            module.functions->setPictureThreads(pendingThreads);
        picturesLoaded = true;
        return module;
    }();
    return opened;
}

// The module's `call`, or what `failed` makes of the reason it did not load.
template <typename Table, typename Call, typename Failed>
auto through(const Module<Table>& loaded, Call call, Failed failed) {
    return loaded.functions != nullptr ? call(*loaded.functions) : failed(loaded.failure);
}

// Up to `size` bytes; fewer at the file's end.
std::size_t readUpTo(int file, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(file, into + got, size - got);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

// The whole file when it starts as a PNG and is no larger than libpng alone
// reads; nothing otherwise (libvips then reads it as it goes).
std::vector<std::uint8_t> smallPngBytes(const std::string& path) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    std::vector<std::uint8_t> bytes(sizeof kSignature);
    struct stat status {};
    if (readUpTo(file, bytes.data(), bytes.size()) == bytes.size() &&
        std::equal(bytes.begin(), bytes.end(), kSignature) && ::fstat(file, &status) == 0 &&
        status.st_size <= static_cast<off_t>(kSmallPngBytes)) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        bytes.resize(sizeof kSignature + readUpTo(file, bytes.data() + sizeof kSignature,
                                                  bytes.size() - sizeof kSignature));
    } else {
        bytes.clear();
    }
    ::close(file);
    return bytes;
}

}  // namespace

Error startPictureLibrary(const char* programName) {
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.startPictureLibrary(programName); },
        [](const Error& failure) { return failure; });
}

void setPictureThreads(int threads) {
    const std::lock_guard hold(threadsGate);
    pendingThreads = threads;
    if (picturesLoaded && pictures().functions != nullptr)
        pictures().functions->setPictureThreads(threads);
}

FileFormat recogniseFormat(std::span<const std::uint8_t> head) {
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.recogniseFormat(head); },
        [](const Error&) { return FileFormat::kUnknown; });
}

LoadedPicture loadPicture(std::span<const std::uint8_t> file, const LoadOptions& options) {
    if (std::optional<LoadedPicture> small = readSmallPng(file, options)) return std::move(*small);
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.loadPicture(file, options); },
        [](const Error& failure) { return LoadedPicture{.error = failure}; });
}

LoadedPicture loadPictureFile(const std::string& path, const LoadOptions& options) {
    if (std::optional<LoadedPicture> small = readSmallPng(smallPngBytes(path), options))
        return std::move(*small);
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.loadPictureFile(path, options); },
        [](const Error& failure) { return LoadedPicture{.error = failure}; });
}

std::string truncatedBmpReason(std::span<const std::uint8_t> file) {
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.truncatedBmpReason(file); },
        [](const Error&) { return std::string(); });
}

}  // namespace bmp2zqi
