// SPDX-License-Identifier: MIT
// zqi as a user runs it: real processes, real pictures from other tools, the
// exit status, standard error's lines and the files left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codec.h"
#include "pictures.h"
#include "support.h"
#include "zqi_in_process.h"

namespace bmp2zqi {
namespace {

using testing::Bytes;
using testing::operator+;
namespace fs = std::filesystem;
namespace pics = pictures;

const std::string kZqi = ZQI_PATH;
const std::string kConverter = BMP2ZQI_PATH;
const std::string kZqi2bmp = ZQI2BMP_PATH;
const fs::path kSuite = BMPSUITE_DIR;
const std::string kPython = "/usr/bin/python3";

// zqi as a process: for what only a process shows (its main, exit status,
// a user's permissions, terminals and limits).
testing::Result zqiProcess(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {kZqi};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run(kZqi, argv, cwd);
}

// zqi's run in this process: the same code as the program's main runs.
testing::Result zqi(const std::vector<std::string>& args, const fs::path& cwd,
                    const std::string& stdoutPath = {},
                    const std::string& stdinPath = "/dev/null") {
    return testing::runZqiHere(args, cwd, stdoutPath, stdinPath);
}

std::vector<std::string> errLines(const testing::Result& result) {
    std::vector<std::string> lines;
    std::istringstream in(result.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Pictures saved by Pillow, one process for many: {source, target} pairs, the
// format following the target's extension.
void pillowConvert(const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> args = {kPython, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "for a, b in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                     "    Image.open(a).save(b)\n"};
    for (const auto& [from, to] : pairs) args.insert(args.end(), {from, to});
    const testing::Result result = testing::run(kPython, args, cwd);
    ASSERT_EQ(result.status, 0) << result.err;
}

// A picture whose plain quantisation gives `levels` (top row first).
Bytes levelBmp(std::int32_t width, std::int32_t height, const std::vector<int>& levels) {
    return pics::makeBmp(width, height, pics::levelGreys(width, height, levels));
}

struct Method {
    std::string zqiName;
    std::string converterOption;
};
const Method kMethods[] = {{"ordered", "-ordered"}, {"diffuse", "-diffuse"}, {"none", "-nodither"}};

// The converting cases of the converter's own command-line table, and random
// 24-bit pictures of random sizes, odd widths among them.
std::vector<std::pair<std::string, Bytes>> sameBytesPictures() {
    const auto grey100 = [](const pics::BmpOptions& options) {
        return pics::makeBmp(8, 2, pics::flat(8, 2, 100), options);
    };
    std::vector<std::pair<std::string, Bytes>> pictures = {
        {"grey100.bmp", grey100({})},
        {"v5header.bmp", grey100({.infoHeaderBytes = 124, .offBits = 138})},
        {"gap.bmp", grey100({.offBits = 300})},
        {"low.bmp", grey100({.offBits = 0})},
        {"d2.bmp",
         levelBmp(24, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})},
        {"dot.bmp", levelBmp(1, 1, {3})},
        {"odd.bmp", levelBmp(3, 2, {0, 3, 0, 3, 0, 3})},
        {"white.bmp", pics::makeBmp(320, 200, pics::flat(320, 200, 255))},
    };
    std::mt19937 random(20261215);
    for (int i = 0; i < 10; ++i) {
        std::int32_t width = std::uniform_int_distribution<std::int32_t>(1, 400)(random);
        if (i % 2 == 0) width |= 1;
        const std::int32_t most =
            std::min<std::int32_t>(static_cast<std::int32_t>(kMaxPixels / width), 300);
        const std::int32_t height = std::uniform_int_distribution<std::int32_t>(1, most)(random);
        const pics::Pixels pixels = i % 3 == 0 ? pics::noise(width, height, random())
                                               : pics::photo(width, height, random());
        pictures.emplace_back("random" + std::to_string(i) + ".bmp",
                              pics::makeBmp(width, height, pixels));
    }
    return pictures;
}

TEST(ZqiEncodeCommand, WritesTheConvertersBytesForBmpAndForTheSamePixelsAsPng) {
    testing::TempDir dir;
    const auto pictures = sameBytesPictures();
    std::vector<std::pair<std::string, std::string>> toPng;
    for (const auto& [name, bytes] : pictures) {
        testing::writeFile(dir.path / name, bytes);
        toPng.emplace_back(name, fs::path(name).replace_extension(".png").string());
    }
    pillowConvert(dir.path, toPng);

    for (const auto& [name, bytes] : pictures) {
        const std::string png = fs::path(name).replace_extension(".png").string();
        for (const Method& method : kMethods) {
            const testing::Result converter =
                testing::run(kConverter, {kConverter, method.converterOption, name}, dir.path);
            ASSERT_EQ(converter.status, 0) << name;
            const Bytes expected = testing::readFile(dir.path / (name + ".zqi"));
            for (const std::string& input : {name, png}) {
                const testing::Result result = zqi(
                    {"encode", "-f", "--dither", method.zqiName, "-o", "out.zqi", input}, dir.path);
                ASSERT_EQ(result.status, 0) << input << ": " << result.err;
                EXPECT_EQ(testing::readFile(dir.path / "out.zqi"), expected)
                    << input << " " << method.zqiName;
            }
        }
    }
}

TEST(ZqiEncodeCommand, TheSameFourGreysInEveryFormatAndLayoutGiveTheSameFile) {
    testing::TempDir dir;
    // The four greys in a pattern of 23 x 9 pixels, with an odd width.
    std::vector<int> levels(23 * 9);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>(i * 7 / 5 % 4);
    testing::writeFile(dir.path / "source.bmp", levelBmp(23, 9, levels));
    ASSERT_EQ(testing::run(kConverter, {kConverter, "-nodither", "source.bmp"}, dir.path).status,
              0);
    const Bytes expected = testing::readFile(dir.path / "source.bmp.zqi");

    // Pillow writes each: PNG in grey, palette, 16-bit grey, RGB and RGBA; lossless
    // WebP; GIF; TIFF; PNM; BMP with a palette and with 32 bits.
    const testing::Result made =
        testing::run(kPython,
                     {kPython, "-c",
                      "from PIL import Image\n"
                      "rgb = Image.open('source.bmp').convert('RGB')\n"
                      "grey = rgb.convert('L')\n"
                      "grey.save('grey.png')\n"
                      "rgb.quantize(4).save('palette.png')\n"
                      "grey.point(lambda v: v * 257, 'I').save('grey16.png')\n"
                      "rgb.save('rgb.png')\n"
                      "rgb.convert('RGBA').save('rgba.png')\n"
                      "rgb.save('lossless.webp', lossless=True)\n"
                      "rgb.quantize(4).save('palette.gif')\n"
                      "rgb.save('rgb.tiff')\n"
                      "rgb.save('rgb.ppm')\n"
                      "grey.save('grey.pgm')\n"
                      "rgb.quantize(4).save('palette.bmp')\n"
                      "rgb.convert('RGBA').save('rgba.bmp')\n"},
                     dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string name :
         {"grey.png", "palette.png", "grey16.png", "rgb.png", "rgba.png", "lossless.webp",
          "palette.gif", "rgb.tiff", "rgb.ppm", "grey.pgm", "palette.bmp", "rgba.bmp"}) {
        const testing::Result result =
            zqi({"encode", "-q", "-f", "--dither", "none", "-o", "out.zqi", name}, dir.path);
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(testing::readFile(dir.path / "out.zqi"), expected) << name;
    }
}

// Phones' photos are HEIC. heif-enc (Debian's libheif-examples) makes real
// ones of Pillow's PNGs: bands of the four level greys come back as the same
// levels (HEVC is lossy, but a flat band stays far inside its level), the
// file is known by its first bytes whatever its name, and the pixel cap and a
// cut file are refused with the reason.
TEST(ZqiEncodeCommand, HeicPhotosAreReadThroughLibheif) {
    const std::string heifEnc = "/usr/bin/heif-enc";
    if (!fs::exists(heifEnc)) GTEST_SKIP() << heifEnc << " is missing";
    testing::TempDir dir;
    std::vector<int> levels(64 * 48);
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>(i % 64 / 16);
    testing::writeFile(dir.path / "bands.bmp", levelBmp(64, 48, levels));
    const testing::Result made =
        testing::run(kPython,
                     {kPython, "-c",
                      "from PIL import Image\n"
                      "Image.open('bands.bmp').convert('RGB').save('bands.png')\n"
                      "Image.new('RGB', (2000, 1000), (128, 128, 128)).save('big.png')\n"},
                     dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string name : {"bands", "big"}) {
        const testing::Result encoded = testing::run(
            heifEnc, {heifEnc, "-q", "95", "-o", name + ".heic", name + ".png"}, dir.path);
        ASSERT_EQ(encoded.status, 0) << name << ": " << encoded.err;
    }
    fs::copy_file(dir.path / "bands.heic", dir.path / "bands.dat");
    const auto raw = [&dir](const std::string& name) {
        const testing::Result result = zqi(
            {"encode", "-q", "-f", "--dither", "none", "--format", "raw", "-o", "out.raw", name},
            dir.path);
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        return testing::readFile(dir.path / "out.raw");
    };
    const Bytes expected = raw("bands.png");
    ASSERT_EQ(expected.size(), 64u * 48 / 4);
    EXPECT_EQ(raw("bands.heic"), expected);
    EXPECT_EQ(raw("bands.dat"), expected);

    const testing::Result capped =
        zqi({"encode", "-f", "--max-megapixels", "1", "big.heic"}, dir.path);
    EXPECT_EQ(capped.status, 1);
    EXPECT_EQ(errLines(capped).at(0),
              "zqi: big.heic: 2000 x 1000 is too large to load; --max-megapixels raises the limit");
    Bytes cut = testing::readFile(dir.path / "bands.heic");
    cut.resize(cut.size() / 2);
    testing::writeFile(dir.path / "cut.heic", cut);
    const testing::Result refused = zqi({"encode", "-f", "cut.heic"}, dir.path);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("zqi: cut.heic: the HEIF file")) << refused.err;
}

// The mean grey that a .zqi shows, from the level counts that zqi info gives.
double shownMean(const fs::path& folder, const std::string& name) {
    const testing::Result info = zqi({"info", "--json", name}, folder);
    const auto levels = nlohmann::json::parse(info.out).at(0).at("levels");
    constexpr double kGreys[4] = {255, 171, 85, 0};
    double sum = 0;
    double count = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        sum += kGreys[i] * levels.at(i).get<double>();
        count += levels.at(i).get<double>();
    }
    return sum / count;
}

// Camera and phone photos carry an ICC profile: their colours mean what the
// profile says, before and after fitting. Flat pictures made by ImageMagick
// and libvips, each fitted and dithered (Floyd-Steinberg keeps the mean
// tone); the expected grey is what ImageMagick makes of the file in sRGB.
TEST(ZqiEncodeCommand, ColourProfilesAreAppliedBeforeFitting) {
    const std::string icc = "/usr/share/color/icc/";
    for (const char* tool : {"/usr/bin/convert", "/usr/bin/vips"}) {
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
    }
    if (!fs::exists(icc + "sRGB.icc")) GTEST_SKIP() << "icc-profiles-free is missing";
    testing::TempDir dir;
    const std::string flat = "convert -size 400x300 xc:'rgb(@G,@G,@G)' -type TrueColor PNG24:";
    const struct {
        const char* name;
        std::string make;  // @G is the grey, @F the file
    } kinds[] = {
        {"plain", flat + "@F.png"},
        {"sRGB profile",
         flat + "@F.png && convert @F.png -profile " + icc + "sRGB.icc PNG24:@F.png"},
        {"Adobe RGB", flat + "@F.png && convert @F.png -profile " + icc + "sRGB.icc -profile " +
                          icc + "compatibleWithAdobeRGB1998.icc PNG24:@F.png"},
        {"linear grey", "convert -size 400x300 xc:'gray(@G)' -colorspace gray -profile " + icc +
                            "Gray.icc @F.png"},
        {"Display P3", flat + "plain-@F.png && vips icc_transform plain-@F.png @F.png p3"},
    };
    for (const int grey : {20, 40, 128, 250}) {
        for (const auto& kind : kinds) {
            std::string script = kind.make;
            for (std::size_t at; (at = script.find("@G")) != std::string::npos;)
                script.replace(at, 2, std::to_string(grey));
            for (std::size_t at; (at = script.find("@F")) != std::string::npos;)
                script.replace(at, 2, "in");
            // What a colour-managed reader makes of it, before any scaling.
            script +=
                " && convert in.png -profile " + icc + "sRGB.icc -format '%[fx:mean*255]' info:";
            const testing::Result made = testing::run("/bin/sh", {"sh", "-c", script}, dir.path);
            ASSERT_EQ(made.status, 0) << kind.name << ": " << made.err;
            const double expected = std::stod(made.out);
            const testing::Result encoded =
                zqi({"encode", "-q", "-f", "--fit", "100x100", "--dither", "floyd-steinberg",
                     "--no-linear", "-o", "out.zqi", "in.png"},
                    dir.path);
            ASSERT_EQ(encoded.status, 0) << kind.name << ": " << encoded.err;
            EXPECT_NEAR(shownMean(dir.path, "out.zqi"), expected, 1.0)
                << kind.name << ", grey " << grey;
        }
    }
}

// A GIF of a few dozen bytes whose screen and one frame claim width x height:
// its decoder must hold every pixel of it.
Bytes claimingGif(std::uint16_t width, std::uint16_t height) {
    const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    Bytes gif = {'G',          'I',  'F', '8', '9',  'a',  low(width), high(width), low(height),
                 high(height), 0x80, 0,   0,   0,    0,    0,          0xFF,        0xFF,
                 0xFF,         ',',  0,   0,   0,    0,    low(width), high(width), low(height),
                 high(height), 0,    2,   2,   0x44, 0x01, 0,          ';'};
    return gif;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // reserves terabytes of address space: no memory limit
#else
constexpr bool kSanitized = false;
#endif

// Files that are not what they claim, or claim far more than they hold:
// each is refused or converted within a bounded memory, with one line, and
// the files after it are still converted.
TEST(ZqiEncodeCommand, UntrustedFilesCostBoundedWorkAndNeverEndTheBatch) {
    testing::TempDir dir;
    const auto text = [](std::string_view bytes) { return Bytes(bytes.begin(), bytes.end()); };
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::string> extra;  // options
        int status;
        std::string line;  // the first line on standard error
    } cases[] = {
        // Only the formats zqi documents reach a decoder; the others are
        // known by their first bytes and refused unread.
        {"pdf.png",
         text("%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n"),
         {},
         1,
         "zqi: pdf.png: not a picture in a known format"},
        {"avif.png",
         text(std::string_view("\0\0\0\x18"
                               "ftypavif\0\0\0\0mif1avif",
                               24)),
         {},
         1,
         "zqi: avif.png: not a picture in a known format"},
        // A HEIF file's box that starts it and nothing else: its decoder
        // refuses it.
        {"heif.png",
         text(std::string_view("\0\0\0\x18"
                               "ftypheic\0\0\0\0mif1heic",
                               24)),
         {},
         1,
         "zqi: heif.png: the HEIF file"},
        {"svg.png",
         text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"/>"),
         {},
         1,
         "zqi: svg.png: not a picture in a known format"},
        {"psd.png",
         text("8BPS\0\1\0\0\0\0\0\0\0\3"),
         {},
         1,
         "zqi: psd.png: not a picture in a known format"},
        // 35 bytes that claim 16000 x 16000: over the cap, refused unread.
        {"huge.gif",
         claimingGif(16000, 16000),
         {},
         1,
         "zqi: huge.gif: 16000 x 16000 is too large to load; --max-megapixels raises the limit"},
        {"capped.gif",
         claimingGif(2000, 1000),
         {"--max-megapixels", "1"},
         1,
         "zqi: capped.gif: 2000 x 1000 is too large to load; --max-megapixels raises the limit"},
        // Just under the cap: decoded whole, within the memory limit below.
        {"big.gif", claimingGif(8000, 8000), {}, 0, "big.gif -> big.zqi: 240 x 240, "},
    };
    for (const auto& c : cases) {
        testing::writeFile(dir.path / c.name, c.file);
        testing::writeFile(dir.path / "after.bmp", pics::makeBmp(8, 4, pics::photo(8, 4)));
        std::vector<std::string> args = {kZqi, "encode", "-f", "--fit", "320x240"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {c.name, "after.bmp"});
        fs::remove(dir.path / "after.zqi");
        const testing::Result result = testing::run(kZqi, args, dir.path, {}, "/dev/null", [] {
            if (kSanitized) return;
            const rlimit value{std::size_t{768} << 20, std::size_t{768} << 20};
            if (::setrlimit(RLIMIT_AS, &value) != 0) ::_exit(125);
        });
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        const std::vector<std::string> lines = errLines(result);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_TRUE(lines[0].starts_with(c.line)) << c.name << ": " << lines[0];
        EXPECT_TRUE(fs::exists(dir.path / "after.zqi")) << c.name << ": the batch ended";
    }

