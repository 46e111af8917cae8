// SPDX-License-Identifier: MIT
// Tone for the panel as a user meets it, through the real zqi: the
// pre-processing options, the panel profile and the calibration chart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codec.h"
#include "pictures.h"
#include "pixels/chart.h"
#include "programs/zqi_cli.h"
#include "support.h"
#include "zqi_in_process.h"

namespace bmp2zqi {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;
namespace pics = pictures;

const std::string kZqi = ZQI_PATH;

// zqi's run in this process (show's terminal size stays with a process).
testing::Result zqi(const std::vector<std::string>& args, const fs::path& cwd) {
    return testing::runZqiHere(args, cwd);
}

void writeText(const fs::path& path, const std::string& text) {
    testing::writeFile(path, Bytes(text.begin(), text.end()));
}

// The picture's pixels as RGB rows, top row first, as encode() takes them.
Bytes topDownRgb(const pics::Pixels& bgr, std::int32_t width, std::int32_t height) {
    Bytes rgb(static_cast<std::size_t>(width * height) * 3);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t from = 3 * static_cast<std::size_t>((height - 1 - y) * width + x);
            const std::size_t to = 3 * static_cast<std::size_t>(y * width + x);
            rgb[to] = bgr[from + 2];
            rgb[to + 1] = bgr[from + 1];
            rgb[to + 2] = bgr[from];
        }
    }
    return rgb;
}

struct Photo {
    static constexpr std::int32_t kWidth = 96, kHeight = 64;
    testing::TempDir dir;
    Bytes rgb;
    Photo() {
        const pics::Pixels pixels = pics::photo(kWidth, kHeight, 5);
        testing::writeFile(dir.path / "p.bmp", pics::makeBmp(kWidth, kHeight, pixels));
        rgb = topDownRgb(pixels, kWidth, kHeight);
    }
    Bytes expected(const EncodeOptions& options) const {
        const Encoded file = encode({rgb, kWidth, kHeight}, options);
        EXPECT_FALSE(file.error) << file.error.message;
        return file.file;
    }
};

// Every way of writing the options reaches the library as the same values,
// --sharpen with and without its radius, before and after the picture.
TEST(ZqiTone, OptionsReachTheLibraryInEveryWayTheyAreWritten) {
    Photo photo;
    struct Case {
        std::vector<std::string> words;
        EncodeOptions options;
    };
    const std::vector<Case> cases = {
        {{"--normalize", "p.bmp"}, {.normalize = true}},
        {{"--gamma", "1.8", "p.bmp"}, {.gamma = 180}},
        {{"p.bmp", "--contrast", "-2.5"}, {.contrast = -25}},
        {{"--sharpen", "p.bmp"}, {.sharpen = kBareSharpen}},
        {{"--sharpen", "2.5", "p.bmp"}, {.sharpen = 25}},
        {{"p.bmp", "--sharpen", "2.5"}, {.sharpen = 25}},
        {{"--sharpen=0.5", "p.bmp"}, {.sharpen = 5}},
        {{"--dither", "bayer", "--linear", "--normalize", "--gamma", "0.8", "--contrast", "4",
          "--sharpen", "p.bmp"},
         {.dither = DitherMethod::kBayer,
          .linear = true,
          .normalize = true,
          .gamma = 80,
          .contrast = 40,
          .sharpen = kBareSharpen}},
    };
    std::vector<Bytes> seen;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", "-q", "-f", "-o", "out.zqi"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const testing::Result result = zqi(args, photo.dir.path);
        ASSERT_EQ(result.status, 0) << c.words[0] << ": " << result.err;
        const Bytes file = testing::readFile(photo.dir.path / "out.zqi");
        EXPECT_EQ(file, photo.expected(c.options)) << c.words[0] << " " << c.words[1];
        seen.push_back(file);
    }
    // Each changes the picture.
    for (const Bytes& file : seen) EXPECT_NE(file, photo.expected({}));

    // A picture named like a number is written as a path after --sharpen.
    fs::copy_file(photo.dir.path / "p.bmp", photo.dir.path / "2");
    const testing::Result named =
        zqi({"encode", "-q", "-f", "-o", "two.zqi", "--sharpen", "./2"}, photo.dir.path);
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(testing::readFile(photo.dir.path / "two.zqi"), photo.expected({.sharpen = 10}));
}

