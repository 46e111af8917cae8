// SPDX-License-Identifier: MIT
// Scores a colour result against its source with S-CIELAB
// (src/pixels/scielab.h): a picture in the palette's colours made by another
// tool, or a method's result computed here. Prints "name value" lines, for
// people and for bench/colour_table.py.
//
//   colour_quality [OPTIONS] SOURCE RESULT   RESULT: a picture in the palette's colours only
//   colour_quality [OPTIONS] SOURCE          the result of --method (default floyd-steinberg)
//   colour_quality [OPTIONS] --flat          flat patches of colours the inks can mix
//
// OPTIONS: --palette NAME (default spectra6) or --colours #RRGGBB,...;
// --measured (the inks' measured colours); --method nearest, floyd-steinberg,
// search, bayer or blue-noise; --save PATH.ppm (the result in its inks).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/picture_io.h"
#include "pixels/colour.h"
#include "pixels/dither.h"
#include "pixels/palette.h"
#include "pixels/scielab.h"

namespace {

using namespace bmp2zqi;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "colour_quality: %s\n", message.c_str());
    std::exit(1);
}

struct Arguments {
    Palette palette = *findPalette("spectra6");
    bool measured = false;
    bool flat = false;
    ColourMethod method = ColourMethod::kFloydSteinberg;
    std::string save;
    std::vector<std::string> files;
};

ColourMethod methodNamed(std::string_view name) {
    if (name == "nearest") return ColourMethod::kNearest;
    if (name == "floyd-steinberg") return ColourMethod::kFloydSteinberg;
    if (name == "bayer") return ColourMethod::kBayer;
    if (name == "blue-noise") return ColourMethod::kBlueNoise;
    if (name == "search") return ColourMethod::kSearch;
    fail("unknown method '" + std::string(name) + "'");
}

Arguments parse(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--palette" && hasValue) {
            const Palette* palette = findPalette(argv[++i]);
            if (palette == nullptr) fail("unknown palette '" + std::string(argv[i]) + "'");
            arguments.palette = *palette;
        } else if (arg == "--colours" && hasValue) {
            ParsedPalette parsed = parsePalette(argv[++i]);
            if (parsed.error) fail(parsed.error.message);
            arguments.palette = parsed.palette;
        } else if (arg == "--measured") {
            arguments.measured = true;
        } else if (arg == "--flat") {
            arguments.flat = true;
        } else if (arg == "--method" && hasValue) {
            arguments.method = methodNamed(argv[++i]);
        } else if (arg == "--save" && hasValue) {
            arguments.save = argv[++i];
        } else if (arg.starts_with("--")) {
            fail("unknown option " + std::string(arg));
        } else {
            arguments.files.emplace_back(arg);
        }
    }
    return arguments;
}

LoadedPicture load(const std::string& path) {
    LoadedPicture picture = loadPictureFile(path, LoadOptions{});
    if (picture.error) fail(path + ": " + picture.error.message);
    return picture;
}

void savePpm(const std::string& path, std::span<const std::uint8_t> rgb, std::int32_t width,
             std::int32_t height) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) fail(path + ": cannot be written");
}

void printScores(const ColourScores& scores) {
    std::printf("scielab_mean %.3f\nscielab_p95 %.3f\n", scores.meanDeltaE, scores.p95DeltaE);
}