    // Endless input is refused at the cap, with no more memory than the cap.
    const testing::Result endless =
        testing::run(kZqi, {kZqi, "encode", "-o", "out.zqi", "-"}, dir.path, {}, "/dev/zero", [] {
            if (kSanitized) return;
            const rlimit value{std::size_t{512} << 20, std::size_t{512} << 20};
            if (::setrlimit(RLIMIT_AS, &value) != 0) ::_exit(125);
        });
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "zqi: standard input: larger than 268435456 bytes\n");
}

TEST(ZqiEncodeCommand, TransparentPixelsLieOverTheBackgroundGrey) {
    testing::TempDir dir;
    // Black, left half opaque and right half transparent.
    const testing::Result made =
        testing::run(kPython,
                     {kPython, "-c",
                      "from PIL import Image\n"
                      "picture = Image.new('RGBA', (8, 2), (0, 0, 0, 255))\n"
                      "for y in range(2):\n"
                      "    for x in range(4, 8):\n"
                      "        picture.putpixel((x, y), (0, 0, 0, 0))\n"
                      "picture.save('half.png')\n"},
                     dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    struct Case {
        std::vector<std::string> background;
        std::uint8_t right;  // the level of the transparent half
    };
    for (const Case& c :
         {Case{{}, 0}, Case{{"--background", "0"}, 3}, Case{{"--background", "171"}, 1}}) {
        std::vector<std::string> args = {"encode", "-q", "-f", "--dither", "none", "half.png"};
        args.insert(args.end(), c.background.begin(), c.background.end());
        ASSERT_EQ(zqi(args, dir.path).status, 0);
        const Decoded decoded = decode(testing::readFile(dir.path / "half.zqi"));
        const std::uint8_t r = c.right;
        EXPECT_EQ(decoded.levels,
                  (std::vector<std::uint8_t>{3, 3, 3, 3, r, r, r, r, 3, 3, 3, 3, r, r, r, r}))
            << ::testing::PrintToString(c.background);
    }
}

// As processes: the program's exit statuses and streams.
TEST(ZqiCommand, HelpAndVersionGoToStandardOutput) {
    testing::TempDir dir;
    const auto zqi = zqiProcess;
    const testing::Result help = zqi({"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: zqi encode [OPTIONS] PICTURE...\n")) << help.out;
    EXPECT_NE(help.out.find("ordered, diffuse, none"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const testing::Result version = zqi({"encode", "--version"}, dir.path);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("zqi [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    const testing::Result none = zqi({}, dir.path);
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.starts_with("Usage: zqi encode")) << none.err;
    const testing::Result unknown = zqi({"convert", "a.png"}, dir.path);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("zqi: unknown command 'convert'\n")) << unknown.err;
}

// zqi loads libvips and libmicrohttpd as modules when a command first needs
// them: a copy of zqi without them still describes, decodes and helps,
// converts a small plain PNG (libpng alone reads it) as the build's zqi
// converts the same picture, says which module it lacks where one is needed,
// refuses a file that is not its module, and converts as the build's zqi does
// once its modules lie beside it.
TEST(ZqiCommand, LoadsItsModulesOnlyForTheCommandsThatNeedThem) {
    testing::TempDir dir;
    const fs::path built = fs::path(kZqi).parent_path();
    testing::writeFile(dir.path / "dot.bmp", levelBmp(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}));
    pillowConvert(dir.path, {{"dot.bmp", "dot.png"}});
    ASSERT_EQ(zqiProcess({"encode", "-q", "dot.bmp", "-o", "dot.zqi"}, dir.path).status, 0);
    const fs::path alone = dir.path / "alone";
    fs::create_directory(alone);
    fs::copy_file(kZqi, alone / "zqi");
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {(alone / "zqi").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run(argv[0], argv, dir.path);
    };
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"info", "dot.zqi"},
             {"decode", "-q", "--bmp", "dot.zqi", "-o", "back.bmp"},
             {"--version"}}) {
        const testing::Result result = run(args);
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    }
    EXPECT_TRUE(fs::exists(dir.path / "back.bmp"));
    const testing::Result small = run({"encode", "-q", "dot.png", "-o", "small.zqi"});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(testing::readFile(dir.path / "small.zqi"), testing::readFile(dir.path / "dot.zqi"));

    const testing::Result encode = run({"encode", "-q", "dot.bmp", "-o", "again.zqi"});
    EXPECT_EQ(encode.status, 1);
    EXPECT_EQ(
        errLines(encode),
        std::vector<std::string>{"zqi: dot.bmp: cannot load the picture module: "
                                 "zqi-pictures.so is in neither " +
                                 alone.string() + " nor " + alone.string() + "/" + ZQI_MODULE_DIR});
    EXPECT_FALSE(fs::exists(dir.path / "again.zqi"));
    const testing::Result serve = run({"serve", "--port", "0"});
    EXPECT_EQ(serve.status, 1);
    EXPECT_TRUE(
        serve.err.starts_with("zqi: serve: cannot load the server module: zqi-serve.so "
                              "is in neither "))
        << serve.err;

    fs::create_symlink(built / "zqi-serve.so", alone / "zqi-pictures.so");
    const testing::Result other = run({"encode", "-q", "dot.bmp", "-o", "again.zqi"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(errLines(other),
              std::vector<std::string>{"zqi: dot.bmp: cannot load the picture module: " +
                                       (alone / "zqi-pictures.so").string() +
                                       " is not zqi " ZQI_VERSION "'s"});

    fs::remove(alone / "zqi-pictures.so");
    fs::create_symlink(built / "zqi-pictures.so", alone / "zqi-pictures.so");
    const testing::Result converted = run({"encode", "-q", "dot.bmp", "-o", "again.zqi"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(testing::readFile(dir.path / "again.zqi"), testing::readFile(dir.path / "dot.zqi"));
}

TEST(ZqiEncodeCommand, ReportsEachPictureOnOneLineAndWarnsOfPixelsTheFormatCannotHold) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "photo.bmp", levelBmp(3, 3, {0, 1, 2, 3, 0, 1, 2, 3, 0}));
    pillowConvert(dir.path, {{"photo.bmp", "photo.png"}});
    fs::remove(dir.path / "photo.bmp");

    const testing::Result result = zqi({"encode", "--dither", "none", "photo.png"}, dir.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(errLines(result),
              (std::vector<std::string>{
                  "zqi: photo.png: warning: 3 x 3 is not a multiple of 4 pixels; the format "
                  "cannot store the last 1 (x, y): (2, 2)",
                  "photo.png -> photo.zqi: 3 x 3, none, Delta 1, 1 bytes"}));
    // Two bytes of 0x1B: one Delta 1 run over the fill byte.
    const Bytes expected = testing::zqiHeader(3, 3, 2, 0x1B, 1) + Bytes{0xFE};
    EXPECT_EQ(testing::readFile(dir.path / "photo.zqi"), expected);

    const testing::Result quiet = zqi({"encode", "-q", "-f", "photo.png"}, dir.path);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(errLines(quiet).size(), 1u) << "warnings stay: " << quiet.err;
}

// A run as an ordinary user: root may read and write anything, and the
// permission cases would not fail.
testing::Result zqiAsUser(const std::vector<std::string>& args, const fs::path& cwd) {
    if (::geteuid() != 0) return zqiProcess(args, cwd);
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     kZqi};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run("/usr/bin/setpriv", argv, cwd);
}

struct FailureCase {
    std::string name;
    std::vector<std::string> args;  // after "zqi encode"
    int status;
    std::vector<std::string> err;       // standard error's lines; "*" as the last: more follow
    std::set<std::string> files;        // the folder's files afterwards
    std::set<std::string> readOnlyDir;  // and those of the read-only folder "ro"
};

TEST(ZqiEncodeCommand, FailuresAndUsageErrorsGiveTheirStatusAndOneLineEach) {
    const std::vector<FailureCase> cases = {
        {"missing file", {"nothere.png"}, 1, {"zqi: nothere.png: No such file or directory"}, {}},
        {"unreadable file",
         {"secret.png"},
         1,
         {"zqi: secret.png: Permission denied"},
         {"secret.png"}},
        {"a folder", {"folder.png"}, 1, {"zqi: folder.png: Is a directory"}, {"folder.png"}},
        {"not a picture",
         {"notes.txt"},
         1,
         {"zqi: notes.txt: not a picture in a known format"},
         {"notes.txt"}},
        {"too big without --fit",
         {"big.png"},
         1,
         {"zqi: big.png: 400 x 300 is more than 76800 pixels; try --fit 320x240, or --format png "
          "(or another format) for up to 4096 x 4096"},
         {"big.png"}},
        {"too big, fitted", {"-q", "--fit", "320x240", "big.png"}, 0, {}, {"big.png", "big.zqi"}},
        {"output exists without --force",
         {"a.png", "-o", "taken.zqi"},
         1,
         {"zqi: taken.zqi: File exists; --force replaces it"},
         {"a.png", "taken.zqi"}},
        {"output exists, forced",
         {"-q", "-f", "a.png", "-o", "taken.zqi"},
         0,
         {},
         {"a.png", "taken.zqi"}},
        {"output folder read-only",
         {"a.png", "-d", "ro"},
         1,
         {"zqi: ro/a.zqi: Permission denied"},
         {"a.png"}},
        {"a batch with one bad file",
         {"a.png", "notes.txt", "b.png"},
         1,
         {"a.png -> a.zqi: 4 x 2, tone-dependent, RAW, 2 bytes",
          "zqi: notes.txt: not a picture in a known format",
          "b.png -> b.zqi: 4 x 2, tone-dependent, RAW, 2 bytes"},
         {"a.png", "a.zqi", "b.png", "b.zqi", "notes.txt"}},
        {"two inputs, one output name",
         {"a.png", "a.bmp"},
         1,
         {"a.png -> a.zqi: 4 x 2, tone-dependent, RAW, 2 bytes",
          "zqi: a.zqi: already written in this run; use -o or -d to part them"},
         {"a.png", "a.bmp", "a.zqi"}},
        {"unknown option",
         {"--colour", "a.png"},
         2,
         {"zqi: encode: unknown option '--colour'", "*"},
         {"a.png"}},
        {"unknown method",
         {"--dither", "floyd", "a.png"},
         2,
         {"zqi: unknown dithering method 'floyd' (choose from ordered, diffuse, none, "
          "floyd-steinberg, atkinson, bayer, blue-noise, ostromoukhov, zhou-fang, jarvis, stucki, "
          "sierra, sierra-lite, search, tone-dependent, adaptive)",
          "*"},
         {"a.png"}},
        {"target too big",
         {"--fit", "400x300", "a.png"},
         2,
         {"zqi: --fit takes WxH of at most 76800 pixels, such as 320x240, not '400x300'; zqi "
          "holds a .zqi: --format png (or raw, ...) takes up to 4096 x 4096",
          "*"},
         {"a.png"}},
        {"target whose area wraps 64 bits",
         {"--fit", "4294967296x4294967296", "a.png"},
         2,
         {"zqi: --fit takes WxH of at most 16777216 pixels (4096 x 4096), such as 800x480, not "
          "'4294967296x4294967296'",
          "*"},
         {"a.png"}},
        {"-o with two pictures",
         {"-o", "x.zqi", "a.png", "b.png"},
         2,
         {"zqi: -o names the output of a single file; use -d for many", "*"},
         {"a.png", "b.png"}},
        {"no picture", {"-f"}, 2, {"zqi: encode: no file named", "*"}, {}},
        {"--levels with a designed method",
         {"--dither", "ordered", "--levels", "250,170,80,5", "a.png"},
         2,
         {"zqi: --levels does not apply to ordered, which keeps bmp2zqi's bytes; choose "
          "floyd-steinberg, atkinson, bayer, blue-noise, ostromoukhov, zhou-fang, jarvis, stucki, "
          "sierra, sierra-lite, search, tone-dependent or adaptive",
          "*"},
         {"a.png"}},
        {"--linear with a designed method",
         {"--linear", "--dither", "diffuse", "a.png"},
         2,
         {"zqi: --linear does not apply to diffuse, which keeps bmp2zqi's bytes; choose "
          "floyd-steinberg, atkinson, bayer, blue-noise, ostromoukhov, zhou-fang, jarvis, stucki, "
          "sierra, sierra-lite, tone-dependent or adaptive",
          "*"},
         {"a.png"}},
        {"--no-linear with a designed method",
         {"--dither", "ordered", "--no-linear", "a.png"},
         2,
         {"zqi: --no-linear does not apply to ordered, which keeps bmp2zqi's bytes; choose "
          "floyd-steinberg, atkinson, bayer, blue-noise, ostromoukhov, zhou-fang, jarvis, stucki, "
          "sierra, sierra-lite, tone-dependent or adaptive",
          "*"},
         {"a.png"}},
        {"--strength with a designed method",
         {"--dither", "none", "--strength", "50", "a.png"},
         2,
         {"zqi: --strength does not apply to none, which keeps bmp2zqi's bytes; choose "
          "floyd-steinberg, atkinson, ostromoukhov, zhou-fang, jarvis, stucki, sierra, "
          "sierra-lite or tone-dependent",
          "*"},
         {"a.png"}},
        {"--strength without error diffusion",
         {"--dither", "bayer", "--strength", "50", "a.png"},
         2,
         {"zqi: --strength applies to error diffusion (floyd-steinberg, atkinson, ostromoukhov, "
          "zhou-fang, jarvis, stucki, sierra, sierra-lite, tone-dependent), not to bayer",
          "*"},
         {"a.png"}},
        {"--linear with search, which always works in linear light",
         {"--dither", "search", "--linear", "a.png"},
         2,
         {"zqi: --linear applies to floyd-steinberg, atkinson, bayer, blue-noise, ostromoukhov, "
          "zhou-fang, jarvis, stucki, sierra, sierra-lite, tone-dependent, adaptive, not to search",
          "*"},
         {"a.png"}},
        {"three levels",
         {"--levels", "255,128,0", "a.png"},
         2,
         {"zqi: --levels takes four greys 0-255, such as 255,171,85,0, not '255,128,0'", "*"},
         {"a.png"}},
        {"two equal levels",
         {"--levels", "255,85,85,0", "a.png"},
         2,
         {"zqi: --levels takes the greys in order of light, each level darker than the one "
          "before, not '255,85,85,0': level 2 (85) is the same as level 1 (85)",
          "*"},
         {"a.png"}},
        {"levels out of the order of light",
         {"--levels", "255,151,206,0", "a.png"},
         2,
         {"zqi: --levels takes the greys in order of light, each level darker than the one "
          "before, not '255,151,206,0': level 2 (206) is lighter than level 1 (151)",
          "*"},
         {"a.png"}},
        {"an inverted panel's levels out of order",
         {"--levels", "10,90,80,240", "a.png"},
         2,
         {"zqi: --levels takes the greys in order of light, each level lighter than the one "
          "before, not '10,90,80,240': level 2 (80) is darker than level 1 (90)",
          "*"},
         {"a.png"}},
        {"a gamma with a decimal too many",
         {"--gamma", "1.234", "a.png"},
         2,
         {"zqi: --gamma takes at most 2 decimals (0.1 to 10), not '1.234'", "*"},
         {"a.png"}},
        {"a gamma out of range with too many decimals",
         {"--gamma", "12.345", "a.png"},
         2,
         {"zqi: --gamma takes a gamma from 0.1 to 10, not '12.345'", "*"},
         {"a.png"}},
        {"a strength with a decimal",
         {"--strength", "50.5", "a.png"},
         2,
         {"zqi: --strength takes whole numbers (0 to 100), not '50.5'", "*"},
         {"a.png"}},
        {"strength above 100",
         {"--strength", "120", "a.png"},
         2,
         {"zqi: --strength takes a percentage from 0 to 100, not '120'", "*"},
         {"a.png"}},
        {"--fit with --fill",
         {"--fit", "320x240", "--fill", "320x240", "a.png"},
         2,
         {"zqi: only one of --fit, --fill and --pad may be given", "*"},
         {"a.png"}},
        {"an empty -o",
         {"-f", "-o", "", "a.png"},
         2,
         {"zqi: -o needs a file name ('-': standard output)", "*"},
         {"a.png"}},
        {"an empty -d", {"-d", "", "a.png"}, 2, {"zqi: -d needs a folder name", "*"}, {"a.png"}},
        {"an unknown short option in a group",
         {"-xq", "a.png"},
         2,
         {"zqi: encode: unknown option '-x'", "*"},
         {"a.png"}},
        {"an unknown short option after the file",
         {"a.png", "-qx"},
         2,
         {"zqi: encode: unknown option '-x'", "*"},
         {"a.png"}},
        {"an unknown long option with a value",
         {"--colour=grey", "a.png"},
         2,
         {"zqi: encode: unknown option '--colour'", "*"},
         {"a.png"}},
        {"a source cap out of range",
         {"--max-megapixels", "0", "a.png"},
         2,
         {"zqi: --max-megapixels takes a number from 1 to 1024, not '0'", "*"},
         {"a.png"}},
        // Nothing is replaced in a device or a folder: no "File exists" there.
        {"a device as output", {"-q", "a.png", "-o", "/dev/null"}, 0, {}, {"a.png"}},
        {"a folder as output",
         {"a.png", "-o", "folder.png"},
         1,
         {"zqi: folder.png: Is a directory"},
         {"a.png", "folder.png"}},
        {"a missing output folder is made",
         {"-q", "a.png", "-d", "new/deeper"},
         0,
         {},
         {"a.png", "new"}},
        // A name must not drive the terminal.
        {"control characters in a name",
         {"\x1b]0;title\x07\x1b[31mred\x9b.png"},
         1,
         {"zqi: \\x1b]0;title\\x07\\x1b[31mred\\x9b.png: No such file or directory"},
         {}},
    };
    // The pictures, made by Pillow once and copied into each case's folder.
    testing::TempDir made;
    const Bytes small = pics::makeBmp(4, 2, pics::flat(4, 2, 100));
    for (const std::string name : {"a.bmp", "a.png", "b.png", "secret.png"})
        testing::writeFile(made.path / name, small);
    testing::writeFile(made.path / "big.png", pics::makeBmp(400, 300, pics::photo(400, 300)));
    testing::writeFile(made.path / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    testing::writeFile(made.path / "taken.zqi", Bytes(7, 0xEE));
    pillowConvert(made.path, {{"a.png", "a.png"},
                              {"b.png", "b.png"},
                              {"secret.png", "secret.png"},
                              {"big.png", "big.png"}});
    for (const FailureCase& c : cases) {
        testing::TempDir dir;
        fs::permissions(dir.path, fs::perms::all);
        for (const auto& entry : fs::directory_iterator(made.path)) {
            const std::string name = entry.path().filename().string();
            if (std::find(c.args.begin(), c.args.end(), name) != c.args.end() ||
                c.files.contains(name)) {
                fs::copy_file(entry.path(), dir.path / name);
            }
        }
        if (c.files.contains("folder.png")) fs::create_directory(dir.path / "folder.png");
        if (fs::exists(dir.path / "secret.png"))
            fs::permissions(dir.path / "secret.png", fs::perms::none);
        const bool readOnly = std::find(c.args.begin(), c.args.end(), "ro") != c.args.end();
        if (readOnly) {
            fs::create_directory(dir.path / "ro");
            fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
        }

        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Only the cases of permissions need a process of another user.
        const testing::Result result = fs::exists(dir.path / "secret.png") || readOnly
                                           ? zqiAsUser(args, dir.path)
                                           : zqi(args, dir.path);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
        std::vector<std::string> lines = errLines(result);
        std::vector<std::string> expected = c.err;
        if (!expected.empty() && expected.back() == "*") {
            expected.pop_back();
            EXPECT_GT(lines.size(), expected.size()) << c.name;
            lines.resize(std::min(lines.size(), expected.size()));
        }
        EXPECT_EQ(lines, expected) << c.name;

        std::set<std::string> files = filesIn(dir.path);
        files.erase("ro");
        EXPECT_EQ(files, c.files) << c.name << ": nothing else, no temporary file, is left";
        if (readOnly) {
            EXPECT_EQ(filesIn(dir.path / "ro"), std::set<std::string>{}) << c.name;
        }
        if (c.name == "output exists without --force") {
            EXPECT_EQ(testing::readFile(dir.path / "taken.zqi"), Bytes(7, 0xEE));
        }
        std::error_code ignored;
        fs::permissions(dir.path / "ro", fs::perms::all, ignored);
    }
}

// Levels of a .zqi file as the library decodes them, as rows of digits.
std::string levelRows(const Bytes& file, std::int32_t& width, std::int32_t& height) {
    const Decoded decoded = decode(file);
    EXPECT_FALSE(decoded.error) << decoded.error.message;
    width = decoded.width;
    height = decoded.height;
    std::string rows;
    for (std::size_t i = 0; i < decoded.levels.size(); ++i) {
        rows += static_cast<char>('0' + decoded.levels[i]);
        if ((i + 1) % static_cast<std::size_t>(decoded.width) == 0) rows += '\n';
    }
    return rows;
}

TEST(ZqiEncodeCommand, EveryGoodSuitePictureGivesTheLevelsOfAnIndependentDecoder) {
    testing::TempDir dir;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(kSuite / "g")) {
        const std::string name = entry.path().stem().string();
        const testing::Result result =
            zqi({"encode", "-q", "-f", "--dither", "none", "-o", "out.zqi", entry.path().string()},
                dir.path);
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;

        std::ifstream reference(kSuite / "levels" / (name + ".txt"));
        ASSERT_TRUE(reference) << "no reference levels for " << name;
        std::int32_t width = 0;
        std::int32_t height = 0;
        reference >> width >> height;
        reference.ignore();
        const std::string expected((std::istreambuf_iterator<char>(reference)),
                                   std::istreambuf_iterator<char>());
        std::int32_t gotWidth = 0;
        std::int32_t gotHeight = 0;
        const std::string got =
            levelRows(testing::readFile(dir.path / "out.zqi"), gotWidth, gotHeight);
        EXPECT_EQ(gotWidth, width) << name;
        EXPECT_EQ(gotHeight, height) << name;
        EXPECT_TRUE(got == expected) << name << ": levels differ from the reference";
        ++checked;
    }
    EXPECT_EQ(checked, 27) << "the suite's good pictures are all there";
}

TEST(ZqiEncodeCommand, BadSuitePicturesConvertOrFailWithOneLineAndLeaveNothing) {
    // What the loading library recovers a sensible picture from; the rest fail.
    const std::set<std::string> converting = {
        "badbitssize",  "baddens1",   "baddens2",   "badheadersize", "badrle",
        "badrle4",      "badrle4bis", "badrle4ter", "badrlebis",     "badrleter",
        "pal8badindex", "rgb16-880",  "rletopdown",
    };
    std::set<std::string> converted;
    for (const auto& entry : fs::directory_iterator(kSuite / "b")) {
        const std::string name = entry.path().stem().string();
        testing::TempDir dir;
        fs::copy_file(entry.path(), dir.path / entry.path().filename());
        const testing::Result result =
            zqi({"encode", "-q", entry.path().filename().string()}, dir.path);
        if (result.status == 0) {
            converted.insert(name);
            const Decoded decoded = decode(testing::readFile(dir.path / (name + ".zqi")));
            EXPECT_FALSE(decoded.error) << name;
            continue;
        }
        EXPECT_EQ(result.status, 1) << name << ": " << result.err;
        const std::vector<std::string> lines = errLines(result);
        ASSERT_EQ(lines.size(), 1u) << name << ": " << result.err;
        EXPECT_TRUE(lines[0].starts_with("zqi: " + name + ".bmp: ")) << lines[0];
        EXPECT_GT(lines[0].size(), ("zqi: " + name + ".bmp: ").size() + 8) << lines[0];
        EXPECT_EQ(filesIn(dir.path), std::set<std::string>{name + ".bmp"}) << name;
    }
    EXPECT_EQ(converted, converting);
}

TEST(ZqiEncodeCommand, ShortBmpPixelDataIsRefusedWithWhereTheFileEnds) {
    testing::TempDir dir;
    Bytes bmp = pics::makeBmp(8, 8, pics::photo(8, 8));  // 54 + 8 x 24 bytes
    bmp.resize(100);
    testing::writeFile(dir.path / "short.bmp", bmp);
    const testing::Result result = zqi({"encode", "short.bmp"}, dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        errLines(result),
        (std::vector<std::string>{"zqi: short.bmp: file ends at byte 100; the picture needs 246"}));
    EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"short.bmp"});
}