TEST(ZqiTone, TheDesignedMethodsRefuseThemAndWriteNothing) {
    Photo photo;
    for (const std::string method : {"ordered", "diffuse", "none"}) {
        for (const std::vector<std::string>& words : {std::vector<std::string>{"--normalize"},
                                                      {"--gamma", "2"},
                                                      {"--contrast", "3"},
                                                      {"--sharpen"}}) {
            std::vector<std::string> args = {"encode", "--dither", method};
            args.insert(args.end(), words.begin(), words.end());
            args.push_back("p.bmp");
            const testing::Result result = zqi(args, photo.dir.path);
            EXPECT_EQ(result.status, 2) << method << " " << words[0];
            EXPECT_EQ(
                result.err,
                "zqi: " + words[0] + " does not apply to " + method +
                    ", which keeps bmp2zqi's bytes; choose floyd-steinberg, "
                    "atkinson, bayer, blue-noise, ostromoukhov, zhou-fang, "
                    "jarvis, stucki, sierra, sierra-lite, search, tone-dependent or adaptive\n"
                    "Try 'zqi --help' for more information.\n");
            EXPECT_FALSE(fs::exists(photo.dir.path / "p.zqi"));
        }
    }
}

// The curves are ImageMagick's, on sRGB values as documented, also when the
// dithering keeps linear light: a flat grey adjusted by zqi and dithered by
// the default method shows on average the light of the grey that
// ImageMagick's own operator makes of it.
// Linear light, 0 to 1, of an sRGB grey 0 to 255.
double light(double grey) {
    const double v = grey / 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

TEST(ZqiTone, GammaAndContrastAreImageMagicksCurves) {
    const std::string convert = "/usr/bin/convert";
    if (!fs::exists(convert)) GTEST_SKIP() << "no ImageMagick (" << convert << ")";
    testing::TempDir dir;
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"--gamma", "1.8"}, {"-gamma", "1.8"}},
        {{"--gamma", "0.6"}, {"-gamma", "0.6"}},
        {{"--contrast", "5"}, {"-sigmoidal-contrast", "5x50%"}},
        {{"--contrast", "-4"}, {"+sigmoidal-contrast", "4x50%"}},
    };
    constexpr std::int32_t kSide = 64;
    for (const int grey : {40, 100, 160, 220}) {
        const std::string number = std::to_string(grey);
        std::string name = "g";
        name.append(number).append(".bmp");
        testing::writeFile(dir.path / name,
                           pics::makeBmp(kSide, kSide, pics::flat(kSide, kSide, grey)));
        for (const auto& [ours, theirs] : cases) {
            std::string colour = "xc:gray(";
            colour.append(number).append(")");
            std::vector<std::string> args = {convert, colour};
            args.insert(args.end(), theirs.begin(), theirs.end());
            args.insert(args.end(), {"-format", "%[fx:255*u]", "info:"});
            const testing::Result magick = testing::run(convert, args, dir.path);
            ASSERT_EQ(magick.status, 0) << magick.err;
            const double expected = std::stod(magick.out);

            std::vector<std::string> encodeArgs = {"encode", "-q", "-f", "-o", "out.zqi"};
            encodeArgs.insert(encodeArgs.end(), ours.begin(), ours.end());
            encodeArgs.push_back(name);
            const testing::Result result = zqi(encodeArgs, dir.path);
            ASSERT_EQ(result.status, 0) << result.err;
            const Decoded decoded = decode(testing::readFile(dir.path / "out.zqi"));
            double sum = 0;
            for (const std::uint8_t level : decoded.levels) sum += light(kLevelGreys[level]);
            EXPECT_NEAR(255 * sum / static_cast<double>(decoded.levels.size()),
                        255 * light(expected), 2)
                << ours[0] << " " << ours[1] << " on grey " << grey;
        }
    }
}

