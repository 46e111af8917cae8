// SPDX-License-Identifier: MIT
#include "programs/zqi/commands.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "codec.h"
#include "codec_colour.h"
#include "format/outputs.h"
#include "io/console_text.h"
#include "io/indexed_png.h"
#include "io/output_file.h"
#include "io/picture_io.h"
#include "io/png_file.h"
#include "io/terminal_preview.h"
#include "pixels/chart.h"
#include "pixels/colour.h"
#include "programs/zqi/files.h"
#include "programs/zqi/made.h"
#include "programs/zqi/results.h"

namespace bmp2zqi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A picture read from standard input is held whole, so it has a cap; one
// read from a regular file is read as it is decoded.
constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

// Why one file failed, about `subject` (a name as the console shows it).
Error failure(std::string subject, Error::Kind kind, std::string why) {
    return {.kind = kind, .message = std::move(why), .subject = std::move(subject)};
}
Error about(std::string subject, Error error) {
    error.subject = std::move(subject);
    return error;
}

// Two inputs of one run would share the output `target`.
Error writtenTwice(const std::string& target) {
    return failure(shownName(target, true), Error::Kind::kExists,
                   "already written in this run; use -o or -d to part them");
}

// `input` names a file unless `made` (the chart, which zqi makes itself);
// An output as the run's list of outputs holds it: its folder made canonical
// once a run (a batch writes into few folders), and the file itself resolved
// only when it is a symbolic link, which costs one lstat rather than a
// readlink and a stat for every part of its path.
// `link` says whether it is a link, where that is known.
fs::path outputPlace(Run& run, const std::string& target, std::optional<bool> link = {}) {
    std::error_code ignored;
    const fs::path path(target);
    const fs::path name = path.filename();
    struct stat entry {};
    if (name.empty() || name == "." || name == ".." ||
        (link ? *link : ::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)))
        return fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    const std::string folder = path.parent_path().string();
    auto known = run.folders.find(folder);
    if (known == run.folders.end()) {
        const fs::path canonical =
            fs::weakly_canonical(fs::absolute(folder.empty() ? "." : folder, ignored), ignored);
        known = run.folders.emplace(folder, canonical).first;
    }
    return known->second / name;
}

// How an output is written; `job` is encode's, whose output keeps a
// record (held in `record`) of what made it.
WriteOptions writeOptionsOf(const Run& run, EncodeJob* job, std::span<const std::uint8_t> bytes,
                            std::string& record) {
    record = job != nullptr && !job->source.empty() ? madeRecord(job->source, run.recipe, bytes)
                                                    : std::string();
    return {.replace = run.options.force || (job != nullptr && job->replaceStale),
            .refuseTerminal = true,
            .attributeName = record.empty() ? "" : kMadeAttribute,
            .attributeValue = record,
            .prepared = job != nullptr ? &job->prepared : nullptr};
}

// `job` is encode's, whose output keeps a record of what made it.
Error writeOutput(Run& run, const std::string& input, const std::string& target,
                  std::span<const std::uint8_t> bytes, bool made = false,
                  EncodeJob* job = nullptr) {
    if (target == "-") {
        if (::isatty(::fileno(run.out))) {
            return failure(shownName(input, false), Error::Kind::kRefused,
                           std::string(kTerminalRefused) + "; use -o FILE");
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), run.out) != bytes.size() ||
            std::fflush(run.out) != 0) {
            return failure("standard output", Error::Kind::kSystem, std::strerror(errno));
        }
        return {};
    }
    std::error_code ignored;
    const fs::path where =
        job != nullptr && !job->where.empty() ? job->where : outputPlace(run, target);
    if (!made && input != "-" && fs::equivalent(input, target, ignored)) {
        return failure(shownName(target, true), Error::Kind::kRefused,
                       "is the input itself; choose another output");
    }
    if (run.written.contains(where)) return writtenTwice(target);
    std::string record;
    std::string folder;
    WriteOptions how = writeOptionsOf(run, job, bytes, record);
    how.folderToSync = run.foldersToSync != nullptr ? &folder : nullptr;
    const Error failed = writeFileAtomically(target, bytes, how);
    if (failed) {
        const bool exists = failed.kind == Error::Kind::kExists;
        // Another run over the same folder made it first, from the same
        // source with the same options.
        if (exists && job != nullptr && run.options.update &&
            freshnessOf(target, job->source, run.recipe) == Freshness::kCurrent) {
            job->current = true;
            return {};
        }
        Error told = about(shownName(target, true), failed);
        if (exists) told.message += "; --force replaces it";
        return told;
    }
    run.written.insert(where);
    if (run.foldersToSync != nullptr) run.foldersToSync->insert(folder);
    return {};
}

