// SPDX-License-Identifier: MIT
#include "io/picture_io.h"

#include <pthread.h>
#include <vips/vips8>

#include <csignal>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace bmp2zqi {
namespace {

using vips::VError;
using vips::VImage;

// The loaders zqi lets near untrusted files. ImageMagick is needed for BMP
// (libvips has no BMP reader of its own) but reads dozens of other formats,
// some through helper programs, so it is offered BMP files only.
constexpr const char* kLoaders[] = {
    "VipsForeignLoadPng",  "VipsForeignLoadJpeg", "VipsForeignLoadWebp",   "VipsForeignLoadNsgif",
    "VipsForeignLoadTiff", "VipsForeignLoadPpm",  "VipsForeignLoadMagick", "VipsForeignLoadHeif"};

bool isBmp(std::span<const std::uint8_t> file) {
    return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while libvips
// works: the worker threads it starts inherit the mask, so these signals
// always reach the thread that knows what to clean up. A signal that comes
// meanwhile waits until the call returns.
struct CleanupSignalsHeld {
    sigset_t previous;
    CleanupSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~CleanupSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;
};

// Warnings (a damaged row that was recovered, an odd chunk) are not errors;
// zqi reports what it could not do, in its own words.
void dropMessage(const char*, GLogLevelFlags, const char*, void*) {}

// libvips joins several lines, each "domain: text"; ImageMagick adds
// " `name' @ source/place" to its own. One plain line is kept.
std::string oneLine(std::string text) {
    vips_error_clear();
    text = text.substr(0, text.find('\n'));
    for (;;) {
        const std::size_t colon = text.find(": ");
        if (colon == std::string::npos || text.find(' ') < colon) break;
        text.erase(0, colon + 2);
    }
    constexpr std::string_view kMagick = "libMagick error: ";
    if (text.starts_with(kMagick)) text.erase(0, kMagick.size());
    for (const std::string_view tail : {" `", " @ "}) {
        const std::size_t at = text.find(tail);
        if (at != std::string::npos) text.erase(at);
    }
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "the picture cannot be read";
    return text;
}

std::uint32_t little(std::span<const std::uint8_t> file, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | file[at + static_cast<std::size_t>(i)];
    return value;
}

// The scale that --fit, --fill or --pad asks of an upright picture; 1 for none.
double scaleFactor(std::int32_t width, std::int32_t height, const LoadOptions& options) {
    if (options.scaling == Scaling::kNone || width <= 0 || height <= 0) return 1.0;
    const double across = static_cast<double>(options.targetWidth) / width;
    const double down = static_cast<double>(options.targetHeight) / height;
    if (options.scaling == Scaling::kFill) return std::max(across, down);
    return std::min({across, down, 1.0});
}

// The largest JPEG decoding shrink that leaves twice the pixels asked for.
int jpegShrink(double reduction) {
    int shrink = 1;
    while (shrink < 8 && shrink * 4 <= reduction) shrink *= 2;
    return shrink;
}

bool swapsSides(const VImage& image) {
    // Orientations 5 to 8 turn the picture by a quarter.
    return image.get_typeof(VIPS_META_ORIENTATION) != 0 &&
           image.get_int(VIPS_META_ORIENTATION) >= 5 && image.get_int(VIPS_META_ORIENTATION) <= 8;
}

// Any colour space and depth to 8-bit sRGB, transparency laid over grey.
VImage toRgb(VImage image, std::uint8_t background) {
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.has_alpha()) {
        image =
            image.flatten(VImage::option()->set("background", std::vector<double>(3, background)));
    }
    if (image.bands() > 3) image = image.extract_band(0, VImage::option()->set("n", 3));
    return image.cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

Error startPictureLibrary(const char* programName) {
    static const Error failure = [programName] {
        const CleanupSignalsHeld held;
        if (VIPS_INIT(programName) != 0) {
            return Error{Error::Kind::kSystem, oneLine(vips_error_buffer())};
        }
        g_log_set_handler("VIPS",
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          dropMessage, nullptr);
        // Each picture is read once: a cache would only hold memory.
        vips_cache_set_max(0);
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : kLoaders) vips_operation_block_set(loader, FALSE);
        return Error{};
    }();
    return failure;
}

namespace {

// What the BMP headers say about where the pixels lie and how many bytes they take.
struct BmpLayout {
    std::uint32_t offBits = 0;
    std::uint32_t infoSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours = 0;  // palette entries
};

std::optional<BmpLayout> bmpLayout(std::span<const std::uint8_t> file) {
    if (!isBmp(file) || file.size() < 26) return std::nullopt;
    BmpLayout bmp;
    bmp.offBits = little(file, 10, 4);
    bmp.infoSize = little(file, 14, 4);
    if (bmp.infoSize == 12) {  // OS/2: 16-bit sides, no compression field
        bmp.width = little(file, 18, 2);
        bmp.height = static_cast<std::int16_t>(little(file, 20, 2));
        bmp.bitCount = little(file, 24, 2);
    } else if (bmp.infoSize >= 40 && file.size() >= 50) {
        bmp.width = static_cast<std::int32_t>(little(file, 18, 4));
        bmp.height = static_cast<std::int32_t>(little(file, 22, 4));
        bmp.bitCount = little(file, 28, 2);
        bmp.compression = little(file, 30, 4);
        bmp.colours = little(file, 46, 4);
    } else {
        return std::nullopt;
    }
    if (bmp.colours == 0 && bmp.bitCount <= 8) bmp.colours = 1u << bmp.bitCount;
    return bmp;
}

// Where the pixels start when nothing gets in between: headers, masks, palette.
std::int64_t pixelStart(const BmpLayout& bmp) {
    std::int64_t masks = 0;
    if (bmp.infoSize == 40 && bmp.compression == 3) masks = 12;
    if (bmp.infoSize == 40 && bmp.compression == 6) masks = 16;
    const std::int64_t entry = bmp.infoSize == 12 ? 3 : 4;
    return 14 + std::int64_t{bmp.infoSize} + masks + entry * std::min(bmp.colours, 256u);
}

// A pixel offset inside the headers is a writer's slip (some leave it 0): the
// pixels then follow the headers, where the converter also reads them.
std::int64_t pixelOffset(const BmpLayout& bmp) {
    return bmp.offBits < 14 + std::int64_t{bmp.infoSize} ? pixelStart(bmp) : bmp.offBits;
}

}  // namespace

std::string truncatedBmpReason(std::span<const std::uint8_t> file) {
    const std::optional<BmpLayout> bmp = bmpLayout(file);
    if (!bmp) return {};
    // Compressed pixel data has no size to check against; its decoder sees where it stops.
    const bool uncompressed =
        bmp->compression == 0 || bmp->compression == 3 || bmp->compression == 6;
    const std::uint32_t bits = bmp->bitCount;
    const bool knownDepth =
        bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!uncompressed || !knownDepth || bmp->width <= 0 || bmp->width > 1 << 24 ||
        bmp->height == 0 || bmp->height > 1 << 24 || bmp->height < -(1 << 24)) {
        return {};
    }
    const std::int64_t rowBytes = (bmp->width * bits + 31) / 32 * 4;
    const std::int64_t needed =
        pixelOffset(*bmp) + rowBytes * (bmp->height < 0 ? -bmp->height : bmp->height);
    if (static_cast<std::int64_t>(file.size()) >= needed) return {};
    return "file ends at byte " + std::to_string(file.size()) + "; the picture needs " +
           std::to_string(needed);
}