TEST(ZqiPanel, AProfileIsUsedUnlessTheCommandLineSaysOtherwise) {
    Photo photo;
    const fs::path& dir = photo.dir.path;
    writeText(dir / "panel.txt",
              "# Waveshare 4.2 inch, measured with zqi chart\n"
              "levels = 200,150,70,15\n"
              "gamma = 1.4   # a little lighter\n"
              "sharpen = 0.8\n"
              "dither = atkinson\n");
    const EncodeOptions profile{.dither = DitherMethod::kAtkinson,
                                .levels = {200, 150, 70, 15},
                                .gamma = 140,
                                .sharpen = 8};
    const auto encodeWith = [&](std::vector<std::string> words) {
        std::vector<std::string> args = {"encode", "-q", "-f", "-o", "out.zqi"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("p.bmp");
        const testing::Result result = zqi(args, dir);
        EXPECT_EQ(result.status, 0) << result.err;
        return testing::readFile(dir / "out.zqi");
    };
    EXPECT_EQ(encodeWith({"--panel", "panel.txt"}), photo.expected(profile));
    // The command line wins, wherever --panel stands.
    EncodeOptions overridden = profile;
    overridden.gamma = 100;
    overridden.dither = DitherMethod::kBayer;
    EXPECT_EQ(encodeWith({"--gamma", "1", "--panel", "panel.txt", "--dither", "bayer"}),
              photo.expected(overridden));
    // The panel's resolution and the distance it is seen from steer search,
    // from a profile's dpi and distance or from --viewing alike.
    writeText(dir / "far.txt", "dpi = 200\ndistance = 18\ndither = search\n");
    EncodeOptions far{.dither = DitherMethod::kSearch};
    far.viewing = {200 * kViewingScale, 18 * kViewingScale};
    const Bytes seenFar = encodeWith({"--panel", "far.txt"});
    EXPECT_EQ(seenFar, photo.expected(far));
    EXPECT_EQ(encodeWith({"--dither", "search", "--viewing", "200,18"}), seenFar);
    EXPECT_NE(encodeWith({"--dither", "search"}), seenFar);
    // A designed method named on the command line takes none of the
    // profile's tone: the converter's bytes.
    EXPECT_EQ(encodeWith({"--panel", "panel.txt", "--dither", "ordered"}),
              photo.expected({.dither = DitherMethod::kOrdered}));

    // decode and show draw with the profile's levels.
    ASSERT_EQ(zqi({"encode", "-q", "-f", "--dither", "none", "p.bmp"}, dir).status, 0);
    const testing::Result decoded = zqi(
        {"decode", "-q", "-f", "--bmp", "--panel", "panel.txt", "-o", "shown.bmp", "p.zqi"}, dir);
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const Bytes bmp = testing::readFile(dir / "shown.bmp");
    std::set<std::uint8_t> greys(bmp.begin() + 54, bmp.end());
    for (const std::uint8_t grey : greys)
        EXPECT_TRUE(grey == 200 || grey == 150 || grey == 70 || grey == 15 || grey == 0)
            << int(grey);  // 0: the rows' padding
    const auto show = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"/usr/bin/env", "COLUMNS=40", "LINES=20",
                                         kZqi,           "show",       "--ascii"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("p.zqi");
        return testing::run("/usr/bin/env", args, dir);
    };
    writeText(dir / "inverted.txt", "levels = 0,85,171,255\n");
    EXPECT_EQ(show({"--panel", "inverted.txt"}).out, show({"--levels", "0,85,171,255"}).out);
    EXPECT_NE(show({"--panel", "inverted.txt"}).out, show({}).out);
}

