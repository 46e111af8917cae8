// SPDX-License-Identifier: MIT
// Reading pictures of any common format, through libvips. This module is
// the only one that sees libvips types: the rest of zqi gets plain RGB
// bytes and error texts.
//
// Loading applies the EXIF orientation, lays transparent pixels over a grey
// background and, when asked, scales the picture in linear light (before any
// dithering, which is the caller's business).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace bmp2zqi {

// The largest picture loaded unless the caller says otherwise: 64
// megapixels, more than any common camera's photos.
inline constexpr std::int64_t kDefaultMaxSourcePixels = std::int64_t{64} << 20;

// The formats that are read, each by its own loader only; anything else is
// refused before a loader sees its bytes.
enum class FileFormat : std::uint8_t {
    kUnknown,
    kPng,
    kJpeg,
    kWebp,
    kGif,
    kTiff,
    kPnm,
    kBmp,
    kHeif,  // HEIF's still pictures, as phones' HEIC photos (libheif, through libvips)
};

// The format that a file's first bytes (16 are enough) announce.
FileFormat recogniseFormat(std::span<const std::uint8_t> head);

// How a picture is brought to a target size.
enum class Scaling : std::uint8_t {
    kNone,  // kept as it is
    kFit,   // shrunk, keeping its aspect, until it fits inside the target (never enlarged)
    kFill,  // scaled and cropped about its centre so that it fills the target exactly
    kPad,   // fitted as kFit, then centred on the target, the bars the background grey
};

struct LoadOptions {
    // The grey that transparent pixels are laid over, and kPad's bars.
    std::uint8_t background = 255;
    Scaling scaling = Scaling::kNone;
    std::int32_t targetWidth = 0;
    std::int32_t targetHeight = 0;
    // Pictures whose size after scaling is above this are refused before their
    // pixels are decoded (0: no limit).
    std::int64_t maxPixels = 0;
    // Pictures that claim more pixels than this are refused unread: a small
    // file can claim a picture of many gigabytes, and formats that cannot be
    // decoded at a reduced size (GIF, PNG) hold a few bytes a pixel while
    // they are scaled (0: no limit).
    std::int64_t maxSourcePixels = kDefaultMaxSourcePixels;
};

struct LoadedPicture {
    std::vector<std::uint8_t> rgb;  // width x height pixels, red, green, blue, top row first
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The picture's upright size before any scaling.
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    // One line without the file's name. Kinds: kTooManyPixels (above
    // maxPixels after scaling), kTooLarge (above maxSourcePixels), kNotAPicture
    // (no format that is read), kSystem (the file could not be read), kBadFile
    // (anything the decoder refused).
    Error error;
};

// Starts the library once per process; `programName` is argv[0]. Safe to call
// more than once.
Error startPictureLibrary(const char* programName);

// The threads that libvips gives one picture (0: one per processor, its
// default). A caller that loads several pictures at once on threads of its
// own asks for 1: the pictures then keep the processors busy, and libvips
// spends nothing on handing the rows of one picture between threads.
void setPictureThreads(int threads);

// Both loaders may be called from several threads at once; a picture that
// fails is read again while no other is, so that its reason is its own.

// Decodes a whole file held in memory.
LoadedPicture loadPicture(std::span<const std::uint8_t> file, const LoadOptions& options);

// Decodes a regular file, read as the loader goes rather than held whole, so
// that memory follows the picture's decoded size and not the file's.
LoadedPicture loadPictureFile(const std::string& path, const LoadOptions& options);

// A BMP whose pixel data stops before its headers say it should: the text
// "file ends at byte N; the picture needs M", or "" when the file is whole or
// is no BMP that this test understands.
std::string truncatedBmpReason(std::span<const std::uint8_t> file);

}  // namespace bmp2zqi