FileFormat recogniseFormat(std::span<const std::uint8_t> head) {
    const auto startsWith = [head](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() &&
               std::equal(magic.begin(), magic.end(),
                          head.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    };
    if (startsWith("\x89PNG\r\n\x1a\n")) return FileFormat::kPng;
    if (startsWith("\xff\xd8\xff")) return FileFormat::kJpeg;
    if (startsWith("RIFF") && startsWith("WEBP", 8)) return FileFormat::kWebp;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return FileFormat::kGif;
    if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)) ||
        startsWith(std::string_view("II+\0", 4)) || startsWith(std::string_view("MM\0+", 4))) {
        return FileFormat::kTiff;
    }
    // P1 to P6 (bitmap, grey and colour, as text or bytes), PF and Pf (float).
    if (head.size() >= 2 && head[0] == 'P' &&
        ((head[1] >= '1' && head[1] <= '6') || head[1] == 'F' || head[1] == 'f')) {
        return FileFormat::kPnm;
    }
    if (isBmp(head)) return FileFormat::kBmp;
    // An ISO base media file ("ftyp" box first) whose major brand is one of
    // HEIF's for still pictures and sequences of HEVC or any coding (ISO/IEC
    // 23008-12, annex B; mif1 and msf1 for any coding). AVIF's brands are
    // not among them: AV1 pictures stay refused.
    if (startsWith("ftyp", 4)) {
        for (const std::string_view brand :
             {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"}) {
            if (startsWith(brand, 8)) return FileFormat::kHeif;
        }
    }
    return FileFormat::kUnknown;
}