TEST(ZqiPanel, AProfileGivesThePanelsSizeAndFormatUnlessTheCommandLineSaysOtherwise) {
    Photo photo;  // 96 x 64
    const fs::path& dir = photo.dir.path;
    writeText(dir / "frame.txt", "levels = 200,150,70,15\npad = 800x480\nformat = png\n");
    struct Case {
        std::vector<std::string> args;
        std::string line;  // what encode says, after "p.bmp -> "
    };
    const Case cases[] = {
        {{}, "p.png: 800 x 480, tone-dependent, png, "},
        {{"--fit", "48x48"}, "p.png: 48 x 32, tone-dependent, png, "},
        {{"--fill", "40x40"}, "p.png: 40 x 40, tone-dependent, png, "},
        {{"--format", "raw"}, "p.raw: 800 x 480, tone-dependent, raw, 96000 bytes"},
        {{"--fit", "320x240", "-o", "x.zqi"}, "x.zqi: 96 x 64, tone-dependent, Delta"},
        {{"-o", "x.h", "--fit", "320x240"}, "x.h: 96 x 64, tone-dependent, c ("},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode", "-f", "--panel", "frame.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("p.bmp");
        const testing::Result result = zqi(args, dir);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.err.starts_with("p.bmp -> " + c.line)) << result.err;
    }
    // show takes the size, and decode and info the rest of the profile only.
    const testing::Result shown = zqi({"show", "--ascii", "--panel", "frame.txt", "p.bmp"}, dir);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(shown.lines().back().starts_with("p.bmp: 800 x 480, ")) << shown.out;
    const testing::Result decoded =
        zqi({"decode", "-f", "--panel", "frame.txt", "-o", "x.png", "x.zqi"}, dir);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // A bad size or format in the profile, named by its line.
    for (const auto& [text, message] :
         {std::pair<std::string, std::string>{"fill = 80x\n", "line 1: --fill takes WxH"},
          {"levels = 200,150,70,15\nformat = bmp\n", "line 2: unknown format 'bmp'"}}) {
        writeText(dir / "bad.txt", text);
        const testing::Result result = zqi({"encode", "--panel", "bad.txt", "p.bmp"}, dir);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.starts_with("zqi: bad.txt: " + message)) << result.err;
    }
}

TEST(ZqiPanel, ABadProfileIsRefusedWithOneLineNamingTheLine) {
    Photo photo;
    const fs::path& dir = photo.dir.path;
    const std::pair<std::string, std::string> cases[] = {
        {"levels = 200,150,70,15\ngama = 1.4\n",
         "zqi: bad.txt: line 2: unknown key 'gama' (keys: dither, "},
        {"# ok\nlevels = 200,150,70\n",
         "zqi: bad.txt: line 2: levels takes four greys 0-255, such as 255,171,85,0, "
         "not '200,150,70'\n"},
        {"dither = ordered\ncontrast = 3\n", "zqi: bad.txt: line 2: ordered takes no contrast\n"},
        {"sharpen\n", "zqi: bad.txt: line 1: expected 'key = value', not 'sharpen'\n"},
        {"pad = 800x480\nfit = 320x240\n",
         "zqi: bad.txt: line 2: only one of fit, fill and pad may be given\n"},
    };
    for (const auto& [text, message] : cases) {
        writeText(dir / "bad.txt", text);
        for (const std::string command : {"encode", "decode", "show", "chart"}) {
            const testing::Result result =
                zqi({command, "--panel", "bad.txt", command == "chart" ? "-q" : "p.bmp"}, dir);
            EXPECT_EQ(result.status, 2) << command;
            EXPECT_TRUE(result.err.starts_with(message)) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "p.zqi"));
    EXPECT_FALSE(fs::exists(dir / "chart.zqi"));
    const testing::Result missing = zqi({"encode", "--panel", "nosuch.txt", "p.bmp"}, dir);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "zqi: nosuch.txt: No such file or directory\n");
}

