// SPDX-License-Identifier: MIT
#include "io/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>

namespace bmp2zqi {
namespace {

// The folder that holds this program, from the kernel's link to it.
std::string programFolder() {
    std::array<char, 4096> path{};
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    const std::string name(path.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

}  // namespace

const void* loadModule(const char* file, const char* entry, std::string& reason) {
    const std::string folder = programFolder();
    const std::array<std::string, 2> folders = {folder, folder + "/" + ZQI_MODULE_DIR};
    for (const std::string& place : folders) {
        const std::string path = place + "/" + file;
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Its libraries are bound now, so that one missing is said here
        // rather than in the middle of a picture.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            reason = ::dlerror();
            return nullptr;
        }
        using Entry = const void* (*)(const char* version);
        const auto start = reinterpret_cast<Entry>(::dlsym(handle, entry));
        const void* table = start != nullptr ? start(ZQI_VERSION) : nullptr;
        if (table == nullptr) reason = path + " is not zqi " ZQI_VERSION "'s";
        return table;
    }
    reason = std::string(file) + " is in neither " + folders[0] + " nor " + folders[1];
    return nullptr;
}

}  // namespace bmp2zqi