TEST(ZqiEncodeCommand, FitsAPhotoTurnedByExifUpright) {
    testing::TempDir dir;
    // Stored 4000 x 3000 with a black block at its top left; "rotate 90" shows
    // it 3000 x 4000, with the block at the top right.
    const testing::Result made =
        testing::run(kPython,
                     {kPython, "-c",
                      "from PIL import Image, ImageDraw\n"
                      "picture = Image.new('RGB', (4000, 3000), 'white')\n"
                      "ImageDraw.Draw(picture).rectangle((0, 0, 999, 749), fill='black')\n"
                      "exif = Image.Exif()\n"
                      "exif[0x0112] = 6\n"
                      "picture.save('photo.jpg', exif=exif, quality=90)\n"},
                     dir.path);
    ASSERT_EQ(made.status, 0) << made.err;

    const testing::Result result = zqi({"encode", "--fit", "320x240", "photo.jpg"}, dir.path);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(errLines(result).size(), 1u) << result.err;
    EXPECT_TRUE(
        errLines(result)[0].starts_with("photo.jpg -> photo.zqi: 180 x 240, tone-dependent, "))
        << result.err;
    const Decoded decoded = decode(testing::readFile(dir.path / "photo.zqi"));
    ASSERT_FALSE(decoded.error);
    ASSERT_EQ(decoded.width, 180);
    ASSERT_EQ(decoded.height, 240);
    const auto level = [&](int x, int y) {
        return decoded.levels[static_cast<std::size_t>(y * 180 + x)];
    };
    // The block is 45 x 60 after scaling; corners are tested well inside and outside it.
    EXPECT_EQ(level(170, 10), 3);
    EXPECT_EQ(level(140, 50), 3);
    EXPECT_EQ(level(10, 10), 0);
    EXPECT_EQ(level(10, 230), 0);
    EXPECT_EQ(level(170, 230), 0);
    EXPECT_NEAR(static_cast<double>(decoded.levelCounts[3]), 45 * 60, 200);
}

