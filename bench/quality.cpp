// SPDX-License-Identifier: MIT
// Scores a four-level result against its source with the project's measure
// (src/pixels/quality.h): a .zqi file, a picture drawn in the panel's four
// greys by another tool, or a method's result computed here. Prints one
// "name value" line per figure, for people and for bench/quality_table.py:
// the HVS PSNR and RMS Delta L* after the eye's filter (at the default
// viewing, then at each of kViewings), and the share of smooth-area pixels
// that skip a level (src/pixels/quality.h says what both mean).
//
//   quality [OPTIONS] SOURCE RESULT       RESULT: a .zqi, or a picture in four greys
//   quality [OPTIONS] SOURCE              the result of --dither (default floyd-steinberg)
//   quality [OPTIONS] --tone              tone only: flat patches of every grey 0..255
//   quality --methods                     the methods, "linear" after those taking --linear
//
// OPTIONS: --fit WxH (the source shrunk to fit, as zqi encode --fit does),
// and the options of zqi encode's table (--dither, --levels, --no-linear, ...),
// which also give the greys the result's levels are shown in and, with
// --viewing, the viewing of the first figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "io/picture_io.h"
#include "pixels/quality.h"

namespace {

using namespace bmp2zqi;

struct Arguments {
    EncodeOptions options;
    std::int32_t fitWidth = 0, fitHeight = 0;
    bool tone = false;
    std::vector<std::string> files;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "quality: %s\n", message.c_str());
    std::exit(1);
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tone") {
            arguments.tone = true;
        } else if (arg == "--fit" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &arguments.fitWidth, &arguments.fitHeight) != 2)
                fail("--fit takes WxH");
        } else if (arg.starts_with("--no-") && findOption(arg.substr(5)) != nullptr &&
                   findOption(arg.substr(5))->kind == OptionKind::kSwitch) {
            findOption(arg.substr(5))->set(arguments.options, OptionValues{});
        } else if (arg.starts_with("--")) {
            const OptionInfo* option = findOption(arg.substr(2));
            if (option == nullptr) fail("unknown option " + std::string(arg));
            OptionValues values = option->defaults;
            std::string_view text;
            if (option->kind != OptionKind::kSwitch) {
                if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
                text = argv[++i];
            }
            if (const Error refused = readValues(*option, text, values, arg)) fail(refused.message);
            option->set(arguments.options, values);
        } else {
            arguments.files.emplace_back(arg);
        }
    }
    for (const OptionInfo& option : kOptionTable) {
        if (Error error =
                checkOption(option, arguments.options.dither, option.get(arguments.options)))
            fail(error.message);
    }
    return arguments;
}

LoadedPicture load(const std::string& path, const Arguments& arguments) {
    LoadOptions options;
    options.background = arguments.options.background;
    if (arguments.fitWidth > 0) {
        options.scaling = Scaling::kFit;
        options.targetWidth = arguments.fitWidth;
        options.targetHeight = arguments.fitHeight;
    }
    LoadedPicture picture = loadPictureFile(path, options);
    if (picture.error) fail(path + ": " + picture.error.message);
    return picture;
}

// The level of each pixel of a picture in four greys or fewer: each grey
// stands for the panel's grey nearest to it (a 2-bit PNG shows level 1 as
// 170, the panel's table says 171), and no two greys may stand for the same.
std::vector<std::uint8_t> levelsOfPicture(const LoadedPicture& picture,
                                          const std::array<std::uint8_t, 4>& greys,
                                          const std::string& path) {
    std::array<int, 256> levelOf;
    levelOf.fill(-1);
    std::array<int, 4> greyOf = {-1, -1, -1, -1};
    std::vector<std::uint8_t> levels(picture.rgb.size() / 3);
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::uint8_t* p = &picture.rgb[3 * i];
        if (p[0] != p[1] || p[1] != p[2])
            fail(path + ": pixel " + std::to_string(i) + " is not grey");
        if (levelOf[p[0]] < 0) {
            std::size_t nearest = 0;
            for (std::size_t k = 1; k < 4; ++k)
                if (std::abs(greys[k] - p[0]) < std::abs(greys[nearest] - p[0])) nearest = k;
            if (greyOf[nearest] >= 0)
                fail(path + ": greys " + std::to_string(greyOf[nearest]) + " and " +
                     std::to_string(p[0]) + " both stand for the panel's " +
                     std::to_string(greys[nearest]) + "; the result has more than four greys");
            greyOf[nearest] = p[0];
            levelOf[p[0]] = static_cast<int>(nearest);
        }
        levels[i] = static_cast<std::uint8_t>(levelOf[p[0]]);
    }
    return levels;
}

std::vector<std::uint8_t> levelsOfFile(const std::string& path, const LoadedPicture& source,
                                       const Arguments& arguments) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path + ": cannot be read");
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (recogniseFormat(bytes) == FileFormat::kUnknown) {
        const Decoded decoded = decode(bytes);
        if (decoded.error) fail(path + ": " + decoded.error.message);
        if (decoded.width != source.width || decoded.height != source.height)
            fail(path + " is " + std::to_string(decoded.width) + " x " +
                 std::to_string(decoded.height) + ", the source " + std::to_string(source.width) +
                 " x " + std::to_string(source.height));
        return decoded.levels;
    }
    LoadOptions options;
    const LoadedPicture result = loadPictureFile(path, options);
    if (result.error) fail(path + ": " + result.error.message);
    if (result.width != source.width || result.height != source.height)
        fail(path + " is " + std::to_string(result.width) + " x " + std::to_string(result.height) +
             ", the source " + std::to_string(source.width) + " x " +
             std::to_string(source.height));
    return levelsOfPicture(result, arguments.options.levels, path);
}