// The pixels that a packed frame of four pixels a byte has no room for.
std::string leftoverWarning(std::int32_t width, std::int32_t height) {
    const std::int64_t pixels = std::int64_t{width} * height;
    const std::int64_t left = pixels % 4;
    if (left == 0) return {};
    std::string where;
    for (std::int64_t i = pixels - left; i < pixels; ++i) {
        if (!where.empty()) where += ", ";
        where.append("(").append(std::to_string(i % width));
        where.append(", ").append(std::to_string(i / width)).append(")");
    }
    return "warning: " + std::to_string(width) + " x " + std::to_string(height) +
           " is not a multiple of 4 pixels; the format cannot store the last " +
           std::to_string(left) + " (x, y): " + where;
}

struct Converted {
    Encoded encoded;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The picture `name` holds, loaded and scaled as the options say.
Error load(Run& run, const std::string& name, LoadedPicture& picture) {
    const Options& options = run.options;
    // show makes no .zqi: it takes any size it is asked for, and shrinks a
    // large picture given at its own size to a .zqi's (see below).
    const bool holdsZqi =
        options.command == Command::kShow ? options.scaling == Scaling::kNone : makesZqi(options);
    LoadOptions load{.background = options.encode.background,
                     .scaling = options.scaling,
                     .targetWidth = options.targetWidth,
                     .targetHeight = options.targetHeight,
                     .maxPixels = holdsZqi ? kMaxPixels : kMaxOutputPixels,
                     .maxSourcePixels = options.maxSourcePixels};
    std::error_code ignored;
    const bool regular = run.stream == nullptr && name != "-" && fs::is_regular_file(name, ignored);
    Input input;
    if (!regular) {
        input = run.stream != nullptr ? std::move(*run.stream)
                                      : readInput(name, run.in, kMaxPictureBytes);
        if (input.tooLong) {
            return failure(shownName(name, false), Error::Kind::kTooLarge,
                           "larger than " + std::to_string(kMaxPictureBytes) + " bytes");
        }
        if (input.error) return about(shownName(name, false), input.error);
    }
    const auto loadWith = [&](const LoadOptions& how) {
        return regular ? loadPictureFile(name, how) : loadPicture(input.bytes, how);
    };
    picture = loadWith(load);
    if (picture.error.kind == Error::Kind::kTooManyPixels && options.command == Command::kShow &&
        options.scaling == Scaling::kNone) {
        // show draws within the terminal anyway: a large picture is shown as
        // it would be fitted to the largest size a .zqi holds.
        const double scale =
            std::sqrt(static_cast<double>(kMaxPixels) /
                      (static_cast<double>(picture.sourceWidth) * picture.sourceHeight));
        load.scaling = Scaling::kFit;
        load.targetWidth = std::max(1, static_cast<std::int32_t>(picture.sourceWidth * scale));
        load.targetHeight = std::max(1, static_cast<std::int32_t>(picture.sourceHeight * scale));
        picture = loadWith(load);
    }
    if (picture.error) {
        const Error::Kind kind = picture.error.kind;
        const std::string hint =
            kind == Error::Kind::kTooManyPixels
                ? (holdsZqi
                       ? "; try --fit 320x240, or --format png (or another format) for up to " +
                             outputSides()
                       : "; try --fit 800x480")
            : kind == Error::Kind::kTooLarge ? "; --max-megapixels raises the limit"
                                             : "";
        Error told = about(shownName(name, false), picture.error);
        told.message += hint;
        return told;
    }
    return {};
}

// The picture to write: one read from a file, or one that zqi makes (the
// chart), already in the level greys.
struct Source {
    const Picture* made = nullptr;
};

// The options to encode a picture with: the chart's level greys are kept
// exactly by none.
EncodeOptions optionsFor(const Run& run, const Source& source) {
    if (source.made == nullptr) return takenOptions(run.options.encode);
    return takenOptions({.dither = DitherMethod::kNone, .levels = run.options.encode.levels});
}

// The picture of `name` as the options say: made, or read, loaded and
// scaled.
Error pictureOf(Run& run, const std::string& name, const Source& source, LoadedPicture& loaded,
                Picture& picture) {
    if (source.made != nullptr) {
        picture = *source.made;
        return {};
    }
    if (Error failed = load(run, name, loaded)) return failed;
    picture = {loaded.rgb, loaded.width, loaded.height, 0, PixelFormat::kRgb};
    return {};
}

// Reads, loads, scales and encodes one picture.
Error convert(Run& run, const std::string& name, Converted& converted, const Source& source = {}) {
    LoadedPicture loaded;
    Picture picture;
    if (Error failed = pictureOf(run, name, source, loaded, picture)) return failed;
    converted.width = picture.width;
    converted.height = picture.height;
    // The options that a method refuses are refused before this.
    converted.encoded = encode(picture, optionsFor(run, source));
    if (converted.encoded.error) return about(shownName(name, false), converted.encoded.error);
    return {};
}

// Reads, loads and scales one picture and dithers it to its levels, for the
// formats that need no .zqi.
Error ditherOne(Run& run, const std::string& name, Dithered& dithered, const Source& source) {
    LoadedPicture loaded;
    Picture picture;
    if (Error failed = pictureOf(run, name, source, loaded, picture)) return failed;
    dithered = ditherPicture(picture, optionsFor(run, source));
    if (dithered.error) return about(shownName(name, false), dithered.error);
    return {};
}

// The C name of an output: --name, or made from the output's file name.
std::string cName(const Options& options, const std::string& input, const std::string& target) {
    if (!options.name.empty()) return options.name;
    const std::string from = target != "-" ? target : input != "-" ? input : "image";
    return cIdentifierFor(fs::path(from).stem().string());
}

// What one picture becomes in the chosen format.
struct Written {
    Bytes bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string detail;  // the coding, for a .zqi
};

// One picture in the palette's inks.
Error inkOne(Run& run, const std::string& name, const Source& source, const Palette& palette,
             Inked& inked) {
    LoadedPicture loaded;
    Picture picture;
    if (Error failed = pictureOf(run, name, source, loaded, picture)) return failed;
    // The chart is made of the inks themselves: placed as they are.
    inked = ditherInks(picture, palette,
                       source.made != nullptr ? EncodeOptions{.dither = DitherMethod::kNone}
                                              : takenOptions(run.options.encode));
    if (inked.error) return about(shownName(name, false), inked.error);
    return {};
}

// A result in colour inks as the format holds it (the format is one that
// does: checked with the options).
Error writeInks(Run& run, const std::string& name, const std::string& target, const Inked& inked,
                const Palette& palette, Written& written) {
    const OutputFormatInfo& format = formatInfo(run.options.format);
    const std::string cname = format.is.takesName ? cName(run.options, name, target) : "";
    InkOutput output = inkOutput(format.format, inked, palette, cname);
    if (output.error) return about(shownName(name, false), output.error);
    if (output.kind == InkOutputKind::kIndexedPng) {
        std::vector<std::array<std::uint8_t, 3>> plte;
        for (const Rgb& c : output.colours) plte.push_back({c.r, c.g, c.b});
        EncodedFile png = indexedPng(inked.indices, inked.width, inked.height, plte);
        if (png.error) return about(shownName(name, false), png.error);
        output.bytes = std::move(png.bytes);
    }
    written.bytes = std::move(output.bytes);
    return {};
}

Error makeOutput(Run& run, const std::string& name, const std::string& target, Written& written,
                 const Source& source) {
    const Options& options = run.options;
    const OutputFormatInfo& format = formatInfo(options.format);
    Converted converted;
    Dithered dithered;
    if (const std::optional<Palette> inks = inkPalette(options)) {
        Inked inked;
        if (Error failed = inkOne(run, name, source, *inks, inked)) return failed;
        written.width = inked.width;
        written.height = inked.height;
        if (inks->layout != InkLayout::kLevels)
            return writeInks(run, name, target, inked, *inks, written);
        // Inks that are levels (bw) go on as the grey path's result; a .zqi
        // codes their greys, which none keeps exactly.
        dithered = inkLevels(inked, *inks);
        if (format.is.holdsZqi) {
            const std::vector<std::uint8_t> greys = panelGreys(dithered.levels, kLevelGreys);
            converted.encoded = encode({greys, inked.width, inked.height, 0, PixelFormat::kGrey},
                                       {.dither = DitherMethod::kNone});
            if (converted.encoded.error)
                return about(shownName(name, false), converted.encoded.error);
            written.detail = std::string(methodName(converted.encoded.method));
        }
    } else if (format.is.holdsZqi) {
        if (Error failed = convert(run, name, converted, source)) return failed;
        written.width = converted.width;
        written.height = converted.height;
        written.detail = std::string(methodName(converted.encoded.method));
    } else {
        if (Error failed = ditherOne(run, name, dithered, source)) return failed;
        written.width = dithered.width;
        written.height = dithered.height;
    }
    const std::string cname = format.is.takesName ? cName(options, name, target) : std::string();
    if (format.is.pngDepth != 0) {
        // Made from the levels or the panel's greys.
        EncodedFile png =
            format.is.pngDepth == 2
                ? levelPng(dithered.levels, dithered.width, dithered.height, pngDpi(options))
                : greyPng(panelGreys(dithered.levels, options.encode.levels), dithered.width,
                          dithered.height, pngDpi(options));
        if (png.error) return about(shownName(name, false), png.error);
        written.bytes = std::move(png.bytes);
        return {};
    }
    written.bytes = format.write({.levels = dithered.levels,
                                  .frame = dithered.frame,
                                  .zqi = converted.encoded.file,
                                  .coding = written.detail,
                                  .width = written.width,
                                  .height = written.height,
                                  .greys = options.encode.levels,
                                  .name = cname});
    return {};
}

bool encodeOne(Run& run, const std::string& name, const Source& source = {}) {
    EncodeJob job{.name = name, .picture = source.made};
    prepareEncode(run, job);
    makeEncode(run, job);
    return finishEncode(run, job);
}

Error readZqiFile(Run& run, const std::string& name, Decoded& decoded) {
    // What the file is (a .zqi at all) is told before how long it is.
    const Input input = readInput(name, run.in, kMaxZqiBytes);
    if (input.error) return about(shownName(name, false), input.error);
    constexpr std::string_view kTag = "zqim";
    if (input.bytes.size() < kTag.size() ||
        !std::equal(kTag.begin(), kTag.end(), input.bytes.begin())) {
        return failure(shownName(name, false), Error::Kind::kBadFile, "not a .zqi file");
    }
    if (input.tooLong) {
        return failure(
            shownName(name, false), Error::Kind::kBadFile,
            "file is longer than any .zqi file (" + std::to_string(kMaxZqiBytes) + " bytes)");
    }
    decoded = decode(input.bytes);
    if (decoded.error) return about(shownName(name, false), decoded.error);
    return {};
}

// A .zqi with no pixels, which decode and show have nothing to make of.
Error noPixels(const std::string& name) {
    return failure(shownName(name, false), Error::Kind::kInvalidPicture, kNoPixels);
}

Error decodeOne(Run& run, const std::string& name) {
    Decoded decoded;
    if (Error failed = readZqiFile(run, name, decoded)) return failed;
    if (decoded.levels.empty()) return noPixels(name);
    const std::string target = outputName(run.options, name, run.options.bmp ? ".bmp" : ".png");
    Bytes bytes;
    const std::vector<std::uint8_t> greys = panelGreys(decoded.levels, run.options.encode.levels);
    if (run.options.bmp && run.options.encode.levels != kLevelGreys) {
        bytes = bmp24({greys, decoded.width, decoded.height, 0, PixelFormat::kGrey});
    } else if (run.options.bmp) {
        bytes = zqiToBmp(decoded.width, decoded.height, decoded.frame);
    } else {
        EncodedFile png = greyPng(greys, decoded.width, decoded.height, pngDpi(run.options));
        if (png.error) return about(shownName(name, false), png.error);
        bytes = std::move(png.bytes);
    }
    if (Error failed = writeOutput(run, name, target, bytes)) return failed;
    run.console.info(shownName(name, false) + " -> " + shownName(target, true) + ": " +
                     std::to_string(decoded.width) + " x " + std::to_string(decoded.height));
    return {};
}

nlohmann::ordered_json describe(const std::string& name, const Decoded& decoded) {
    const std::size_t frameBytes = decoded.frame.size();
    nlohmann::ordered_json entry = {
        {"file", name},
        {"width", decoded.width},
        {"height", decoded.height},
        {"method", methodName(decoded.method)},
        {"fill", decoded.fill},
        {"payloadBytes", decoded.payloadSize},
        {"frameBytes", frameBytes},
        {"ratio", nullptr},
        {"levels", decoded.levelCounts},
    };
    if (decoded.payloadSize > 0) {
        entry["ratio"] = static_cast<double>(frameBytes) / decoded.payloadSize;
    }
    return entry;
}

void printInfo(std::FILE* out, const std::string& name, const Decoded& decoded) {
    const std::size_t frameBytes = decoded.frame.size();
    char ratio[32] = "-";
    if (decoded.payloadSize > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f:1",
                      static_cast<double>(frameBytes) / decoded.payloadSize);
    }
    std::fprintf(out,
                 "%s: %d x %d\n"
                 "  method:  %s, fill byte 0x%02X\n"
                 "  bytes:   payload %d, frame %zu, ratio %s\n"
                 "  levels:  0 (white) %lld, 1 (light grey) %lld, 2 (dark grey) %lld, "
                 "3 (black) %lld\n",
                 printableName(name).c_str(), decoded.width, decoded.height,
                 std::string(methodName(decoded.method)).c_str(), decoded.fill, decoded.payloadSize,
                 frameBytes, ratio, static_cast<long long>(decoded.levelCounts[0]),
                 static_cast<long long>(decoded.levelCounts[1]),
                 static_cast<long long>(decoded.levelCounts[2]),
                 static_cast<long long>(decoded.levelCounts[3]));
}

