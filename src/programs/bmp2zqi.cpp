// SPDX-License-Identifier: MIT
#include "programs/bmp2zqi.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "format/zq1.h"
#include "pixels/utils.h"
#include "programs/bmp2zqi_internal.h"

namespace bmp2zqi {
namespace {

constexpr std::string_view kTitle = "bmp2zqi v2.4 (25/02/23): 24-bit BMP to four-grey .zqi";
constexpr std::size_t kTitleWidth = 53;
static_assert(kTitle.size() == kTitleWidth);

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::size_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes;

std::string systemError(const std::string& message, int error) {
    return message + " (" + std::strerror(error) + ")";
}

void put(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

void put(std::FILE* out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::fwrite(digits, 1, static_cast<std::size_t>(result.ptr - digits), out);
}

// One console line from its pieces. A console that cannot be written is an
// unhandled failure like any other.
template <class... Pieces>
void say(std::FILE* out, const Pieces&... pieces) {
    (put(out, pieces), ...);
    std::fputc('\n', out);
    if (std::ferror(out))
        throw std::runtime_error(systemError("Could not write to the console", errno));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void closeChecked(File& file, const std::string& name) {
    if (std::fclose(file.release()) != 0) {
        throw std::runtime_error(systemError("Could not close file `" + name + "'", errno));
    }
}

// Reads up to `bytes` and returns how many it got: the end of the file is no
// error, a read error of the system is.
std::size_t readBlock(std::FILE* in, std::uint8_t* buffer, std::size_t bytes) {
    const std::size_t got = std::fread(buffer, 1, bytes, in);
    if (got < bytes && std::ferror(in)) {
        throw std::runtime_error(systemError("Enforcement failed", errno));
    }
    return got;
}

// Seeks where the input is a regular file, so that a huge offset costs
// nothing; reads elsewhere (pipes, devices), where a seek fails or skips nothing.
void skipBytes(std::FILE* in, std::uint32_t bytes) {
    struct stat status;
    const int fd = fileno(in);
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        (sizeof(off_t) > sizeof bytes || bytes <= std::numeric_limits<std::int32_t>::max()) &&
        ::fseeko(in, static_cast<off_t>(bytes), SEEK_CUR) == 0) {
        return;
    }
    std::uint8_t scratch[4096];
    while (bytes > 0) {
        const std::size_t chunk = std::min<std::size_t>(bytes, sizeof scratch);
        if (readBlock(in, scratch, chunk) < chunk) return;
        bytes -= static_cast<std::uint32_t>(chunk);
    }
}

std::uint32_t readLittle32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool exists(const std::string& name) {
    struct stat status;
    return !name.empty() && ::stat(name.c_str(), &status) == 0;
}

bool isDirectory(std::FILE* file) {
    struct stat status;
    return ::fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

namespace {

// Prints the message of every rule the headers break; true if any is broken.
bool breaksARule(std::int32_t width, std::int32_t height, std::int16_t bitCount,
                 std::uint32_t compression, std::FILE* out) {
    bool refused = false;
    const std::int64_t pixels = std::int64_t{width} * height;
    if (pixels > kMaxPixels || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
        say(out, "Image size too big, images should be a maximum of 320x200.");
        say(out, "(The width should also be divisible by 4)");
        refused = true;
    }
    if (compression != 0) {
        say(out, "Images should be uncompressed (raw).");
        refused = true;
    }
    if (bitCount != 24) {
        say(out, "Images should be 24bit colour.");
        refused = true;
    }
    return refused;
}

// The pixel rows of an accepted picture, `start` bytes into the picture that
// begins at `origin` in the file: mapped from a regular file that holds them
// all, else read, with zeros for what the file lacks.
void takePixels(Bitmap& bitmap, std::FILE* in, off_t origin, std::uint64_t start) {
    const auto rowBytes = static_cast<std::size_t>(bitmap.width) * 3;
    const auto rows = static_cast<std::size_t>(bitmap.height);
    bitmap.stride = (rowBytes + 3) & ~std::size_t{3};
    const std::size_t needed = rows == 0 ? 0 : bitmap.stride * (rows - 1) + rowBytes;
    if (needed == 0) return;

    if (const auto size = regularFileSize(fileno(in))) {
        const std::uint64_t at = static_cast<std::uint64_t>(origin) + start;
        if (at >= *size) {
            // Nothing of the picture is in the file: all pixels are zero, and
            // the bytes before the offset are never touched.
            bitmap.storage = ImageBuffer(bitmap.stride * rows);
            std::fill(bitmap.storage.begin(), bitmap.storage.end(), 0);
            return;
        }
        if (*size - at >= needed) {
            bitmap.mapping = Mapping::map(fileno(in), at, needed);
            if (bitmap.mapping) return;
        }
    }
    // A pipe, a device, a short file or one the system will not map.
    skipBytes(in, static_cast<std::uint32_t>(start - kPixelOffset));
    bitmap.storage = ImageBuffer(bitmap.stride * rows);
    const std::size_t got = readBlock(in, bitmap.storage.data(), bitmap.storage.size());
    std::fill(bitmap.storage.begin() + static_cast<std::ptrdiff_t>(got), bitmap.storage.end(), 0);
}

}  // namespace

Bitmap readBitmap(std::FILE* in, std::string_view name, std::FILE* out) {
    // The picture starts where the stream stands, which for a library caller
    // need not be the file's start.
    const off_t origin = std::max<off_t>(::ftello(in), 0);
    std::uint8_t fileHeader[kFileHeaderBytes] = {};
    std::uint8_t info[kInfoHeaderBytes] = {};
    readBlock(in, fileHeader, sizeof fileHeader);
    readBlock(in, info, sizeof info);

    Bitmap bitmap;
    bitmap.width = static_cast<std::int32_t>(readLittle32(info + 4));
    bitmap.height = static_cast<std::int32_t>(readLittle32(info + 8));
    const auto bitCount = static_cast<std::int16_t>(info[14] | info[15] << 8);
    const std::uint32_t compression = readLittle32(info + 16);
    say(out, name, " : ", bitmap.width, " x ", bitmap.height, " x ", bitCount);
    bitmap.refused = breaksARule(bitmap.width, bitmap.height, bitCount, compression, out);
    if (bitmap.refused) return bitmap;
    // Pixels start at bfOffBits, as writers with longer info headers expect;
    // offsets inside the headers are taken as 54. Each BMP row is padded to a
    // multiple of 4 bytes; the last row's filler is not needed.
    takePixels(bitmap, in, origin, std::max(readLittle32(fileHeader + 10), kPixelOffset));
    return bitmap;
}

Selection selectAmong(Codings codings, PreviousFrame& previous, std::span<const std::uint8_t> frame,
                      std::int32_t width, std::int32_t height, std::FILE* out,
                      std::span<std::uint8_t> room) {
    say(out, "Compression: ");
    const auto rawSize = static_cast<std::int64_t>(width) * height / 4;
    if (rawSize != static_cast<std::int64_t>(frame.size())) {
        throw std::invalid_argument("selectMethod: frame length does not match the sizes");
    }
    const Choice choice = chooseAmong(codings, previous, frame);
    Selection chosen;
    chosen.method = choice.method;
    chosen.size = choice.size;
    const auto size = static_cast<std::size_t>(chosen.size);
    std::span<std::uint8_t> payload;
    if (room.size() >= size) {
        payload = room.first(size);
    } else {
        chosen.storage = ImageBuffer(size);
        payload = std::span<std::uint8_t>(chosen.storage.data(), size);
    }
    say(out, "+ ", kMethodNames[static_cast<std::size_t>(chosen.method)], " Size:", chosen.size);
    // The converter's console reports a broken coder as it reports any failure.
    if (const Error broken = codeWith(codings, previous, choice.method, frame, payload))
        throw std::logic_error(broken.message);
    chosen.payload = payload;
    return chosen;
}

Selection selectMethod(PreviousFrame& previous, std::span<const std::uint8_t> frame,
                       std::int32_t width, std::int32_t height, std::FILE* out,
                       std::span<std::uint8_t> room) {
    return selectAmong(kCodings, previous, frame, width, height, out, room);
}

Conversion convertPicture(std::span<const std::uint8_t> pixels, std::int32_t width,
                          std::int32_t height, Dithering mode, std::FILE* out, std::size_t stride) {
    const std::int64_t count = width > 0 && height > 0 ? std::int64_t{width} * height : 0;
    const std::uint64_t rowBytes =
        width > 0 ? std::uint64_t{3} * static_cast<std::uint32_t>(width) : 0;
    if (stride == 0) stride = static_cast<std::size_t>(rowBytes);
    // The buffers below are not zeroed: every byte must come from the pixels.
    if ((count > 0 &&
         (stride < rowBytes ||
          (static_cast<std::uint64_t>(height) - 1) * stride + rowBytes > pixels.size())) ||
        !isDesigned(mode)) {
        throw std::invalid_argument("convertPicture: pixel buffer or dithering mode out of range");
    }
    Conversion conversion;
    conversion.work = ImageBuffer(static_cast<std::size_t>(count));
    ImageBuffer& levels = conversion.work;

    say(out, "Converting 24bit -> 8Bit");
    convert24To8(pixels, levels, width, height, stride);
    static constexpr std::string_view kNames[] = {"Ordered dithering", "Diffusing", "No Dither"};
    static constexpr void (*kDitherers[])(std::span<std::uint8_t>, std::int32_t, std::int32_t) = {
        orderedDither, diffuseDither, noDither};
    const auto designed = static_cast<std::size_t>(mode);  // kOrdered, kDiffuse, kNoDither: 0 to 2
    say(out, kNames[designed]);
    kDitherers[designed](levels, width, height);

    // The level buffer is four times the packed frame: once packed in place,
    // it holds the packed frame, the fake previous frame and the payload
    // (never more than the packed frame) one after the other.
    const auto frameBytes = static_cast<std::size_t>(count / 4);
    const std::span<std::uint8_t> all(levels.data(), levels.size());
    const std::span<std::uint8_t> packed = all.first(frameBytes);
    const std::span<std::uint8_t> fake = all.subspan(frameBytes, frameBytes);
    const std::span<std::uint8_t> room = all.subspan(2 * frameBytes, frameBytes);

    say(out, "Converting to 4 pixels per byte");
    packPixels(levels, packed, width, height);

    say(out, "Creating fake previous frame");
    conversion.fill = mostCommonByte(packed);
    std::fill(fake.begin(), fake.end(), conversion.fill);
    PreviousFrame previous;
    setPreviousFrame(previous, fake);
    conversion.selection = selectMethod(previous, packed, width, height, out, room);
    conversion.frame = packed;
    return conversion;
}

std::string outputName(std::string_view inputName) {
    return std::string(inputName) + ".zqi";
}

void saveOutput(const std::string& name, const Myzqiheader& header,
                std::span<const std::uint8_t> payload, std::FILE* out) {
    File file(std::fopen(name.c_str(), "wb"));
    if (!file) {
        throw std::runtime_error(
            systemError("Cannot open file `" + name + "' in mode `wb'", errno));
    }
    // Unbuffered, so that a full disk is reported by the write that hit it.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    say(out, "Saving as ", name, "...");

    auto checkWrite = [&](std::size_t written, std::size_t asked, const char* type) {
        if (written == asked) return;
        throw std::runtime_error(systemError("Wrote " + std::to_string(written) + " instead of " +
                                                 std::to_string(asked) + " objects of type " +
                                                 type + " to file `" + name + "'",
                                             errno));
    };
    // The bytes of zqiFile(header, payload), written from where they lie
    // rather than joined in a fresh buffer first.
    checkWrite(std::fwrite(&header, sizeof header, 1, file.get()), 1, "Myzqiheader");
    if (!payload.empty()) {
        checkWrite(std::fwrite(payload.data(), 1, payload.size(), file.get()), payload.size(),
                   "unsigned char");
    }
    closeChecked(file, name);
}

namespace {

struct Run {
    Dithering mode = kOrdered;
    std::string input;
};

Run scanArguments(std::span<const std::string> args) {
    Run run;
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') {
            if (arg == "-ordered") run.mode = kOrdered;
            if (arg == "-diffuse") run.mode = kDiffuse;
            if (arg == "-nodither") run.mode = kNoDither;
        } else if (arg != args[0]) {
            run.input = arg;
        }
    }
    return run;
}

void convert(std::span<const std::string> args, std::FILE* out) {
    say(out, kTitle);
    say(out, std::string(kTitleWidth, '-'));
    if (args.size() <= 1) {
        say(out, "Usage: ", args.empty() ? std::string_view("bmp2zqi") : args[0],
            " [option] myfile.bmp");
        say(out, "Options: -nodither , -ordered (default), -diffuse");
        return;
    }
    const Run run = scanArguments(args);
    if (!exists(run.input)) {
        say(out, "Could not find the file [", run.input, "]...");
        return;
    }

    const auto start = std::chrono::steady_clock::now();
    File input(std::fopen(run.input.c_str(), "rb"));
    if (!input || isDirectory(input.get())) {
        say(out, "Exception caught opening input file!");
        return;
    }
    const Bitmap bitmap = readBitmap(input.get(), run.input, out);
    if (bitmap.refused) {
        say(out, "Aborted conversion");
    } else {
        closeChecked(input, run.input);
        const Conversion conversion = convertPicture(bitmap.pixels(), bitmap.width, bitmap.height,
                                                     run.mode, out, bitmap.stride);
        // Another process cut the input short while it was read.
        if (bitmap.mapping.faulted()) {
            throw std::runtime_error(systemError("Enforcement failed", EIO));
        }
        const Selection& chosen = conversion.selection;
        saveOutput(
            outputName(run.input),
            buildHeader(bitmap.width, bitmap.height, chosen.method, conversion.fill, chosen.size),
            chosen.payload, out);
    }
    say(out, "Finished.\n");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    say(out, "Elapsed time: ",
        std::int64_t{std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}, "ms");
    if (input) closeChecked(input, run.input);
}

}  // namespace

int runConverter(std::span<const std::string> args, std::FILE* out, std::FILE* err,
                 bool consoleClosed) {
    try {
        convert(args, out);
        if (std::fflush(out) != 0 || std::ferror(out)) {
            throw std::runtime_error(systemError("Could not write to the console", errno));
        }
        // Where a closed console's failure shows when it is flushed at the end.
        if (consoleClosed) {
            throw std::runtime_error(systemError("Could not write to the console", EBADF));
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fputs("bmp2zqi: out of memory\n", err);
    } catch (const std::exception& failure) {
        std::fprintf(err, "bmp2zqi: %s\n", failure.what());
    }
    return 1;
}

}  // namespace bmp2zqi
