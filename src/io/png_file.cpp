// SPDX-License-Identifier: MIT
#include "io/png_file.h"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace bmp2zqi {
namespace {

// libdeflate's levels: 12, its slowest and smallest, for packed samples (up
// to 4096 x 4096 at 2 bits is 4 MB of rows); 8 for a byte a sample, where
// 12 takes six times zlib's default level's time for 5% less than 8 does.
constexpr int kPackedLevel = 10;
constexpr int kByteLevel = 8;

// Each row behind its filter byte, 0 (none), the samples packed from the
// top bits of each byte (PNG's "Scanlines" rule), a row's last byte padded
// with 0 bits.
std::vector<std::uint8_t> unfilteredRows(const PngPicture& picture) {
    const std::size_t width = static_cast<std::size_t>(picture.width);
    const auto depth = static_cast<unsigned>(picture.depth);
    const std::size_t rowBytes = (width * depth + 7) / 8;
    std::vector<std::uint8_t> rows((rowBytes + 1) * static_cast<std::size_t>(picture.height), 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
        std::uint8_t* out = rows.data() + y * (rowBytes + 1) + 1;
        const std::uint8_t* in = picture.samples.data() + y * width;
        if (depth == 8) {
            std::memcpy(out, in, width);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = x * depth;
            out[bit / 8] |= static_cast<std::uint8_t>(in[x] << (8 - depth - bit % 8));
        }
    }
    return rows;
}

// A zlib stream of `rows` by libdeflate; empty when it fails.
std::vector<std::uint8_t> deflated(std::span<const std::uint8_t> rows, int level) {
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    if (!compressor) return {};
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
    stream.resize(libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                           stream.data(), stream.size()));
    return stream;
}

// A zlib stream of `rows` that codes every byte as a literal (zlib's
// Z_HUFFMAN_ONLY): for noise-like rows the codes alone beat matches that
// cost more than they save. Empty when it fails.
std::vector<std::uint8_t> literalsOnly(std::span<const std::uint8_t> rows) {
    z_stream zlib{};
    if (deflateInit2(&zlib, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        return {};
    std::vector<std::uint8_t> stream(deflateBound(&zlib, rows.size()));
    zlib.next_in = const_cast<Bytef*>(rows.data());  // zlib reads it only
    zlib.avail_in = static_cast<uInt>(rows.size());
    zlib.next_out = stream.data();
    zlib.avail_out = static_cast<uInt>(stream.size());
    const bool done = deflate(&zlib, Z_FINISH) == Z_STREAM_END;
    stream.resize(done ? zlib.total_out : 0);
    deflateEnd(&zlib);
    return stream;
}

struct Job {
    const PngPicture* picture;
    std::span<const std::uint8_t> idat;
    std::vector<png_color> plte;
    std::vector<std::uint8_t>* out;
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// Kept out of `write`, so that no variable of its changes between libpng's
// setjmp and a longjmp back to it. The pixels go in one IDAT of our own
// stream, and IEND after it, through libpng's chunk writer.
[[gnu::noinline]] void writeAll(png_structp png, png_infop info, const Job& job) {
    const PngPicture& picture = *job.picture;
    png_set_write_fn(png, job.out, append, flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), picture.depth,
                 job.plte.empty() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!job.plte.empty())
        png_set_PLTE(png, info, job.plte.data(), static_cast<int>(job.plte.size()));
    if (picture.dpi > 0) {
        const std::uint32_t density = pixelsPerMetre(picture.dpi);
        png_set_pHYs(png, info, density, density, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), job.idat.data(),
                    job.idat.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}

// libpng reports its errors by longjmp to the setjmp here: false then.
bool write(png_structp png, png_infop info, const Job& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeAll(png, info, job);
    return true;
}

}  // namespace

std::uint32_t pixelsPerMetre(double dpi) {
    return static_cast<std::uint32_t>(std::lround(dpi / 0.0254));
}

EncodedFile writePng(const PngPicture& picture) {
    EncodedFile file;
    const auto refuse = [&](const char* message) {
        file.bytes.clear();
        file.error = {Error::Kind::kInvalidPicture, message};
        return file;
    };
    const int depth = picture.depth;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8)
        return refuse("a PNG sample takes 1, 2, 4 or 8 bits");
    if (picture.palette.size() > (std::size_t{1} << depth))
        return refuse("more colours than the bit depth can index");
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.samples.size() !=
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        return refuse("the samples do not fill the picture");
    // One IDAT holds the stream, and zlib counts its input in 32 bits.
    if (picture.samples.size() > (std::size_t{1} << 30)) return refuse("too large for one PNG");
    const std::size_t limit =
        picture.palette.empty() ? std::size_t{1} << depth : picture.palette.size();
    for (const std::uint8_t sample : picture.samples)
        if (sample >= limit) return refuse("a sample beyond the bit depth or the palette");
    if (picture.dpi < 0 || pixelsPerMetre(picture.dpi) > INT32_MAX)
        return refuse("dots per inch beyond what pHYs holds");

    const std::vector<std::uint8_t> rows = unfilteredRows(picture);
    std::vector<std::uint8_t> stream = deflated(rows, depth < 8 ? kPackedLevel : kByteLevel);
    std::vector<std::uint8_t> literals = literalsOnly(rows);
    if (stream.empty() || (!literals.empty() && literals.size() < stream.size()))
        stream = std::move(literals);
    if (stream.empty()) return refuse("the pixels could not be compressed");

    Job job{&picture, stream, {}, &file.bytes};
    for (const auto& c : picture.palette) job.plte.push_back({c[0], c[1], c[2]});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    const bool written = info != nullptr && write(png, info, job);
    png_destroy_write_struct(&png, &info);
    if (!written) return refuse("libpng could not write the picture");
    return file;
}

EncodedFile greyPng(std::span<const std::uint8_t> grey, std::int32_t width, std::int32_t height,
                    double dpi) {
    return writePng({.samples = grey, .width = width, .height = height, .depth = 8, .dpi = dpi});
}

EncodedFile levelPng(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t height,
                     double dpi) {
    // Level L is sample 3 - L: greyscale 0 is black.
    std::vector<std::uint8_t> samples(levels.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(3 - (levels[i] & 3));
    return writePng({.samples = samples, .width = width, .height = height, .depth = 2, .dpi = dpi});
}

}  // namespace bmp2zqi