struct TerminalSize {
    std::int32_t columns = 80;
    std::int32_t lines = 24;
};

TerminalSize terminalSize(std::FILE* out) {
    TerminalSize size;
    winsize window{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &window) == 0 && window.ws_col > 0 &&
        window.ws_row > 0) {
        size.columns = window.ws_col;
        size.lines = window.ws_row;
        return size;
    }
    std::int64_t value = 0;
    if (const char* columns = std::getenv("COLUMNS");
        columns && parseNumber(columns, value) && value > 0 && value < 100000) {
        size.columns = static_cast<std::int32_t>(value);
    }
    if (const char* lines = std::getenv("LINES");
        lines && parseNumber(lines, value) && value > 0 && value < 100000) {
        size.lines = static_cast<std::int32_t>(value);
    }
    return size;
}

Error showOne(Run& run, const std::string& name) {
    Decoded decoded;
    std::string caption;
    // A colour palette's result in what the panel shows (measured inks
    // where known); a .zqi is the grey levels whatever the palette.
    std::vector<std::uint8_t> inkColours;
    const std::optional<Palette> inks = endsWithZqi(name) ? std::nullopt : inkPalette(run.options);
    if (inks) {
        Inked inked;
        if (Error failed = inkOne(run, name, {}, *inks, inked)) return failed;
        decoded.width = inked.width;
        decoded.height = inked.height;
        inkColours = inkPicture(inked.indices, inks->colours(true));
        caption = std::string(ditherName(run.options.encode.dither)) + " in " + inks->name;
    } else if (endsWithZqi(name)) {
        if (Error failed = readZqiFile(run, name, decoded)) return failed;
        if (decoded.levels.empty()) return noPixels(name);
        caption = std::string(methodName(decoded.method));
    } else {
        // The levels alone: no .zqi, so any size the options ask for.
        Dithered dithered;
        if (Error failed = ditherOne(run, name, dithered, {})) return failed;
        decoded.width = dithered.width;
        decoded.height = dithered.height;
        decoded.levels = std::move(dithered.levels);
        caption = std::string(ditherName(run.options.encode.dither));
    }
    const TerminalSize size = terminalSize(run.out);
    const char* colorterm = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    // Colour escapes only where a terminal shows them, and never against
    // NO_COLOR (no-color.org: set and not empty) unless asked for.
    const char* noColor = std::getenv("NO_COLOR");
    const bool colour = !run.options.ascii &&
                        (run.options.color == ColorChoice::kAlways ||
                         (run.options.color == ColorChoice::kAuto && ::isatty(::fileno(run.out)) &&
                          (noColor == nullptr || *noColor == '\0')));
    const TerminalColours palette =
        colour ? terminalColours(colorterm ? colorterm : "", term ? term : "")
               : TerminalColours::kAscii;
    // A line for the caption and one for the prompt that follows.
    const std::int32_t lines = std::max(1, size.lines - 2);
    const std::string picture =
        inks ? renderColourPreview(inkColours, decoded.width, decoded.height, size.columns, lines,
                                   palette)
             : renderPreview(panelGreys(decoded.levels, run.options.encode.levels), decoded.width,
                             decoded.height, size.columns, lines, palette);
    std::fprintf(run.out, "%s%s: %d x %d, %s\n", picture.c_str(), shownName(name, false).c_str(),
                 decoded.width, decoded.height, caption.c_str());
    if (std::fflush(run.out) != 0)
        return failure("standard output", Error::Kind::kSystem, std::strerror(errno));
    return {};
}

