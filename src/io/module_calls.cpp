// SPDX-License-Identifier: MIT
// zqi's picture functions and digests: each loads its module (modules.h) on
// the first call and calls the module's own. Commands that read no pictures
// (info, decode, --help) load neither libvips nor OpenSSL.
#include <mutex>
#include <string>

#include "io/digest.h"
#include "io/module_loader.h"
#include "io/modules.h"
#include "io/picture_io.h"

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

const Module<DigestFunctions>& digests() {
    static const Module<DigestFunctions> opened =
        openModule<DigestFunctions>(kDigestModuleFile, kDigestModuleEntry, "digest");
    return opened;
}

// The module's `call`, or what `failed` makes of the reason it did not load.
template <typename Table, typename Call, typename Failed>
auto through(const Module<Table>& loaded, Call call, Failed failed) {
    return loaded.functions != nullptr ? call(*loaded.functions) : failed(loaded.failure);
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
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.loadPicture(file, options); },
        [](const Error& failure) { return LoadedPicture{.error = failure}; });
}

LoadedPicture loadPictureFile(const std::string& path, const LoadOptions& options) {
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.loadPictureFile(path, options); },
        [](const Error& failure) { return LoadedPicture{.error = failure}; });
}

std::string truncatedBmpReason(std::span<const std::uint8_t> file) {
    return through(
        pictures(), [&](const PictureFunctions& f) { return f.truncatedBmpReason(file); },
        [](const Error&) { return std::string(); });
}

Error digestsReady() { return digests().failure; }

// A digest of "" is a file that could not be read; without the module none is.
std::string digestOf(std::span<const std::uint8_t> bytes) {
    return through(
        digests(), [&](const DigestFunctions& f) { return f.digestOf(bytes); },
        [](const Error&) { return std::string(); });
}

std::string digestOfFile(const std::string& name) {
    return through(
        digests(), [&](const DigestFunctions& f) { return f.digestOfFile(name); },
        [](const Error&) { return std::string(); });
}

}  // namespace bmp2zqi