TEST(ZqiChart, WritesTheChartInEveryFormatAtThePanelsSize) {
    testing::TempDir dir;
    const testing::Result made = zqi({"chart"}, dir.path);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(made.err.starts_with("chart -> chart.zqi: 320 x 240, chart, ")) << made.err;
    EXPECT_EQ(decode(testing::readFile(dir.path / "chart.zqi")).levels, makeChart(320, 240).levels);

    // A file named "chart" is no input of the chart's: it is replaced.
    testing::writeFile(dir.path / "chart", Bytes{1, 2, 3});
    ASSERT_EQ(zqi({"chart", "-q", "-f", "-o", "chart"}, dir.path).status, 0);
    EXPECT_EQ(testing::readFile(dir.path / "chart"), testing::readFile(dir.path / "chart.zqi"));

    // A PNG at the panel's size, read back by zqi (libvips) as the same
    // levels; and the raw frame of a portrait panel.
    ASSERT_EQ(zqi({"chart", "-q", "--size", "272x208", "-o", "chart.png"}, dir.path).status, 0);
    ASSERT_EQ(
        zqi({"encode", "-q", "--dither", "none", "-o", "back.zqi", "chart.png"}, dir.path).status,
        0);
    EXPECT_EQ(decode(testing::readFile(dir.path / "back.zqi")).levels, makeChart(272, 208).levels);
    ASSERT_EQ(zqi({"chart", "-q", "--fit", "480x800", "--format", "raw"}, dir.path).status, 0);
    const Chart tall = makeChart(480, 800);
    Bytes frame(tall.levels.size() / 4);
    for (std::size_t i = 0; i < frame.size(); ++i)
        for (std::size_t k = 0; k < 4; ++k)
            frame[i] = static_cast<std::uint8_t>(frame[i] << 2 | tall.levels[4 * i + k]);
    EXPECT_EQ(testing::readFile(dir.path / "chart.raw"), frame);

    // Refusals: an existing file, a file named, too small or too large a size.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"chart"}, "zqi: chart.zqi: File exists; --force replaces it"},
        {{"chart", "photo.jpg"}, "chart takes no file ('photo.jpg'); -o names its output"},
        {{"chart", "--size", "239x150"}, "the chart needs at least 240 x 120 pixels"},
        {{"chart", "--size", "119x300"}, "the chart needs at least 240 x 120 pixels"},
        {{"chart", "--size", "800x480"}, "--size takes WxH of at most 76800 pixels"},
        {{"chart", "--dither", "bayer"}, "chart: unknown option '--dither'"},
        {{"chart", "--levels-from", "62,31", "-o", "c.png"},
         "--levels-from prints the levels and writes no chart"},
    };
    for (const auto& [args, message] : refused) {
        const testing::Result result = zqi(args, dir.path);
        EXPECT_NE(result.status, 0) << message;
        EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    }
}