// The greys that the two picks of the chart stand for, and the option
// that tells them.
Error printLevelsFrom(Run& run) {
    const auto& picks = run.options.picks;
    if (picks[0] <= picks[1]) {
        // Level 1 is the lighter grey, so its mix has the more white; picks
        // the other way round would give levels out of the order of light.
        return failure("--levels-from", Error::Kind::kInvalidOptions,
                       "level 1's pick (" + mixLabel(picks[0]) +
                           " white) must have more white than level 2's (" + mixLabel(picks[1]) +
                           "): level 1 is the lighter grey" +
                           (picks[0] < picks[1] ? "; are the picks swapped?" : ""));
    }
    std::array<std::uint8_t, 4> levels = run.options.encode.levels;
    for (std::size_t k = 0; k < 2; ++k) levels[k + 1] = mixGrey(picks[k], levels[0], levels[3]);
    const std::string shown = std::to_string(levels[0]) + "," + std::to_string(levels[1]) + "," +
                              std::to_string(levels[2]) + "," + std::to_string(levels[3]);
    OptionValues values{levels[0], levels[1], levels[2], levels[3]};
    const Error refused =
        checkOption(optionEntry(OptionId::kLevels), DitherMethod::kFloydSteinberg, values);
    if (refused) {
        // Picks this close say that the panel's greys cannot be told apart.
        return failure("--levels-from", Error::Kind::kInvalidOptions,
                       "the picks give the greys " + shown + "; " + refused.message);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        std::fprintf(run.out, "level %zu: %s white, grey %d\n", k + 1, mixLabel(picks[k]).c_str(),
                     levels[k + 1]);
    }
    std::fprintf(run.out, "--levels %s\n", shown.c_str());
    return {};
}

}  // namespace

