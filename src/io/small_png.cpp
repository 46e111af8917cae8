// SPDX-License-Identifier: MIT
#include "io/small_png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace bmp2zqi {
namespace {

struct Reader {
    std::span<const std::uint8_t> file;
    std::size_t at = 0;
};

void readBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
    if (length > reader->file.size() - reader->at) png_error(png, "file ends");
    std::memcpy(data, reader->file.data() + reader->at, length);
    reader->at += length;
}

// Warnings are libvips's to drop too; an error ends the read (longjmp), and
// libvips then reads the file and words the reason.
void dropWarning(png_structp, png_const_charp) {}
[[noreturn]] void quietError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Whether libpng alone gives what libvips would: see small_png.h.
bool plain(png_structp png, png_infop info) {
    const int type = png_get_color_type(png, info);
    constexpr png_uint_32 kLibvipsReads = PNG_INFO_tRNS | PNG_INFO_iCCP | PNG_INFO_gAMA |
                                          PNG_INFO_cHRM | PNG_INFO_sRGB | PNG_INFO_eXIf;
    return (type & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(png, info, kLibvipsReads) == 0;
}

// Read inside one function of its own: setjmp's frame holds no object with a
// destructor (the rows' pointers are the caller's), and nothing it changes is
// read after a longjmp.
[[gnu::noinline]] bool decode(png_structp png, png_infop info, Reader& reader,
                              const LoadOptions& options, std::vector<png_bytep>& rows,
                              LoadedPicture& result) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &reader, readBytes);
    png_read_info(png, info);
    const auto width = static_cast<std::int64_t>(png_get_image_width(png, info));
    const auto height = static_cast<std::int64_t>(png_get_image_height(png, info));
    if (!plain(png, info) || width * height > kSmallPngPixels) return false;
    // Wanted at its own size: libvips neither scales nor crops it.
    const bool fits = width <= options.targetWidth && height <= options.targetHeight;
    const bool own =
        options.scaling == Scaling::kNone ||
        ((options.scaling == Scaling::kFit || options.scaling == Scaling::kPad) && fits) ||
        (options.scaling == Scaling::kFill && width == options.targetWidth &&
         height == options.targetHeight);
    if (!own) return false;
    const std::int64_t outWidth = options.scaling == Scaling::kPad ? options.targetWidth : width;
    const std::int64_t outHeight = options.scaling == Scaling::kPad ? options.targetHeight : height;
    // Pictures past the caps are libvips's to refuse, in its words.
    if ((options.maxPixels > 0 && outWidth * outHeight > options.maxPixels) ||
        (options.maxSourcePixels > 0 && width * height > options.maxSourcePixels)) {
        return false;
    }

    // libvips keeps the bits: a palette becomes its colours, grey of 1, 2 or
    // 4 bits the 8-bit greys that those stand for, 16 bits the top 8 (its
    // cast from 16 to 8 bits), grey three equal channels.
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 3) return false;

    result.rgb.assign(static_cast<std::size_t>(outWidth * outHeight * 3), options.background);
    const std::int64_t left = (outWidth - width) / 2;
    const std::int64_t top = (outHeight - height) / 2;
    rows.resize(static_cast<std::size_t>(height));
    for (std::int64_t y = 0; y < height; ++y) {
        rows[static_cast<std::size_t>(y)] = result.rgb.data() + ((top + y) * outWidth + left) * 3;
    }
    png_read_image(png, rows.data());
    // The chunks after the pixels too: an eXIf there, whose orientation a
    // loader may apply, leaves the picture to libvips, as one before them
    // does (plain), and so does a damaged end, which libvips judges.
    png_read_end(png, info);
    if (png_get_valid(png, info, PNG_INFO_eXIf) != 0) return false;
    result.width = static_cast<std::int32_t>(outWidth);
    result.height = static_cast<std::int32_t>(outHeight);
    result.sourceWidth = static_cast<std::int32_t>(width);
    result.sourceHeight = static_cast<std::int32_t>(height);
    return true;
}

}  // namespace

std::optional<LoadedPicture> readSmallPng(std::span<const std::uint8_t> file,
                                          const LoadOptions& options) {
    if (file.size() < 8 || file.size() > kSmallPngBytes || png_sig_cmp(file.data(), 0, 8) != 0)
        return std::nullopt;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, dropWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    Reader reader{file};
    std::vector<png_bytep> rows;
    LoadedPicture result;
    const bool read = info != nullptr && decode(png, info, reader, options, rows, result);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return std::nullopt;
    return result;
}

}  // namespace bmp2zqi