struct Timed {
    std::vector<std::uint8_t> levels;
    double seconds = 0;  // processor time, the fastest of a few runs
};

Timed runMethod(const LoadedPicture& source, const EncodeOptions& options) {
    const Picture picture{source.rgb, source.width, source.height, 0, PixelFormat::kRgb};
    Timed timed;
    timed.seconds = 1e30;
    for (int run = 0; run < 3; ++run) {
        // Processor time, not the wall clock: on a shared machine the wall
        // clock counts the other processes' turns too. The dithering runs on
        // this one thread.
        const std::clock_t start = std::clock();
        Dithered dithered = ditherPicture(picture, options);
        const double took = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        if (dithered.error) fail(dithered.error.message);
        timed.seconds = std::min(timed.seconds, took);
        timed.levels = std::move(dithered.levels);
    }
    return timed;
}

// The largest error of the mean over flat 64 x 64 patches of every grey, in
// greys: of the light (what the eye averages) and of the grey values (what
// a method that works on sRGB values keeps).
void printTone(const EncodeOptions& options) {
    constexpr std::int32_t kSide = 64;
    const auto [darkest, lightest] =
        std::minmax_element(options.levels.begin(), options.levels.end());
    double worstLight = 0, worstGrey = 0;
    for (int grey = 0; grey < 256; ++grey) {
        const std::vector<std::uint8_t> flat(kSide * kSide, static_cast<std::uint8_t>(grey));
        const Dithered dithered =
            ditherPicture({flat, kSide, kSide, 0, PixelFormat::kGrey}, options);
        if (dithered.error) fail(dithered.error.message);
        double light = 0, shown = 0;
        for (const std::uint8_t level : dithered.levels) {
            light += greyLight(options.levels[level]);
            shown += options.levels[level];
        }
        const double n = static_cast<double>(dithered.levels.size());
        // A panel shows nothing beyond its own darkest and lightest grey.
        const auto wanted = static_cast<std::uint8_t>(std::clamp<int>(grey, *darkest, *lightest));
        worstLight = std::max(worstLight, std::abs(light / n - greyLight(wanted)) * 255);
        worstGrey = std::max(worstGrey, std::abs(shown / n - wanted));
    }
    std::printf("tone_light %.2f\ntone_grey %.2f\n", worstLight, worstGrey);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--methods") {
        // Each method, and "linear" after those that take --linear.
        const OptionInfo& linear = optionEntry(OptionId::kLinear);
        for (const DitherName& method : kDitherNames)
            std::printf("%s%s\n", std::string(method.name).c_str(),
                        takes(linear, method.method) ? " linear" : "");
        return 0;
    }
    const Arguments arguments = parse(argc, argv);
    if (arguments.tone) {
        printTone(arguments.options);
        return 0;
    }
    if (arguments.files.empty() || arguments.files.size() > 2) {
        std::fprintf(stderr,
                     "usage: quality [--fit WxH] [zqi encode's options] SOURCE [RESULT]\n"
                     "       quality [zqi encode's options] --tone\n");
        return 2;
    }
    if (Error error = startPictureLibrary(argv[0])) fail(error.message);
    const LoadedPicture source = load(arguments.files[0], arguments);
    std::vector<std::uint8_t> levels;
    double seconds = -1;
    if (arguments.files.size() == 2) {
        levels = levelsOfFile(arguments.files[1], source, arguments);
    } else {
        Timed timed = runMethod(source, arguments.options);
        levels = std::move(timed.levels);
        seconds = timed.seconds;
    }
    const std::vector<double> light = sourceLight(source.rgb);
    const Viewing viewing{
        .dpi = static_cast<double>(arguments.options.viewing[0]) / kViewingScale,
        .distanceInches = static_cast<double>(arguments.options.viewing[1]) / kViewingScale};
    const Scores scores =
        score(light, levels, source.width, source.height, arguments.options.levels, viewing);
    // The mean grey shown against the source's mean grey (the unweighted
    // mean of red, green and blue): what a flat grey's tone is in grey values.
    double shown = 0, wanted = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        shown += arguments.options.levels[levels[i] & 3u];
        wanted += (source.rgb[3 * i] + source.rgb[3 * i + 1] + source.rgb[3 * i + 2]) / 3.0;
    }
    std::printf(
        "size %dx%d\nhvs_psnr %.3f\ngaussian_psnr %.3f\nssim %.4f\nmean_error %.3f\n"
        "mean_grey_error %.3f\ndelta_l %.3f\n",
        source.width, source.height, scores.hvsPsnr, scores.gaussianPsnr, scores.ssim,
        scores.meanError, std::abs(shown - wanted) / static_cast<double>(levels.size()),
        scores.deltaLightness);
    // The eye at each of the table's distances: "hvs_psnr_150_12" is 150 dpi
    // seen from 12 inches.
    for (const Viewing& each : kViewings) {
        const Kernel eye = nasanenKernel(each);
        const std::vector<double> result = resultLight(levels, arguments.options.levels);
        std::printf("hvs_psnr_%g_%g %.3f\ndelta_l_%g_%g %.3f\n", each.dpi, each.distanceInches,
                    psnr(filteredError(light, result, source.width, source.height, eye)), each.dpi,
                    each.distanceInches,
                    rmsDeltaLightness(light, result, source.width, source.height, eye));
    }
    const Skips skips =
        levelSkips(light, levels, source.width, source.height, arguments.options.levels);
    std::printf("smooth_share %.4f\nskips %.5f\n", skips.smoothShare, skips.skipShare);
    if (seconds >= 0) std::printf("seconds %.4f\n", seconds);
    return 0;
}
