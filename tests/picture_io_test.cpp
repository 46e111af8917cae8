// SPDX-License-Identifier: MIT
// Loading through libvips, in process: what only the loader's own threads
// can show, and the small PNGs that libpng alone reads against libvips; and
// the digests of files that --update compares.
#include "io/picture_io.h"
#include "io/digest.h"
#include "io/png_file.h"
#include "io/small_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace bmp2zqi {
namespace {

namespace fs = std::filesystem;

// The signals that end a run and must find the thread that cleans up after
// it: libvips's threads, which know nothing of temporary files, hold them.
TEST(PictureLoading, TheLoadersThreadsLeaveTheCleanupSignalsToTheProgram) {
    ASSERT_FALSE(startPictureLibrary("picture_io_test"));
    // Large enough to be scaled on several threads.
    const std::vector<std::uint8_t> grey(2000 * 1500, 128);
    const EncodedFile png = greyPng(grey, 2000, 1500);
    ASSERT_FALSE(png.error) << png.error.message;
    LoadOptions options;
    options.scaling = Scaling::kFit;
    options.targetWidth = 320;
    options.targetHeight = 240;
    const LoadedPicture picture = loadPicture(png.bytes, options);
    ASSERT_FALSE(picture.error) << picture.error.message;
    EXPECT_EQ(picture.width, 320);

    const unsigned long held = 1ul << (SIGHUP - 1) | 1ul << (SIGINT - 1) | 1ul << (SIGTERM - 1);
    const std::string self = std::to_string(::getpid());
    int others = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string name;
        std::string blocked;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) name = line.substr(5);
            if (line.starts_with("SigBlk:")) blocked = line.substr(7);
        }
        ASSERT_FALSE(blocked.empty()) << task.path();
        EXPECT_EQ(std::stoul(blocked, nullptr, 16) & held, held) << "thread" << name;
        ++others;
    }
    EXPECT_GT(others, 0) << "libvips started no thread: nothing was shown";
    // The caller's own mask is as it was.
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_FALSE(sigismember(&mask, SIGINT));
}