// Flat 48 x 48 patches of mixes of the inks in linear light (each ink alone,
// each pair half and half, all of them equally, and each ink a quarter with
// the rest spread evenly), the largest mean Delta E of a patch's middle
// 16 x 16 after the eye's filter. The mixes are rounded to sRGB bytes.
void printFlat(const Arguments& arguments, const std::vector<Rgb>& inks) {
    constexpr std::int32_t kSide = 48;
    std::vector<std::vector<double>> weights;
    const std::size_t n = inks.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> w(n, 0.0);
        w[i] = 1;
        weights.push_back(w);
        for (std::size_t j = i + 1; j < n; ++j) {
            std::vector<double> pair(n, 0.0);
            pair[i] = pair[j] = 0.5;
            weights.push_back(pair);
        }
        std::vector<double> quarter(n, 0.75 / static_cast<double>(n - 1));
        quarter[i] = 0.25;
        weights.push_back(quarter);
    }
    weights.emplace_back(n, 1.0 / static_cast<double>(n));
    double worst = 0, sum = 0;
    Rgb worstColour;
    for (const std::vector<double>& w : weights) {
        LinearRgb mix;
        for (std::size_t k = 0; k < n; ++k) {
            const LinearRgb c = toLinear(inks[k]);
            mix.r += w[k] * c.r;
            mix.g += w[k] * c.g;
            mix.b += w[k] * c.b;
        }
        const auto byte = [](double v) {
            return static_cast<std::uint8_t>(
                std::clamp(std::lround(linearToSrgb(v) * 255), 0L, 255L));
        };
        const Rgb colour{byte(mix.r), byte(mix.g), byte(mix.b)};
        std::vector<std::uint8_t> patch(kSide * kSide * 3);
        for (std::size_t i = 0; i < patch.size(); i += 3) {
            patch[i] = colour.r;
            patch[i + 1] = colour.g;
            patch[i + 2] = colour.b;
        }
        const std::vector<std::uint8_t> indices =
            ditherColours(patch, kSide, kSide, inks, arguments.method);
        const std::vector<std::uint8_t> shown = inkPicture(indices, inks);
        const OpponentFilters filters = opponentFilters();
        const std::vector<double> a = filteredLab(patch, kSide, kSide, filters);
        const std::vector<double> b = filteredLab(shown, kSide, kSide, filters);
        double total = 0;
        for (std::int32_t y = 16; y < 32; ++y) {
            for (std::int32_t x = 16; x < 32; ++x) {
                const auto i = static_cast<std::size_t>(y * kSide + x) * 3;
                total += std::sqrt((a[i] - b[i]) * (a[i] - b[i]) +
                                   (a[i + 1] - b[i + 1]) * (a[i + 1] - b[i + 1]) +
                                   (a[i + 2] - b[i + 2]) * (a[i + 2] - b[i + 2]));
            }
        }
        const double mean = total / 256;
        sum += mean;
        if (mean > worst) {
            worst = mean;
            worstColour = colour;
        }
    }
    std::printf(
        "flat_patches %zu\nflat_mean %.3f\nflat_worst %.3f\nflat_worst_colour #%02X%02X%02X\n",
        weights.size(), sum / static_cast<double>(weights.size()), worst, worstColour.r,
        worstColour.g, worstColour.b);
}

}  // namespace

int main(int argc, char** argv) {
    if (Error error = startPictureLibrary(argv[0])) fail(error.message);
    const Arguments arguments = parse(argc, argv);
    const std::vector<Rgb> inks = arguments.palette.colours(arguments.measured);
    if (arguments.flat) {
        printFlat(arguments, inks);
        return 0;
    }
    if (arguments.files.empty() || arguments.files.size() > 2)
        fail("usage: colour_quality [OPTIONS] SOURCE [RESULT] | --flat");
    const LoadedPicture source = load(arguments.files[0]);
    std::vector<std::uint8_t> result;
    if (arguments.files.size() == 2) {
        const LoadedPicture other = load(arguments.files[1]);
        if (other.width != source.width || other.height != source.height)
            fail(arguments.files[1] + " is not the source's size");
        for (std::size_t i = 0; i < other.rgb.size(); i += 3) {
            const Rgb pixel{other.rgb[i], other.rgb[i + 1], other.rgb[i + 2]};
            if (std::find(inks.begin(), inks.end(), pixel) == inks.end())
                fail(arguments.files[1] + ": pixel " + std::to_string(i / 3) +
                     " is none of the palette's colours");
        }
        result = other.rgb;
    } else {
        double best = 1e30;
        std::vector<std::uint8_t> indices;
        for (int run = 0; run < 3; ++run) {
            const auto start = std::chrono::steady_clock::now();
            indices =
                ditherColours(source.rgb, source.width, source.height, inks, arguments.method);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        }
        std::printf("seconds %.4f\n", best);
        result = inkPicture(indices, inks);
    }
    if (!arguments.save.empty()) savePpm(arguments.save, result, source.width, source.height);
    printScores(scielab(source.rgb, result, source.width, source.height));
    return 0;
}
