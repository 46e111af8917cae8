// SPDX-License-Identifier: MIT
// The table of zqi's picture module (module_loader.h): the picture code
// (picture_io) with libvips. zqi's own definitions of these functions
// (module_calls.cpp) load a module on their first call and call through its
// table; programs and tests that link the libraries directly never see the
// modules. No exception crosses a table: a module and zqi need not share a
// C++ runtime.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "io/picture_io.h"

namespace bmp2zqi {

inline constexpr const char* kPictureModuleFile = "zqi-pictures.so";
inline constexpr const char* kPictureModuleEntry = "zqi_picture_functions";

struct PictureFunctions {
    Error (*startPictureLibrary)(const char* programName);
    void (*setPictureThreads)(int threads);
    FileFormat (*recogniseFormat)(std::span<const std::uint8_t> head);
    LoadedPicture (*loadPicture)(std::span<const std::uint8_t> file, const LoadOptions& options);
    LoadedPicture (*loadPictureFile)(const std::string& path, const LoadOptions& options);
    std::string (*truncatedBmpReason)(std::span<const std::uint8_t> file);
};

}  // namespace bmp2zqi