namespace {

// The bytes of a picture for its one loader: a source for the loaders that
// read one, and the bytes themselves for ImageMagick's (BMP), which reads a
// buffer only.
struct PictureInput {
    FileFormat format = FileFormat::kUnknown;
    vips::VSource source;
    std::span<const std::uint8_t> bytes;
};

// What is wrong with a picture that its decoder stopped on, in zqi's words
// rather than the decoder's ("memory area too small", "libpng read error"):
// by the kind of fault that the decoder's message names.
std::string unreadable(FileFormat format, std::string said) {
    static constexpr std::string_view kNames[] = {"picture", "PNG", "JPEG", "WebP", "GIF",
                                                  "TIFF",    "PNM", "BMP",  "HEIF"};
    const std::string name(kNames[static_cast<std::size_t>(format)]);
    for (char& c : said) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto names = [&said](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(), [&said](std::string_view word) {
            return said.find(word) != std::string::npos;
        });
    };
    vips_error_clear();
    if (names({"out of memory"})) return "not enough memory to read the " + name + " picture";
    if (names({"end of", "premature", "too small", "scanline", "truncat", "eof"}))
        return "the " + name + " file ends before its picture does: it is cut short";
    if (names({"header", "directory", "whitespace", "signature", "parse", "not a "}))
        return "the " + name + " file's header is damaged or incomplete";
    return "the " + name + " file is damaged: its picture data cannot be decoded";
}

VImage openPicture(const PictureInput& input, vips::VOption* options) {
    options->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    switch (input.format) {
        case FileFormat::kPng:
            return VImage::pngload_source(input.source, options);
        case FileFormat::kJpeg:
            return VImage::jpegload_source(input.source, options);
        case FileFormat::kWebp:
            return VImage::webpload_source(input.source, options);
        case FileFormat::kGif:
            return VImage::gifload_source(input.source, options);
        case FileFormat::kTiff:
            return VImage::tiffload_source(input.source, options);
        case FileFormat::kPnm:
            return VImage::ppmload_source(input.source, options);
        case FileFormat::kHeif:
            // libheif turns the picture as its irot and imir boxes say (HEIF's
            // own orientation), and libvips then gives orientation 1.
            return VImage::heifload_source(input.source, options);
        case FileFormat::kBmp:
        case FileFormat::kUnknown:
            break;
    }
    // The blob is let go however the load ends (libvips's C++ API throws).
    const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(
        vips_blob_new(nullptr, input.bytes.data(), input.bytes.size()),
        [](VipsBlob* held) { vips_area_unref(VIPS_AREA(held)); });
    return VImage::magickload_buffer(blob.get(), options);
}

// A picture with an ICC profile (most camera and phone photos) is turned into
// plain sRGB through it before anything else, so that scaling and grey values
// see the colours the profile means. A profile that does not fit the pixels
// is ignored, as viewers do.
VImage throughProfile(VImage image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return image;
    try {
        image = image.icc_transform(
            "srgb", VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_RELATIVE));
    } catch (const VError&) {
        vips_error_clear();
    }
    image = image.copy();
    image.remove(VIPS_META_ICC_NAME);
    return image;
}