TEST(ZqiEncodeCommand, FitKeepsSmallPicturesAndFillCropsOrEnlargesToTheExactSize) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(40, 30, pics::photo(40, 30)));
    struct Case {
        std::vector<std::string> scaling;
        std::int32_t width, height;
    };
    const Case cases[] = {{{}, 40, 30},
                          {{"--fit", "320x240"}, 40, 30},
                          {{"--fit", "20x20"}, 20, 15},
                          {{"--fill", "40x10"}, 40, 10},
                          {{"--fill", "80x60"}, 80, 60},
                          {{"--fill", "10x30"}, 10, 30}};
    Bytes unscaled;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", "-q", "-f", "-o", "out.zqi", "p.bmp"};
        args.insert(args.end(), c.scaling.begin(), c.scaling.end());
        const testing::Result result = zqi(args, dir.path);
        ASSERT_EQ(result.status, 0) << result.err;
        const Bytes file = testing::readFile(dir.path / "out.zqi");
        const Decoded decoded = decode(file);
        EXPECT_EQ(decoded.width, c.width) << ::testing::PrintToString(c.scaling);
        EXPECT_EQ(decoded.height, c.height) << ::testing::PrintToString(c.scaling);
        if (c.scaling.empty()) unscaled = file;
        if (c.width == 40 && c.height == 30) {
            EXPECT_EQ(file, unscaled) << "a picture that fits is not resampled";
        }
    }
}