TEST(ZqiChart, LevelsFromThePicksInLinearLight) {
    testing::TempDir dir;
    const std::uint8_t light = mixGrey(0.62, 255, 0), dark = mixGrey(0.31, 255, 0);
    for (const std::string picks : {"0.62,0.31", "62,31", "62%,31%"}) {
        const testing::Result result = zqi({"chart", "--levels-from", picks}, dir.path);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "level 1: 62% white, grey " + std::to_string(light) +
                                  "\nlevel 2: 31% white, grey " + std::to_string(dark) +
                                  "\n--levels 255," + std::to_string(light) + "," +
                                  std::to_string(dark) + ",0\n");
    }
    // Light, not grey values: 62% white is grey 206, not 0.62 x 255 = 158.
    EXPECT_EQ(light, 206);
    // The panel's white and black from --levels or its profile.
    writeText(dir.path / "panel.txt", "levels = 200,150,70,15\n");
    for (const std::vector<std::string>& white :
         {std::vector<std::string>{"--levels", "200,150,70,15"}, {"--panel", "panel.txt"}}) {
        std::vector<std::string> args = {"chart", "--levels-from", "0.5,0.1"};
        args.insert(args.end(), white.begin(), white.end());
        const testing::Result result = zqi(args, dir.path);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.lines().back(), "--levels 200," + std::to_string(mixGrey(0.5, 200, 15)) +
                                             "," + std::to_string(mixGrey(0.1, 200, 15)) + ",15");
    }
    for (const std::string bad : {"0.5", "0.5,0", "0.5,x", "0.5,100"}) {
        const testing::Result result = zqi({"chart", "--levels-from", bad}, dir.path);
        EXPECT_EQ(result.status, 2) << bad;
    }
    EXPECT_EQ(zqi({"chart", "--levels-from", "0.5,0.5"}, dir.path).status, 1);
}

// zqi run in this process, for tables of many cases that read no picture:
// the same code as the program, without a process's start for each.
testing::Result zqiHere(std::vector<std::string> args) {
    args.insert(args.begin(), "zqi");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    testing::Result result;
    result.status = runZqi(args, nullptr, out, err);
    for (const auto& [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        std::fflush(file);
        std::rewind(file);
        for (int c; (c = std::fgetc(file)) != EOF;) text->push_back(static_cast<char>(c));
        std::fclose(file);
    }
    return result;
}

TEST(ZqiChart, LevelsFromEveryPairOfPicksAreInOrderOfLightOrRefused) {
    struct Panel {
        std::string levels;
        std::uint8_t white, black;
        std::vector<int> picks;  // percentages of white
    };
    const Panel panels[] = {
        {"255,171,85,0",
         255,
         0,
         {1, 2, 5, 10, 15, 20, 25, 31, 40, 50, 60, 62, 70, 80, 90, 95, 98, 99}},
        {"200,150,70,15", 200, 15, {1, 31, 50, 62, 99}},
        {"10,90,160,240", 10, 240, {1, 31, 50, 62, 99}},  // an inverted panel
    };
    for (const Panel& panel : panels) {
        for (const int light : panel.picks) {
            for (const int dark : panel.picks) {
                const std::string picks = std::to_string(light) + "," + std::to_string(dark);
                const testing::Result result =
                    zqiHere({"chart", "--levels", panel.levels, "--levels-from", picks});
                const std::uint8_t one = mixGrey(light / 100.0, panel.white, panel.black);
                const std::uint8_t two = mixGrey(dark / 100.0, panel.white, panel.black);
                const bool ordered = panel.white > panel.black
                                         ? panel.white > one && one > two && two > panel.black
                                         : panel.white < one && one < two && two < panel.black;
                const std::string label = panel.levels + " picks " + picks;
                if (!ordered) {
                    EXPECT_EQ(result.status, 1) << label << ": " << result.out;
                    EXPECT_EQ(result.lines().size(), 0u) << label;
                    const char* reason = light < dark    ? "are the picks swapped?"
                                         : light == dark ? "must have more white"
                                                         : "in order of light";
                    EXPECT_NE(result.err.find(reason), std::string::npos)
                        << label << ": " << result.err;
                    continue;
                }
                ASSERT_EQ(result.status, 0) << label << ": " << result.err;
                // What it prints, --levels takes.
                const std::string printed = result.lines().back();
                ASSERT_TRUE(printed.starts_with("--levels ")) << printed;
                const testing::Result taken =
                    zqiHere({"chart", "--levels", printed.substr(9), "--levels-from", "99,1"});
                EXPECT_EQ(taken.err.find("--levels takes"), std::string::npos)
                    << label << ": " << taken.err;
                EXPECT_NE(taken.status, 2) << label << ": " << taken.err;
            }
        }
    }
}

}  // namespace
}  // namespace bmp2zqi
