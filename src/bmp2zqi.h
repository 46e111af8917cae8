// The converter: reads an uncompressed 24-bit BMP of at most 76800 pixels,
// reduces it to four grey levels, codes the packed frame in the smallest of
// the four codings and writes NAME.zqi (layout in zq1.h).
//
// Console text goes to one stream, a line at a time. A refused picture is no
// failure; every failure the run cannot handle (a read, write or close error,
// exhausted memory) is thrown as std::runtime_error with its message, and
// runConverter reports it on the error stream with exit status 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zq1.h"

namespace bmp2zqi {

// An allocator whose resize() leaves new bytes as they come: the image
// buffers are filled in full by the step that follows, so zeroing them first
// would only cost time.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(at)) U;
        } else {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    }
};
using ImageBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

enum Dithering : std::int32_t { kOrdered = 0, kDiffuse = 1, kNoDither = 2 };

// Most frequent byte value; the lowest value wins a tie, an empty buffer gives 0.
std::uint8_t mostCommonByte(std::span<const std::uint8_t> buffer);

// What the BMP reader hands on. `pixels` holds 3 x width bytes per row,
// bottom row first, rows contiguous (BMP row filler removed).
struct Bitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool refused = false;
    ImageBuffer pixels;
};

// Reads both BMP headers from `in`, prints the information line and the
// message of every rule the picture breaks, and, if it is accepted, reads the
// pixel bytes. Leaves `in` open.
Bitmap readBitmap(std::FILE* in, std::string_view name, std::FILE* out);

// The smallest coding of `frame` against the previous frame, without coding
// it: RAW wins ties, then the earlier coding.
struct Choice {
    Method method = kRaw;
    std::int32_t size = 0;
};
Choice chooseMethod(std::span<const std::uint8_t> frame);

// Runs the coder of `method` into `out` and returns the bytes it wrote.
std::int32_t codeFrame(Method method, std::span<const std::uint8_t> frame,
                       std::span<std::uint8_t> out);

struct Selection {
    std::int32_t method = 0;
    std::int32_t size = 0;
    ImageBuffer payload;  // exactly `size` bytes
};

// Compares the four codings' sizes (RAW wins ties, then the earlier coding),
// prints the "Compression: " and size lines and codes the frame once. The
// previous frame must already be set.
Selection selectMethod(std::span<const std::uint8_t> frame, std::int32_t width, std::int32_t height,
                       std::FILE* out);

struct Conversion {
    std::uint8_t fill = 0;
    Selection selection;
};

// Steps from the pixel buffer to the coded payload, with their progress lines.
Conversion convertPicture(std::span<const std::uint8_t> pixels, std::int32_t width,
                          std::int32_t height, Dithering mode, std::FILE* out);

// The 20-byte file header, built byte by byte: 16-bit fields are big-endian
// and hold the low 16 bits of their value.
struct Myzqiheader {
    char magic[4];
    std::uint8_t width[2];
    std::uint8_t height[2];
    char dataTag[4];
    std::uint8_t method[2];
    std::uint8_t fill;
    std::uint8_t pad;
    std::uint8_t reserved[2];
    std::uint8_t size[2];
};
static_assert(sizeof(Myzqiheader) == 20);

Myzqiheader buildHeader(std::int32_t width, std::int32_t height, std::int32_t method,
                        std::uint8_t fill, std::int32_t size);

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