// A PNG written by libpng of random samples, at any colour type and depth
// (a palette of random colours, every index in use), with `extra` called
// before the header is written, to add chunks.
std::vector<std::uint8_t> randomPng(int width, int height, int type, int depth, bool interlaced,
                                    const std::function<void(png_structp, png_infop)>& extra = {}) {
    std::vector<std::uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &file,
        [](png_structp self, png_bytep data, png_size_t length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(self));
            out->insert(out->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::mt19937 random(static_cast<unsigned>(width * 131 + type * 17 + depth));
    std::vector<png_color> palette(std::size_t{1} << std::min(depth, 8));
    for (png_color& colour : palette) {
        colour = {static_cast<png_byte>(random()), static_cast<png_byte>(random()),
                  static_cast<png_byte>(random())};
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (extra) extra(png, info);
    png_write_info(png, info);
    const int channels = type == PNG_COLOR_TYPE_RGB          ? 3
                         : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                             : 1;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * channels * depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(height),
                                            std::vector<png_byte>(rowBytes));
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        for (png_byte& byte : row) byte = static_cast<png_byte>(random());
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// libpng alone gives what libvips gives, byte for byte, for every colour type
// and depth that it reads, interlaced or not, at the picture's own size or
// centred on --pad's bars.
TEST(SmallPng, ReadsWhatLibvipsReads) {
    ASSERT_FALSE(startPictureLibrary("picture_io_test"));
    struct Kind {
        int type;
        int depth;
    };
    const Kind kinds[] = {
        {PNG_COLOR_TYPE_GRAY, 1},    {PNG_COLOR_TYPE_GRAY, 2},    {PNG_COLOR_TYPE_GRAY, 4},
        {PNG_COLOR_TYPE_GRAY, 8},    {PNG_COLOR_TYPE_GRAY, 16},   {PNG_COLOR_TYPE_RGB, 8},
        {PNG_COLOR_TYPE_RGB, 16},    {PNG_COLOR_TYPE_PALETTE, 1}, {PNG_COLOR_TYPE_PALETTE, 2},
        {PNG_COLOR_TYPE_PALETTE, 4}, {PNG_COLOR_TYPE_PALETTE, 8}};
    LoadOptions own;
    LoadOptions padded{
        .background = 200, .scaling = Scaling::kPad, .targetWidth = 40, .targetHeight = 31};
    for (const Kind& kind : kinds) {
        for (const bool interlaced : {false, true}) {
            for (const LoadOptions& options : {own, padded}) {
                const std::vector<std::uint8_t> file =
                    randomPng(37, 23, kind.type, kind.depth, interlaced);
                const std::string which = "type " + std::to_string(kind.type) + ", depth " +
                                          std::to_string(kind.depth) +
                                          (interlaced ? ", interlaced" : "") +
                                          (options.scaling == Scaling::kPad ? ", padded" : "");
                const std::optional<LoadedPicture> small = readSmallPng(file, options);
                ASSERT_TRUE(small.has_value()) << which;
                const LoadedPicture libvips = loadPicture(file, options);
                ASSERT_FALSE(libvips.error) << which << ": " << libvips.error.message;
                EXPECT_EQ(small->width, libvips.width) << which;
                EXPECT_EQ(small->height, libvips.height) << which;
                EXPECT_EQ(small->sourceWidth, libvips.sourceWidth) << which;
                EXPECT_EQ(small->sourceHeight, libvips.sourceHeight) << which;
                EXPECT_TRUE(small->rgb == libvips.rgb) << which;
            }
        }
    }
}

// What libpng alone would read differently from libvips, or not at all, is
// left to libvips.
TEST(SmallPng, LeavesToLibvipsWhatItWouldReadOtherwise) {
    const auto chunk = [](const char* name) {
        return [name](png_structp png, png_infop info) {
            const std::string_view which = name;
            if (which == "gAMA") png_set_gAMA(png, info, 1 / 1.8);
            if (which == "sRGB") png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
            if (which == "cHRM")
                png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
            if (which == "tRNS") {
                png_color_16 colour{};
                colour.red = 7;
                png_set_tRNS(png, info, nullptr, 0, &colour);
            }
            if (which == "eXIf") {
                // Orientation 6, which libvips turns.
                static png_byte exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0,
                                          3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0, 0,    0};
                png_set_eXIf_1(png, info, sizeof exif, exif);
            }
            if (which == "iCCP") {
                // libvips's own sRGB profile.
                VipsBlob* profile = nullptr;
                ASSERT_EQ(vips_profile_load("srgb", &profile, nullptr), 0);
                std::size_t length = 0;
                const void* bytes = vips_blob_get(profile, &length);
                png_set_iCCP(png, info, "sRGB", 0, static_cast<png_const_bytep>(bytes),
                             static_cast<png_uint_32>(length));
                vips_area_unref(VIPS_AREA(profile));
            }
        };
    };
    ASSERT_FALSE(startPictureLibrary("picture_io_test"));
    for (const char* name : {"gAMA", "sRGB", "cHRM", "tRNS", "eXIf", "iCCP"}) {
        const std::vector<std::uint8_t> file =
            randomPng(8, 8, PNG_COLOR_TYPE_RGB, 8, false, chunk(name));
        EXPECT_FALSE(readSmallPng(file, {}).has_value()) << name;
    }
    for (const int type : {PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA}) {
        EXPECT_FALSE(readSmallPng(randomPng(8, 8, type, 8, false), {}).has_value()) << type;
    }
    const std::vector<std::uint8_t> plain = randomPng(300, 300, PNG_COLOR_TYPE_RGB, 8, false);
    EXPECT_FALSE(readSmallPng(plain, {}).has_value()) << "larger than small";
    const std::vector<std::uint8_t> icon = randomPng(16, 16, PNG_COLOR_TYPE_RGB, 8, false);
    ASSERT_TRUE(readSmallPng(icon, {}).has_value());
    for (const LoadOptions& options :
         {LoadOptions{.scaling = Scaling::kFit, .targetWidth = 8, .targetHeight = 20},
          LoadOptions{.scaling = Scaling::kFill, .targetWidth = 16, .targetHeight = 8},
          LoadOptions{.scaling = Scaling::kFill, .targetWidth = 20, .targetHeight = 20},
          LoadOptions{.maxPixels = 255}, LoadOptions{.maxSourcePixels = 255}}) {
        EXPECT_FALSE(readSmallPng(icon, options).has_value()) << options.targetWidth;
    }
    // Cut short, or damaged: libvips says why.
    std::vector<std::uint8_t> cut(icon.begin(), icon.end() - 30);
    EXPECT_FALSE(readSmallPng(cut, {}).has_value());
    std::vector<std::uint8_t> damaged = icon;
    damaged[40] ^= 0xff;
    EXPECT_FALSE(readSmallPng(damaged, {}).has_value());
}

// PNGs from other writers (tests/data/png/make_pngs.py, the fuzzing seeds):
// every one that libpng alone reads gives libvips's pixels, and one with an
// orientation, before its pixels or after them where a reader that stops at
// the pixels never sees it, is left to libvips whole.
TEST(SmallPng, GivesLibvipsPixelsForThePngsOfOtherWriters) {
    ASSERT_FALSE(startPictureLibrary("picture_io_test"));
    const auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<fs::path> files;
    for (const char* folder : {PNG_TEST_FILES, PICTURE_SEEDS}) {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".png") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const LoadOptions ways[] = {
        {},
        {.background = 200, .scaling = Scaling::kPad, .targetWidth = 40, .targetHeight = 31},
        {.scaling = Scaling::kFit, .targetWidth = 40, .targetHeight = 30}};
    int compared = 0;
    for (const fs::path& path : files) {
        const std::vector<std::uint8_t> file = bytesOf(path);
        for (const LoadOptions& options : ways) {
            const std::optional<LoadedPicture> small = readSmallPng(file, options);
            if (!small) continue;
            const LoadedPicture libvips = loadPicture(file, options);
            const std::string which = path.filename().string() + ", scaling " +
                                      std::to_string(static_cast<int>(options.scaling));
            ASSERT_FALSE(libvips.error) << which << ": " << libvips.error.message;
            EXPECT_EQ(small->width, libvips.width) << which;
            EXPECT_EQ(small->height, libvips.height) << which;
            EXPECT_EQ(small->sourceWidth, libvips.sourceWidth) << which;
            EXPECT_EQ(small->sourceHeight, libvips.sourceHeight) << which;
            EXPECT_TRUE(small->rgb == libvips.rgb) << which;
            ++compared;
        }
    }
    // The palette with text after its pixels and the two small seeds, each
    // three ways.
    EXPECT_GE(compared, 9);
    for (const char* turned : {"exif-after-pixels.png", "exif-before-pixels.png"}) {
        const std::vector<std::uint8_t> file = bytesOf(fs::path(PNG_TEST_FILES) / turned);
        ASSERT_FALSE(file.empty()) << turned;
        EXPECT_FALSE(readSmallPng(file, {}).has_value()) << turned;
        EXPECT_FALSE(loadPicture(file, {}).error) << turned;
    }
}

// A file's digest is its bytes' whatever size an earlier look gave it: the
// size only saves the read that finds the end, and a file that grew or
// shrank since is read to its end. Sizes about the read block's (64 KiB).
TEST(Digest, AFileSizeSeenBeforeNeverCutsTheFileShort) {
    const fs::path path = fs::path(::testing::TempDir()) / "digest_test.bin";
    for (const std::size_t size : {0, 5, 65535, 65536, 65537, 200000}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        const std::string whole = digestOf(bytes);
        EXPECT_EQ(digestOfFile(path.string()), whole) << size;
        for (const std::uint64_t seen : {std::uint64_t{size}, std::uint64_t{size} + 1,
                                         std::uint64_t{size} / 2, std::uint64_t{65536}}) {
            EXPECT_EQ(digestOfFile(path.string(), seen), whole) << size << " seen as " << seen;
        }
    }
    fs::remove(path);
    EXPECT_EQ(digestOfFile(path.string(), 0), "");
}

}  // namespace
}  // namespace bmp2zqi