TEST(ZqiEncodeCommand, PadFitsThenCentresOnTheBackgroundGrey) {
    testing::TempDir dir;
    // Grey 171 is level 1 by plain quantisation, scaled or not.
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(40, 30, pics::flat(40, 30, 171)));
    struct Case {
        std::vector<std::string> args;
        std::int32_t width, height;  // the output
        std::int32_t x, y, w, h;     // where the picture lies in it
        std::uint8_t bar;            // the bars' level
    };
    const Case cases[] = {
        {{"--pad", "60x40"}, 60, 40, 10, 5, 40, 30, 0},
        // Fitted to 20 x 15 first; the odd rows of the bars go below.
        {{"--pad", "20x20"}, 20, 20, 0, 2, 20, 15, 0},
        {{"--pad", "41x60", "--background", "0"}, 41, 60, 0, 15, 40, 30, 3},
        {{"--pad", "40x30", "--background", "85"}, 40, 30, 0, 0, 40, 30, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", "-q", "-f",      "--dither",
                                         "none",   "-o", "out.zqi", "p.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::Result result = zqi(args, dir.path);
        ASSERT_EQ(result.status, 0) << result.err;
        const Decoded decoded = decode(testing::readFile(dir.path / "out.zqi"));
        ASSERT_EQ(decoded.width, c.width) << ::testing::PrintToString(c.args);
        ASSERT_EQ(decoded.height, c.height) << ::testing::PrintToString(c.args);
        std::vector<std::uint8_t> expected;
        for (std::int32_t y = 0; y < c.height; ++y) {
            for (std::int32_t x = 0; x < c.width; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                expected.push_back(inside ? 1 : c.bar);
            }
        }
        EXPECT_EQ(decoded.levels, expected) << ::testing::PrintToString(c.args);
    }
}

