// SPDX-License-Identifier: MIT
#include "io/indexed_png.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace bmp2zqi {
namespace {

struct Job {
    const std::uint8_t* indices;
    png_uint_32 width, height;
    int depth;
    std::vector<png_color> plte;
    std::vector<std::uint8_t>* out;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// Kept out of `write`, so that no variable of its changes between libpng's
// setjmp and a longjmp back to it.
[[gnu::noinline]] void writeAll(png_structp png, png_infop info, const Job& job) {
    png_set_write_fn(png, job.out, append, flush);
    png_set_IHDR(png, info, job.width, job.height, job.depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, job.plte.data(), static_cast<int>(job.plte.size()));
    png_write_info(png, info);
    png_set_packing(png);  // one index a byte in, `depth` bits a pixel out
    for (png_uint_32 y = 0; y < job.height; ++y) {
        // libpng reads the row only, but takes it without const.
        png_write_row(png, const_cast<png_bytep>(job.indices + std::size_t{y} * job.width));
    }
    png_write_end(png, nullptr);
}

// libpng reports its errors by longjmp to the setjmp here: false then.
bool write(png_structp png, png_infop info, const Job& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeAll(png, info, job);
    return true;
}

}  // namespace

EncodedFile indexedPng(std::span<const std::uint8_t> indices, std::int32_t width,
                       std::int32_t height, std::span<const std::array<std::uint8_t, 3>> colours) {
    EncodedFile file;
    const auto refuse = [&](const char* message) {
        file.bytes.clear();
        file.error = {Error::Kind::kInvalidPicture, message};
        return file;
    };
    if (colours.empty() || colours.size() > 256)
        return refuse("a PNG palette holds 1 to 256 colours");
    if (width <= 0 || height <= 0 ||
        indices.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return refuse("the indices do not fill the picture");
    for (const std::uint8_t index : indices)
        if (index >= colours.size()) return refuse("an index beyond the palette");
    Job job{indices.data(),
            static_cast<png_uint_32>(width),
            static_cast<png_uint_32>(height),
            colours.size() <= 2    ? 1
            : colours.size() <= 4  ? 2
            : colours.size() <= 16 ? 4
                                   : 8,
            {},
            &file.bytes};
    for (const auto& c : colours) job.plte.push_back({c[0], c[1], c[2]});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    const bool written = info != nullptr && write(png, info, job);
    png_destroy_write_struct(&png, &info);
    if (!written) return refuse("libpng could not write the picture");
    return file;
}

}  // namespace bmp2zqi
