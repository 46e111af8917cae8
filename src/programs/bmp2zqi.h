// SPDX-License-Identifier: MIT
// The converter: reads an uncompressed 24-bit BMP of at most 76800 pixels,
// reduces it to four grey levels, codes the packed frame in the smallest of
// the four codings and writes NAME.zqi (layout in zq1.h).
//
// Console text goes to one stream, a line at a time. A refused picture is no
// failure; every failure the run cannot handle (a read, write or close error,
// exhausted memory) is thrown as std::runtime_error with its message, and
// runConverter reports it on the error stream with exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "format/zq1.h"
#include "format/zqi_writer.h"
#include "io/mapping.h"

namespace bmp2zqi {

// An owned byte buffer whose bytes start unset: the image buffers are filled
// in full by the step that follows, so zeroing them first would only cost
// time.
class ImageBuffer {
  public:
    ImageBuffer() = default;
    // `new T[n]` without an initialiser leaves the bytes unset, as
    // std::make_unique_for_overwrite does (which emscripten's library lacks).
    explicit ImageBuffer(std::size_t size) : bytes_(new std::uint8_t[size]), size_(size) {}

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    // Keeps the first `size` bytes; the storage stays as it is.
    void shrink(std::size_t size) { size_ = size < size_ ? size : size_; }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// The converter's three methods are the front door's designed ones, under the
// names of its options.
using Dithering = DitherMethod;
inline constexpr Dithering kOrdered = DitherMethod::kOrdered;
inline constexpr Dithering kDiffuse = DitherMethod::kDiffuse;
inline constexpr Dithering kNoDither = DitherMethod::kNone;

// What the BMP reader hands on. pixels() holds the rows bottom row first,
// `stride` bytes apart: 3 x width pixel bytes, then the BMP row filler. They
// come from a mapping of a regular file, or from `storage` when the input was
// read (a pipe, a device, a short file); bytes the file lacks are zero.
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool refused = false;
    std::size_t stride = 0;
    ImageBuffer storage;
    Mapping mapping;

    std::span<const std::uint8_t> pixels() const {
        return mapping ? mapping.bytes()
                       : std::span<const std::uint8_t>(storage.data(), storage.size());
    }
};

// Reads both BMP headers from `in`, prints the information line and the
// message of every rule the picture breaks, and, if it is accepted, maps or
// reads the pixel bytes. Leaves `in` open.
Bitmap readBitmap(std::FILE* in, std::string_view name, std::FILE* out);

// The payload is exactly `size` bytes, in the room the caller gave or in
// `storage`. Move-only, so that the payload never views another's storage.
struct Selection {
    Method method = kRaw;
    std::int32_t size = 0;
    std::span<const std::uint8_t> payload;
    ImageBuffer storage;

    Selection() = default;
    Selection(Selection&&) = default;
    Selection& operator=(Selection&&) = default;
};

// Compares the four codings' sizes against `previous` (RAW wins ties, then
// the earlier coding), prints the "Compression: " and size lines and codes
// the frame once, which leaves it as the previous frame. The payload goes into `room` when it
// fits there (memory the caller has no more use for), else into storage of
// its own. `room` must not overlap the frame.
Selection selectMethod(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                       std::int32_t width, std::int32_t height, std::FILE* out,
                       std::span<std::uint8_t> room = {});

// The payload lives in `work`, the level buffer, which after packing also
// holds the packed frame and the fake previous frame: memory that has been
// touched once already, so the later steps fault in no fresh pages.
struct Conversion {
    std::uint8_t fill = 0;
    Selection selection;
    ImageBuffer work;
    std::span<const std::uint8_t> frame;  // the packed frame that was coded, in `work`
};

// Steps from the pixel buffer to the coded payload, with their progress lines.
// The run codes against a previous frame of its own.
// Pixel rows are `stride` bytes apart (0: 3 x width, rows without filler).
Conversion convertPicture(std::span<const std::uint8_t> pixels, std::int32_t width,
                          std::int32_t height, Dithering mode, std::FILE* out,
                          std::size_t stride = 0);

// The input name with ".zqi" appended; nothing is stripped.
std::string outputName(std::string_view inputName);

// Creates or truncates `name`, prints "Saving as NAME...", writes header and
// payload. Throws on any failure; a partly written file stays on disk.
void saveOutput(const std::string& name, const Myzqiheader& header,
                std::span<const std::uint8_t> payload, std::FILE* out);

// The whole run for an argument list whose first entry is the program's name.
// Returns the exit status: 0 on every handled ending, 1 after reporting an
// unhandled failure on `err`. `consoleClosed` says that the program started
// with standard output closed and `out` only swallows the text: the run then
// ends as a closed console makes it end, with the failure reported at the end.
int runConverter(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                 bool consoleClosed = false);

}  // namespace bmp2zqi