TEST(ZqiEncodeCommand, ProgressBarOnlyWhenManyPicturesGoToATerminal) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ::close(terminal);
    testing::TempDir dir;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        testing::writeFile(dir.path / name, pics::makeBmp(8, 8, pics::photo(8, 8)));
    }
    // script(1) gives the program a terminal and copies what it shows.
    const auto inTerminal = [&](const std::string& command) {
        return testing::run("/usr/bin/script", {"script", "-qec", command, "/dev/null"}, dir.path);
    };
    const testing::Result many = inTerminal(kZqi + " encode -f a.bmp b.bmp c.bmp");
    EXPECT_EQ(many.status, 0);
    EXPECT_NE(many.out.find("] 3/3"), std::string::npos) << many.out;
    EXPECT_NE(many.out.find("b.bmp -> b.zqi"), std::string::npos) << many.out;

    const testing::Result quiet = inTerminal(kZqi + " encode -q -f a.bmp b.bmp c.bmp");
    EXPECT_EQ(quiet.out, "");
    const testing::Result one = inTerminal(kZqi + " encode -f a.bmp");
    EXPECT_EQ(one.out.find("1/1"), std::string::npos) << one.out;
    const testing::Result piped = zqi({"encode", "-f", "a.bmp", "b.bmp", "c.bmp"}, dir.path);
    EXPECT_EQ(errLines(piped).size(), 3u) << piped.err;

    // Binary data never reaches the terminal, whichever name leads to it.
    for (const char* output : {"-", "/dev/tty", "/dev/stdout"}) {
        const testing::Result refused =
            inTerminal(kZqi + " encode -q -o " + output + " a.bmp; echo status $?");
        EXPECT_NE(refused.out.find("will not write binary data to a terminal"), std::string::npos)
            << output << ": " << refused.out;
        EXPECT_NE(refused.out.find("status 1"), std::string::npos) << output;
        EXPECT_EQ(refused.out.find("zqim"), std::string::npos) << output;
    }
}

TEST(ZqiDecodeCommand, WritesPngOrBmpOfTheLevelGreysAndUsesStandardStreams) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "photo.bmp", pics::makeBmp(37, 21, pics::photo(37, 21)));
    ASSERT_EQ(testing::run(kConverter, {kConverter, "photo.bmp"}, dir.path).status, 0);
    fs::rename(dir.path / "photo.bmp.zqi", dir.path / "p.zqi");

    // BMP: the bytes zqi2bmp writes.
    ASSERT_EQ(testing::run(kZqi2bmp, {kZqi2bmp, "p.zqi", "expected.bmp"}, dir.path).status, 0)
        << "zqi2bmp";
    const testing::Result bmp = zqi({"decode", "--bmp", "p.zqi"}, dir.path);
    EXPECT_EQ(bmp.status, 0) << bmp.err;
    // The name is appended to, never replaced: p.png may be the picture p.zqi came from.
    EXPECT_EQ(errLines(bmp), std::vector<std::string>{"p.zqi -> p.zqi.bmp: 37 x 21"});
    EXPECT_EQ(testing::readFile(dir.path / "p.zqi.bmp"),
              testing::readFile(dir.path / "expected.bmp"));

    // PNG, through the standard streams: its greys are the four levels', so
    // encoding it without dithering gives the same file back.
    const testing::Result png = zqi({"decode", "-q", "-"}, dir.path, (dir.path / "p.png").string(),
                                    (dir.path / "p.zqi").string());
    EXPECT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(png.err, "");
    const testing::Result again = zqi({"encode", "-q", "--dither", "none", "-o", "-", "p.png"},
                                      dir.path, (dir.path / "again.zqi").string());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(testing::readFile(dir.path / "again.zqi"), testing::readFile(dir.path / "p.zqi"));

    testing::writeFile(dir.path / "bad.zqi", Bytes(10, 0));
    const testing::Result bad = zqi({"decode", "bad.zqi"}, dir.path);
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(errLines(bad).size(), 1u) << bad.err;
    EXPECT_TRUE(errLines(bad)[0].starts_with("zqi: bad.zqi: ")) << bad.err;
    EXPECT_FALSE(fs::exists(dir.path / "bad.png"));
}

// The same pixels top-down as red, green, blue, for the library.
Bytes topDownRgb(const pics::Pixels& bgr, std::int32_t width, std::int32_t height) {
    Bytes rgb;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &bgr[3 * static_cast<std::size_t>(y * width + x)];
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
        }
    }
    return rgb;
}

TEST(ZqiDither, NewMethodsAndTheirOptionsReachTheLibrary) {
    testing::TempDir dir;
    const std::int32_t width = 123, height = 76;
    const pics::Pixels pixels = pics::photo(width, height, 9);
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(width, height, pixels));
    const Bytes rgb = topDownRgb(pixels, width, height);

    struct Case {
        std::vector<std::string> args;
        EncodeOptions options;
    };
    const std::vector<Case> cases = {
        {{}, {DitherMethod::kToneDependent}},
        {{"--dither", "tone-dependent", "--no-linear"},
         {.dither = DitherMethod::kToneDependent, .linear = false}},
        {{"--dither", "adaptive"}, {DitherMethod::kAdaptive}},
        {{"--dither", "atkinson", "--strength", "60"},
         {.dither = DitherMethod::kAtkinson, .strength = 60}},
        {{"--dither", "bayer", "--levels", "240,160,80,10"},
         {.dither = DitherMethod::kBayer, .levels = {240, 160, 80, 10}}},
        {{"--linear", "--dither", "blue-noise"},
         {.dither = DitherMethod::kBlueNoise, .linear = true}},
        {{"--no-linear", "--dither", "blue-noise"},
         {.dither = DitherMethod::kBlueNoise, .linear = false}},
        {{"--dither", "ostromoukhov", "--no-linear"},
         {.dither = DitherMethod::kOstromoukhov, .linear = false}},
        {{"--dither", "zhou-fang", "--linear"},
         {.dither = DitherMethod::kZhouFang, .linear = true}},
        {{"--dither", "jarvis", "--strength", "80"},
         {.dither = DitherMethod::kJarvis, .strength = 80}},
        {{"--dither", "stucki", "--levels", "240,160,80,10"},
         {.dither = DitherMethod::kStucki, .levels = {240, 160, 80, 10}}},
        {{"--dither", "sierra"}, {DitherMethod::kSierra}},
        {{"--dither", "sierra-lite", "--linear", "--strength", "90"},
         {.dither = DitherMethod::kSierraLite, .linear = true, .strength = 90}},
        {{"--dither", "floyd-steinberg", "--strength", "25%", "--linear", "--levels",
          "230,150,70,20"},
         {.dither = DitherMethod::kFloydSteinberg,
          .levels = {230, 150, 70, 20},
          .linear = true,
          .strength = 25}},
    };
    const testing::Result help = zqi({"--help"}, dir.path);
    EXPECT_NE(help.out.find("(default: tone-dependent)"), std::string::npos) << help.out;
    for (const DitherName& entry : kDitherNames)
        EXPECT_NE(help.out.find(entry.name), std::string::npos) << entry.name;
    // The lists of methods grow: they break to fit a terminal's 80 columns.
    std::size_t lineStart = 0;
    for (std::size_t end = help.out.find('\n'); end != std::string::npos;
         lineStart = end + 1, end = help.out.find('\n', lineStart)) {
        EXPECT_LE(end - lineStart, 80u) << help.out.substr(lineStart, end - lineStart);
    }

    std::vector<Bytes> files;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", "-f", "-o", "out.zqi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("p.bmp");
        const testing::Result result = zqi(args, dir.path);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string method(ditherName(c.options.dither));
        EXPECT_TRUE(result.err.starts_with("p.bmp -> out.zqi: 123 x 76, " + method + ", "))
            << result.err;
        const Encoded expected = encode({rgb, width, height}, c.options);
        ASSERT_FALSE(expected.error) << expected.error.message;
        EXPECT_EQ(testing::readFile(dir.path / "out.zqi"), expected.file) << method;
        files.push_back(expected.file);
    }
    // Each option changes the result: none of them is dropped on the way.
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = i + 1; j < files.size(); ++j)
            EXPECT_NE(files[i], files[j]) << i << " " << j;
}