std::string encodeTarget(const Options& options, const std::string& name) {
    return outputName(options, name, formatInfo(options.format).extension);
}

void prepareEncode(Run& run, EncodeJob& job) {
    job.target = encodeTarget(run.options, job.name);
    if (job.target != "-")
        job.where = outputPlace(run, job.target,
                                job.targetLooked ? std::optional(job.targetLink) : std::nullopt);
    // Standard input and pipes are read here, in the files' order.
    if (job.picture == nullptr && (job.name == "-" || ::stat(job.name.c_str(), &job.before) != 0 ||
                                   !S_ISREG(job.before.st_mode))) {
        job.stream = readInput(job.name, run.in, kMaxPictureBytes);
        job.streamed = true;
    }
}

namespace {

// Whether the source changed between two looks at it.
bool sameFile(const struct stat& before, const struct stat& after) {
    return before.st_ino == after.st_ino && before.st_dev == after.st_dev &&
           before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

// --update: true when the output is left as it is (up to date, or refused
// with job.failure).
bool settledBefore(const Run& run, EncodeJob& job) {
    if (!run.options.update || job.target == "-") return false;
    switch (freshnessOf(job.target, job.source, run.recipe, job.targetSize)) {
        case Freshness::kCurrent:
            job.current = true;
            return true;
        case Freshness::kUnrecorded:
            if (run.options.force) return false;
            job.failure =
                failure(shownName(job.target, true), Error::Kind::kExists,
                        "exists, and nothing says what it was made from; --force replaces it");
            return true;
        case Freshness::kStale:
            job.replaceStale = true;
            return false;
        case Freshness::kMissing:
            break;
    }
    return false;
}

}  // namespace

void makeEncode(const Run& run, EncodeJob& job) {
    const auto started = std::chrono::steady_clock::now();
    // The run's own console and list of outputs stay with the run's thread.
    Run local{run.options,         run.in, run.out,
              Console{&job.lines}, {},     job.streamed ? &job.stream : nullptr};
    local.console.setQuiet(run.options.quiet);
    // The source's digest, for the output's record; a file that changes
    // while it is converted gets none, since which bytes made it is unknown.
    const bool regular = job.picture == nullptr && !job.streamed;
    if (job.picture == nullptr)
        job.source = job.streamed
                         ? digestOf(job.stream.bytes)
                         : digestOfFile(job.name, static_cast<std::uint64_t>(job.before.st_size));
    if (settledBefore(run, job)) {
        job.stream = Input{};
        job.spent = std::chrono::steady_clock::now() - started;
        return;
    }
    try {
        Written written;
        job.failure = makeOutput(local, job.name, job.target, written, Source{job.picture});
        job.bytes = std::move(written.bytes);
        job.width = written.width;
        job.height = written.height;
        job.detail = std::move(written.detail);
    } catch (const std::bad_alloc&) {
        // A picture too large for this machine: the others may still fit.
        job.failure =
            failure(shownName(job.name, false), Error::Kind::kOutOfMemory, "out of memory");
    }
    struct stat after {};
    if (regular && (::stat(job.name.c_str(), &after) != 0 || !sameFile(job.before, after)))
        job.source.clear();
    // Written and flushed here, beside the other files being converted: the
    // run's thread then only names it, in the files' order.
    if (!job.failure && job.target != "-") {
        std::string record;
        job.prepared =
            prepareFile(job.target, job.bytes, writeOptionsOf(run, &job, job.bytes, record));
    }
    job.stream = Input{};
    job.spent = std::chrono::steady_clock::now() - started;
}

namespace {

// An output that --update leaves alone: still only one input's.
Error keepCurrent(Run& run, const EncodeJob& job) {
    if (run.written.contains(job.where)) return writtenTwice(job.target);
    run.written.insert(job.where);
    run.console.info(shownName(job.name, false) + " -> " + shownName(job.target, true) +
                     ": up to date");
    return {};
}

Error finishOne(Run& run, EncodeJob& job) {
    run.console.tell(job.lines);
    if (job.failure) return job.failure;
    if (job.current) return keepCurrent(run, job);
    const Options& options = run.options;
    const OutputFormatInfo& format = formatInfo(options.format);
    if (Error failed =
            writeOutput(run, job.name, job.target, job.bytes, job.picture != nullptr, &job))
        return failed;
    if (job.current) return keepCurrent(run, job);
    // Only the formats that hold the packed frame lose the last pixels.
    // A colour palette's frames pad their rows instead.
    const std::optional<Palette> inks = inkPalette(options);
    if (const std::string warning = leftoverWarning(job.width, job.height);
        format.is.packed && (!inks || inks->layout == InkLayout::kLevels) && !warning.empty()) {
        run.console.say("zqi: " + shownName(job.name, false) + ": " + warning);
    }
    // A .zqi's line is as it always was: its coding names the format; a
    // format holding one says its coding after its name.
    std::string what = options.format == OutputFormat::kZqi ? job.detail : std::string(format.name);
    if (makesZqi(options) && options.format != OutputFormat::kZqi) what += " (" + job.detail + ")";
    std::string method(ditherName(options.encode.dither));
    if (!options.palette.empty()) method += " in " + choosePalette(options.palette).palette.name;
    const std::size_t bytes =
        options.format == OutputFormat::kZqi ? job.bytes.size() - kHeaderBytes : job.bytes.size();
    run.console.info(shownName(job.name, false) + " -> " + shownName(job.target, true) + ": " +
                     std::to_string(job.width) + " x " + std::to_string(job.height) + ", " +
                     (job.picture != nullptr ? std::string("chart") : method) + ", " + what + ", " +
                     std::to_string(bytes) + " bytes");
    return {};
}

// The file's line of --results, once it is finished.
void tellResult(Run& run, const EncodeJob& job, bool done, const std::string& reason) {
    if (run.results == nullptr) return;
    struct stat output {};
    const bool there = done && job.target != "-" && ::stat(job.target.c_str(), &output) == 0;
    const std::string line = resultJson(
        {.input = job.name,
         .output = job.target,
         .outcome = !done         ? Outcome::kFailed
                    : job.current ? Outcome::kSkipped
                                  : Outcome::kConverted,
         .reason = done ? (job.current ? "up to date" : "") : reason,
         .bytes = !done   ? std::nullopt
                  : there ? std::optional<std::uint64_t>(output.st_size)
                          : std::optional<std::uint64_t>(job.bytes.size()),
         .milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(job.spent).count()});
    // A line each, flushed, so that a run stopped midway leaves the lines of
    // the files it finished.
    std::fprintf(run.results, "%s\n", line.c_str());
    std::fflush(run.results);
}

}  // namespace

bool finishEncode(Run& run, EncodeJob& job) {
    const auto started = std::chrono::steady_clock::now();
    const Error failed = finishOne(run, job);
    job.spent += std::chrono::steady_clock::now() - started;
    const bool done = run.console.passed(failed);
    tellResult(run, job, done, failed.message);
    return done;
}

bool chart(Run& run) {
    if (run.options.levelsFrom) return run.console.passed(printLevelsFrom(run));
    const bool sized = run.options.targetWidth != 0;
    const std::int32_t width = sized ? run.options.targetWidth : kChartWidth;
    const std::int32_t height = sized ? run.options.targetHeight : kChartHeight;
    if (const std::optional<Palette> inks = inkPalette(run.options)) {
        // The inks in their nominal colours, which none places exactly.
        const std::vector<std::uint8_t> rgb =
            inkPicture(inkChart(inks->inks.size(), width, height), inks->colours(false));
        const Picture picture{rgb, width, height, 0, PixelFormat::kRgb};
        return encodeOne(run, "chart", Source{&picture});
    }
    const Chart made = makeChart(width, height);
    std::vector<std::uint8_t> greys(made.levels.size());
    for (std::size_t i = 0; i < greys.size(); ++i) greys[i] = kLevelGreys[made.levels[i]];
    const Picture picture{greys, width, height, 0, PixelFormat::kGrey};
    return encodeOne(run, "chart", Source{&picture});
}

Result<std::vector<std::uint8_t>> makeOutputBytes(const Options& options, const std::string& name,
                                                  const std::string& target, std::FILE* in) {
    std::vector<std::string> lines;
    Run run{options, in, nullptr, Console{&lines}, {}};
    Written written;
    try {
        if (Error failed = makeOutput(run, name, target, written, Source{})) return failed;
    } catch (const std::bad_alloc&) {
        return failure(shownName(name, false), Error::Kind::kOutOfMemory, "out of memory");
    }
    return std::move(written.bytes);
}

namespace {

// decode, info and show of one file.
Error handleOne(Run& run, const std::string& name, nlohmann::ordered_json& described) {
    switch (run.options.command) {
        case Command::kDecode:
            return decodeOne(run, name);
        case Command::kInfo: {
            Decoded decoded;
            if (Error failed = readZqiFile(run, name, decoded)) return failed;
            if (run.options.json) {
                described.push_back(describe(name, decoded));
            } else {
                printInfo(run.out, name, decoded);
            }
            return {};
        }
        case Command::kShow:
            return showOne(run, name);
        case Command::kEncode:
        case Command::kChart:
        case Command::kServe:
            break;
    }
    return {.kind = Error::Kind::kBroken, .message = "no command handles single files"};
}

}  // namespace

bool handle(Run& run, const std::string& name, nlohmann::ordered_json& described) {
    // encode tells its failure itself, with its line of --results.
    if (run.options.command == Command::kEncode) return encodeOne(run, name);
    return run.console.passed(handleOne(run, name, described));
}

}  // namespace bmp2zqi