// The picture's pixels, opened for one pass top to bottom and decoded at a
// reduced size where the format allows it and the target is much smaller.
VImage openForPixels(const PictureInput& input, double scale) {
    auto* options = VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    if (scale < 1.0) {
        // Decoding at a reduced size averages in gamma space, so it is kept to
        // a factor that leaves at least four times the target's width and
        // height for the scaling in linear light.
        if (input.format == FileFormat::kJpeg && jpegShrink(1.0 / scale) > 1) {
            options->set("shrink", jpegShrink(1.0 / scale));
        } else if (input.format == FileFormat::kWebp && scale * 4 < 1.0) {
            options->set("scale", scale * 4);
        }
    }
    return throughProfile(openPicture(input, options));
}

// The picture's pixels turned upright and brought to the target size, in
// linear light; not yet decoded (libvips decodes as they are written out).
VImage upright(const PictureInput& input, std::int32_t width, std::int32_t height,
               const LoadOptions& options) {
    const double scale = scaleFactor(width, height, options);
    const bool cropped = options.scaling == Scaling::kFill &&
                         (width != options.targetWidth || height != options.targetHeight);
    VImage image = openForPixels(input, scale);
    if (scale == 1.0 && !cropped) return image.autorot();
    auto* scaleOptions =
        VImage::option()
            ->set("height", options.targetHeight)
            ->set("linear", true)
            ->set("size", options.scaling == Scaling::kFill ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN);
    if (options.scaling == Scaling::kFill) scaleOptions->set("crop", VIPS_INTERESTING_CENTRE);
    // Turns the picture upright too, and keeps alpha from darkening edges.
    return image.thumbnail_image(options.targetWidth, scaleOptions);
}

LoadedPicture loadFrom(const PictureInput& input, const LoadOptions& options) {
    LoadedPicture result;
    if (input.format == FileFormat::kUnknown) {
        result.error = {Error::Kind::kNotAPicture, "not a picture in a known format"};
        return result;
    }
    const CleanupSignalsHeld held;
    try {
        // Only the header is read here: the pixels are decoded when written out below.
        VImage image = openPicture(input, VImage::option());
        const bool turned = swapsSides(image);
        result.sourceWidth = turned ? image.height() : image.width();
        result.sourceHeight = turned ? image.width() : image.height();
        if (std::int64_t{image.width()} * image.height() > options.maxSourcePixels &&
            options.maxSourcePixels > 0) {
            result.error = {Error::Kind::kTooLarge, std::to_string(result.sourceWidth) + " x " +
                                                        std::to_string(result.sourceHeight) +
                                                        " is too large to load"};
            return result;
        }

        image = upright(input, result.sourceWidth, result.sourceHeight, options);
        const bool padded = options.scaling == Scaling::kPad;
        const std::int32_t width = padded ? options.targetWidth : image.width();
        const std::int32_t height = padded ? options.targetHeight : image.height();
        if (options.maxPixels > 0 && std::int64_t{width} * height > options.maxPixels) {
            result.error = {Error::Kind::kTooManyPixels,
                            std::to_string(width) + " x " + std::to_string(height) +
                                " is more than " + std::to_string(options.maxPixels) + " pixels"};
            return result;
        }

        image = toRgb(image, options.background);
        if (padded) {
            // The page centres the same way (web/picture.js): the odd pixel
            // of a bar goes to the right or the bottom.
            image = image.embed(
                (width - image.width()) / 2, (height - image.height()) / 2, width, height,
                VImage::option()
                    ->set("extend", VIPS_EXTEND_BACKGROUND)
                    ->set("background", std::vector<double>(3, options.background)));
        }
        std::size_t size = 0;
        void* pixels = image.write_to_memory(&size);
        result.rgb.assign(static_cast<std::uint8_t*>(pixels),
                          static_cast<std::uint8_t*>(pixels) + size);
        g_free(pixels);
        result.width = image.width();
        result.height = image.height();
    } catch (const VError& error) {
        result = LoadedPicture{};
        result.error = {Error::Kind::kBadFile, unreadable(input.format, error.what())};
    }
    return result;
}