// An option and its value as zqi takes them: "--strength 50", "--normalize",
// "--no-linear".
std::vector<std::string> optionWords(const OptionInfo& option, const OptionValues& values) {
    if (option.kind == OptionKind::kSwitch)
        return {(values[0] != 0 ? "--" : "--no-") + std::string(option.name)};
    return {"--" + std::string(option.name), showValues(option, values)};
}

// The table of options and the real program never drift apart: each
// option is taken by exactly the methods the table names, its range ends are
// taken and one step beyond is a usage error, and --help lists it with its
// default.
TEST(ZqiDither, EveryOptionOfTheTableIsTakenAndRefusedAsTheTableSays) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(8, 4, pics::photo(8, 4, 2)));
    const auto run = [&](const std::string& method, const std::vector<std::string>& words) {
        std::vector<std::string> args = {"encode", "-q", "-f", "-o", "out.zqi"};
        if (method != "") args.insert(args.end(), {"--dither", method});
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("p.bmp");
        return zqi(args, dir.path);
    };
    const testing::Result help = zqi({"--help"}, dir.path);
    for (const OptionInfo& option : kOptionTable) {
        const std::string name(option.name);
        EXPECT_NE(help.out.find("--" + name + (option.argument.empty() ? "" : " ")),
                  std::string::npos)
            << name;
        if (option.kind != OptionKind::kSwitch && option.kind != OptionKind::kMethod) {
            EXPECT_NE(help.out.find("(default: " + showValues(option, option.defaults)),
                      std::string::npos)
                << name;
        }
        if (option.kind == OptionKind::kMethod) {
            EXPECT_EQ(run("", {"--" + name, "nosuch"}).status, 2) << name;
            continue;
        }
        for (const DitherName& method : kDitherNames) {
            const std::string what = name + " with " + std::string(method.name);
            // A value other than the default: the last grey, or a range end.
            OptionValues value = option.defaults;
            // (a pair's second value at its least, which keeps the product
            // of the two within bounds).
            value[option.count() - 1] = option.kind == OptionKind::kGreys  ? 1
                                        : option.kind == OptionKind::kPair ? option.min
                                        : value[0] == option.max           ? option.min
                                                                           : option.max;
            const testing::Result given = run(std::string(method.name), optionWords(option, value));
            EXPECT_EQ(given.status, takes(option, method.method) ? 0 : 2) << what << given.err;
            // A switch has no value to put out of range.
            const std::size_t slots = option.kind == OptionKind::kSwitch ? 0 : option.count();
            for (std::size_t slot = 0; slot < slots; ++slot) {
                for (const std::int32_t beyond : {option.min - 1, option.max + 1}) {
                    OptionValues values = option.defaults;
                    values[slot] = beyond;
                    EXPECT_EQ(run(std::string(method.name), optionWords(option, values)).status, 2)
                        << what << " at " << beyond;
                }
            }
        }
    }
}

TEST(ZqiDither, DecodeAndShowRenderThePanelsLevels) {
    // A picture decoded in the panel's greys and encoded again for the same
    // panel keeps every level: its greys are exactly the panel's. Decoded
    // in the level table's greys instead, it would come back dithered.
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(64, 48, pics::photo(64, 48, 3)));
    // Floyd-Steinberg: adaptive would snap the drawn greys to the nearest
    // levels whatever the panel, which is not what is checked here.
    ASSERT_EQ(zqi({"encode", "-q", "--dither", "floyd-steinberg", "p.bmp"}, dir.path).status, 0);
    const Bytes original = testing::readFile(dir.path / "p.zqi");
    const std::string panel = "230,150,70,20";
    for (const std::string format : {"--png", "--bmp"}) {
        std::vector<std::string> decodeArgs = {
            "decode", "-q", "-f", "--levels", panel, "-o", "shown" + format.substr(1)};
        if (format == "--bmp") decodeArgs.push_back("--bmp");
        decodeArgs.push_back("p.zqi");
        const testing::Result decoded = zqi(decodeArgs, dir.path);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        for (const std::string& levels : {panel, std::string("255,171,85,0")}) {
            const testing::Result again =
                zqi({"encode", "-q", "-f", "--dither", "floyd-steinberg", "--levels", levels, "-o",
                     "again.zqi", "shown" + format.substr(1)},
                    dir.path);
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(
                decode(testing::readFile(dir.path / "again.zqi")).levels == decode(original).levels,
                levels == panel)
                << format << " " << levels;
        }
    }

    // The preview draws the panel's greys too: the inverted panel draws the
    // same file in other characters.
    const auto show = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"/usr/bin/env", "COLUMNS=40", "LINES=20",
                                         kZqi,           "show",       "--ascii"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("p.zqi");
        return testing::run("/usr/bin/env", args, dir.path);
    };
    const testing::Result plain = show({});
    const testing::Result inverted = show({"--levels", "0,85,171,255"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(inverted.status, 0) << inverted.err;
    EXPECT_EQ(plain.lines().size(), inverted.lines().size());
    EXPECT_NE(plain.out, inverted.out);
    EXPECT_EQ(show({"--linear"}).status, 2);
}

TEST(ZqiInfoCommand, DescribesAFileInTextAndJson) {
    testing::TempDir dir;
    // Grey 100 over 8 x 2 pixels, ordered: Delta 1, fill 0x22, 3 payload bytes.
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(8, 2, pics::flat(8, 2, 100)));
    ASSERT_EQ(zqi({"encode", "--dither", "ordered", "p.bmp"}, dir.path).status, 0);
    const Decoded decoded = decode(testing::readFile(dir.path / "p.zqi"));

    const testing::Result text = zqi({"info", "p.zqi"}, dir.path);
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out,
              "p.zqi: 8 x 2\n"
              "  method:  Delta 1, fill byte 0x22\n"
              "  bytes:   payload 3, frame 4, ratio 1.33:1\n"
              "  levels:  0 (white) " +
                  std::to_string(decoded.levelCounts[0]) + ", 1 (light grey) 0, 2 (dark grey) " +
                  std::to_string(decoded.levelCounts[2]) + ", 3 (black) 0\n");

    testing::writeFile(dir.path / "bad.zqi", Bytes{1, 2, 3});
    const testing::Result json = zqi({"info", "--json", "p.zqi", "bad.zqi"}, dir.path);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(errLines(json).size(), 1u) << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed.size(), 1u);
    const nlohmann::json& entry = parsed[0];
    EXPECT_EQ(entry["file"], "p.zqi");
    EXPECT_EQ(entry["width"], 8);
    EXPECT_EQ(entry["height"], 2);
    EXPECT_EQ(entry["method"], "Delta 1");
    EXPECT_EQ(entry["fill"], 0x22);
    EXPECT_EQ(entry["payloadBytes"], 3);
    EXPECT_EQ(entry["frameBytes"], 4);
    EXPECT_DOUBLE_EQ(entry["ratio"].get<double>(), 4.0 / 3.0);
    EXPECT_EQ(entry["levels"].get<std::vector<std::int64_t>>(),
              std::vector<std::int64_t>(decoded.levelCounts.begin(), decoded.levelCounts.end()));
    EXPECT_EQ(decoded.levelCounts[0] + decoded.levelCounts[2], 16);

    // A name that is not UTF-8 is still described, with a replacement character.
    fs::copy_file(dir.path / "p.zqi", dir.path / "\xff.zqi");
    const testing::Result odd = zqi({"info", "--json", "\xff.zqi"}, dir.path);
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(nlohmann::json::parse(odd.out)[0]["file"], "\xEF\xBF\xBD.zqi");
}