LoadedPicture loadMemory(std::span<const std::uint8_t> file, const LoadOptions& options) {
    LoadedPicture result;
    if (Error failure = startPictureLibrary("zqi")) {
        result.error = std::move(failure);
        return result;
    }
    if (std::string reason = truncatedBmpReason(file); !reason.empty()) {
        result.error = {Error::Kind::kBadFile, std::move(reason)};
        return result;
    }
    std::vector<std::uint8_t> repaired;
    if (const std::optional<BmpLayout> bmp = bmpLayout(file);
        bmp && pixelOffset(*bmp) != bmp->offBits) {
        repaired.assign(file.begin(), file.end());
        const auto offset = static_cast<std::uint32_t>(pixelOffset(*bmp));
        for (std::size_t i = 0; i < 4; ++i)
            repaired[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        file = repaired;
    }
    try {
        return loadFrom(
            {recogniseFormat(file), vips::VSource::new_from_memory(file.data(), file.size()), file},
            options);
    } catch (const VError& error) {
        result.error = {Error::Kind::kBadFile, oneLine(error.what())};
    }
    return result;
}

LoadedPicture loadFile(const std::string& path, const LoadOptions& options) {
    LoadedPicture result;
    if (Error failure = startPictureLibrary("zqi")) {
        result.error = std::move(failure);
        return result;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        result.error = {Error::Kind::kSystem, std::strerror(errno), {}, errno};
        return result;
    }
    std::array<char, 16> head{};
    file.read(head.data(), head.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    const FileFormat format =
        recogniseFormat(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), got));
    if (format == FileFormat::kBmp) {
        // ImageMagick reads from memory only; a BMP holds at most 4 bytes a
        // pixel after its headers and palette.
        const std::uint64_t limit =
            options.maxSourcePixels > 0
                ? 4 * static_cast<std::uint64_t>(options.maxSourcePixels) + (std::uint64_t{1} << 16)
                : std::numeric_limits<std::uint64_t>::max();
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error || size > limit) {
            result.error = error ? Error{Error::Kind::kSystem, error.message(), {}, error.value()}
                                 : Error{Error::Kind::kTooLarge,
                                         "too large for a BMP of at most " +
                                             std::to_string(options.maxSourcePixels) + " pixels"};
            return result;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(file.gcount()));
        return loadMemory(bytes, options);
    }
    try {
        return loadFrom({format, vips::VSource::new_from_file(path.c_str()), {}}, options);
    } catch (const VError& error) {
        result.error = {Error::Kind::kBadFile, oneLine(error.what())};
    }
    return result;
}

// libvips keeps one log of errors for the whole process: a picture that
// fails while others are read beside it could be told another's reason, or
// none. So pictures are read side by side, and one that fails is read again
// alone, from an empty log, for a reason that is its own.
std::shared_mutex libraryGate;

template <typename Load>
LoadedPicture reasonOfItsOwn(Load load) {
    {
        const std::shared_lock beside(libraryGate);
        LoadedPicture picture = load();
        if (picture.error.kind != Error::Kind::kBadFile) return picture;
    }
    const std::unique_lock alone(libraryGate);
    vips_error_clear();
    return load();
}

}  // namespace

void setPictureThreads(int threads) {
    if (!startPictureLibrary("zqi")) vips_concurrency_set(threads);
}

LoadedPicture loadPicture(std::span<const std::uint8_t> file, const LoadOptions& options) {
    return reasonOfItsOwn([&] { return loadMemory(file, options); });
}

LoadedPicture loadPictureFile(const std::string& path, const LoadOptions& options) {
    return reasonOfItsOwn([&] { return loadFile(path, options); });
}

}  // namespace bmp2zqi