// A .zqi without pixels (0 x 0, or a side of 0) is valid, but no common
// reader takes a PNG or BMP without pixels: every way of making a picture of
// it says so in the same one line, and writes nothing.
TEST(ZqiDecodeCommand, APictureWithoutPixelsIsNoSuccess) {
    testing::TempDir dir;
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{7, 0}}) {
        testing::writeFile(dir.path / "empty.zqi", testing::zqiHeader(width, height, 0, 0, 0));
        const struct {
            std::string program;
            std::vector<std::string> args;
        } ways[] = {
            {kZqi, {"decode", "empty.zqi"}},
            {kZqi, {"decode", "--bmp", "empty.zqi"}},
            {kZqi, {"decode", "--bmp", "--levels", "0,85,171,255", "-o", "e.bmp", "empty.zqi"}},
            {kZqi, {"show", "empty.zqi"}},
            {kZqi2bmp, {"empty.zqi"}},
        };
        for (const auto& way : ways) {
            std::vector<std::string> argv = {way.program};
            argv.insert(argv.end(), way.args.begin(), way.args.end());
            const testing::Result result = testing::run(way.program, argv, dir.path);
            const std::string name = fs::path(way.program).filename().string() + " " + way.args[0] +
                                     " of " + std::to_string(width) + " x " +
                                     std::to_string(height);
            EXPECT_EQ(result.status, 1) << name;
            EXPECT_EQ(result.err, fs::path(way.program).filename().string() +
                                      ": empty.zqi: the picture has no pixels\n")
                << name;
            EXPECT_EQ(result.out, "") << name;
            EXPECT_EQ(filesIn(dir.path), std::set<std::string>{"empty.zqi"}) << name;
        }
        const testing::Result info = zqi({"info", "empty.zqi"}, dir.path);
        EXPECT_EQ(info.status, 0);
        EXPECT_TRUE(info.out.starts_with("empty.zqi: " + std::to_string(width) + " x " +
                                         std::to_string(height) + "\n"))
            << info.out;
    }
}

// info, decode and show are told what a file is before how long it is.
TEST(ZqiInfoCommand, AFileThatIsNoZqiIsCalledThat) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "photo.bmp", pics::makeBmp(200, 200, pics::photo(200, 200)));
    testing::writeFile(dir.path / "tiny", Bytes{'z', 'q'});
    Bytes longZqi(70000, 0);
    for (std::size_t i = 0; i < 4; ++i) longZqi[i] = static_cast<std::uint8_t>("zqim"[i]);
    testing::writeFile(dir.path / "long.zqi", longZqi);
    testing::writeFile(dir.path / "cut.zqi", Bytes{'z', 'q', 'i', 'm', 0, 4});
    const testing::Result result =
        zqi({"info", "photo.bmp", "tiny", "long.zqi", "cut.zqi"}, dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        errLines(result),
        (std::vector<std::string>{"zqi: photo.bmp: not a .zqi file", "zqi: tiny: not a .zqi file",
                                  "zqi: long.zqi: file is longer than any .zqi file (65555 bytes)",
                                  "zqi: cut.zqi: offset 6: file ends inside the 20-byte header"}));
}

// Colour escapes reach a terminal only, and not against NO_COLOR, unless
// --color says otherwise.
TEST(ZqiShowCommand, ColourOnlyWhereATerminalShowsIt) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(64, 48, pics::photo(64, 48)));
    const struct {
        bool terminal;
        const char* noColor;  // NO_COLOR's value, or nullptr for none
        const char* flag;
        bool escapes;
    } cases[] = {
        {true, nullptr, "", true},
        {true, "1", "", false},
        {true, "", "", true},
        {true, "1", "--color=always", true},
        {true, nullptr, "--color=never", false},
        {false, nullptr, "", false},
        {false, nullptr, "--color=auto", false},
        {false, "1", "--color=always", true},
    };
    for (const auto& c : cases) {
        std::string command = "env -u NO_COLOR COLORTERM=truecolor COLUMNS=40 LINES=20 ";
        if (c.noColor) command += std::string("NO_COLOR='") + c.noColor + "' ";
        command += kZqi + " show " + c.flag + " p.bmp";
        const testing::Result result =
            c.terminal ? testing::run("/usr/bin/script", {"script", "-qec", command, "/dev/null"},
                                      dir.path)
                       : testing::run("/bin/sh", {"sh", "-c", command}, dir.path);
        const std::string name = std::string(c.terminal ? "terminal" : "pipe") +
                                 ", NO_COLOR=" + (c.noColor ? c.noColor : "(unset)") + " " + c.flag;
        ASSERT_EQ(result.status, 0) << name << ": " << result.err << result.out;
        EXPECT_EQ(result.out.find("\x1b[38;2;") != std::string::npos, c.escapes) << name;
        EXPECT_NE(result.out.find("p.bmp: 64 x 48"), std::string::npos) << name;
    }
    const testing::Result wrong = zqi({"show", "--color=sometimes", "p.bmp"}, dir.path);
    EXPECT_EQ(wrong.status, 2);
}

// show draws within the terminal whatever the picture's size: one too large
// for a .zqi is shown fitted to the largest a .zqi holds.
TEST(ZqiShowCommand, ShowsAPictureOfAnySize) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "big.bmp", pics::makeBmp(512, 512, pics::photo(512, 512)));
    const testing::Result shown = zqi({"show", "big.bmp"}, dir.path);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.lines().back().starts_with("big.bmp: 277 x 277, ")) << shown.lines().back();
    // A size larger than a .zqi holds, as asked: show makes no .zqi.
    for (const std::string scaling : {"--fill", "--pad"}) {
        const testing::Result panel = zqi({"show", scaling, "800x480", "big.bmp"}, dir.path);
        ASSERT_EQ(panel.status, 0) << panel.err;
        EXPECT_TRUE(panel.lines().back().starts_with("big.bmp: 800 x 480, ")) << panel.err;
    }
    // encode still asks for a size.
    EXPECT_EQ(zqi({"encode", "big.bmp"}, dir.path).status, 1);
}

TEST(ZqiShowCommand, DrawsWithinTheTerminalInThePaletteItAnnounces) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.bmp", pics::makeBmp(320, 240, pics::photo(320, 240)));
    ASSERT_EQ(zqi({"encode", "p.bmp"}, dir.path).status, 0);

    struct ShowCase {
        std::vector<std::string> environment;
        std::string file;
        std::string mustHave;
        std::string mustNotHave;
    };
    const std::vector<ShowCase> cases = {
        {{"COLORTERM=truecolor", "TERM=xterm", "--color=always"},
         "p.zqi",
         "\x1b[38;2;",
         "\x1b[38;5;"},
        {{"TERM=xterm-256color", "--color=always"}, "p.zqi", "\x1b[38;5;", "\x1b[38;2;"},
        {{"TERM=xterm-256color", "--color=always", "--ascii"}, "p.zqi", "@", "\x1b["},
        // A picture is shown as it would convert.
        {{"COLORTERM=24bit", "--color=always"}, "p.bmp", "\x1b[48;2;", "\x1b[38;5;"},
        // Into a pipe, plain text unless asked for.
        {{"COLORTERM=truecolor"}, "p.zqi", "@", "\x1b["},
    };
    for (const ShowCase& c : cases) {
        std::vector<std::string> args = {"env", "-u", "COLORTERM", "COLUMNS=50", "LINES=40"};
        std::vector<std::string> flags;
        for (const std::string& item : c.environment)
            (item.starts_with("--") ? flags : args).push_back(item);
        args.insert(args.end(), {kZqi, "show"});
        args.insert(args.end(), flags.begin(), flags.end());
        args.push_back(c.file);
        const testing::Result result = testing::run("/usr/bin/env", args, dir.path);
        ASSERT_EQ(result.status, 0) << c.file << ": " << result.err;
        EXPECT_NE(result.out.find(c.mustHave), std::string::npos) << c.environment[0];
        EXPECT_EQ(result.out.find(c.mustNotHave), std::string::npos) << c.environment[0];
        const std::vector<std::string> lines = result.lines();
        // 320 x 240 in 50 columns: 6.4 pixels a cell, 37 rows of pixels, 19 lines and a caption.
        EXPECT_EQ(lines.size(), 20u);
        EXPECT_TRUE(lines.back().starts_with(c.file + ": 320 x 240, ")) << lines.back();
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            std::string cells = std::regex_replace(lines[i], std::regex("\x1b\\[[0-9;]*m"), "");
            std::size_t count = 0;
            for (const char ch : cells) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            EXPECT_EQ(count, 50u) << "line " << i;
        }
    }
}

}  // namespace
}  // namespace bmp2zqi
