// SPDX-License-Identifier: MIT
#include "programs/zqi_cli.h"

#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "codec.h"
#include "io/console_text.h"
#include "io/output_file.h"
#include "io/picture_io.h"
#include "io/terminal_preview.h"
#include "pixels/dither.h"
#include "pixels/utils.h"

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// A picture read from standard input is held whole, so it has a cap; one
// read from a regular file is read as it is decoded.
constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

enum class Command : std::uint8_t { kEncode, kDecode, kInfo, kShow };
enum class ColorChoice : std::uint8_t { kAuto, kAlways, kNever };

struct Options {
    Command command = Command::kEncode;
    DitherMethod dither = EncodeOptions{}.dither;         // --dither NAME (the library's default)
    std::uint8_t background = 255;                        // --background GREY
    std::array<std::uint8_t, 4> levels = kDefaultLevels;  // --levels A,B,C,D
    bool linear = false;                                  // --linear
    std::int32_t strength = 100;                          // --strength P
    std::int64_t maxSourcePixels = kDefaultMaxSourcePixels;  // --max-megapixels N
    // Which of the three above were given, for the methods that refuse them.
    std::vector<std::string> toneOptions;
    Scaling scaling = Scaling::kNone;  // --fit WxH, --fill WxH
    std::int32_t targetWidth = 0;
    std::int32_t targetHeight = 0;
    std::string output;                      // -o, --output FILE
    std::string directory;                   // -d, --directory DIR
    bool force = false;                      // -f, --force
    bool quiet = false;                      // -q, --quiet
    bool bmp = false;                        // --bmp (decode)
    bool json = false;                       // --json (info)
    bool ascii = false;                      // --ascii (show)
    ColorChoice color = ColorChoice::kAuto;  // --color WHEN (show)
    std::vector<std::string> files;
};

// Which commands take an option.
constexpr unsigned kEncodes = 1;
constexpr unsigned kDecodes = 2;
constexpr unsigned kInfos = 4;
constexpr unsigned kShows = 8;
constexpr unsigned kAll = 15;

enum : int {
    kDitherFlag = 256,
    kBackgroundFlag,
    kFitFlag,
    kFillFlag,
    kBmpFlag,
    kJsonFlag,
    kAsciiFlag,
    kColorFlag,
    kLevelsFlag,
    kLinearFlag,
    kStrengthFlag,
    kMaxMegapixelsFlag,
};

struct Flag {
    option longOption;
    unsigned commands;
};
constexpr Flag kFlags[] = {
    {{"output", required_argument, nullptr, 'o'}, kEncodes | kDecodes},
    {{"directory", required_argument, nullptr, 'd'}, kEncodes | kDecodes},
    {{"force", no_argument, nullptr, 'f'}, kEncodes | kDecodes},
    {{"quiet", no_argument, nullptr, 'q'}, kEncodes | kDecodes},
    {{"dither", required_argument, nullptr, kDitherFlag}, kEncodes | kShows},
    {{"background", required_argument, nullptr, kBackgroundFlag}, kEncodes | kShows},
    {{"levels", required_argument, nullptr, kLevelsFlag}, kEncodes | kDecodes | kShows},
    {{"linear", no_argument, nullptr, kLinearFlag}, kEncodes | kShows},
    {{"strength", required_argument, nullptr, kStrengthFlag}, kEncodes | kShows},
    {{"fit", required_argument, nullptr, kFitFlag}, kEncodes | kShows},
    {{"fill", required_argument, nullptr, kFillFlag}, kEncodes | kShows},
    {{"max-megapixels", required_argument, nullptr, kMaxMegapixelsFlag}, kEncodes | kShows},
    {{"bmp", no_argument, nullptr, kBmpFlag}, kDecodes},
    {{"json", no_argument, nullptr, kJsonFlag}, kInfos},
    {{"ascii", no_argument, nullptr, kAsciiFlag}, kShows},
    {{"color", required_argument, nullptr, kColorFlag}, kShows},
    {{"help", no_argument, nullptr, 'h'}, kAll},
    {{"version", no_argument, nullptr, 'V'}, kAll},
};

struct CommandName {
    Command command;
    std::string_view name;
    unsigned bit;
};
constexpr CommandName kCommands[] = {
    {Command::kEncode, "encode", kEncodes},
    {Command::kDecode, "decode", kDecodes},
    {Command::kInfo, "info", kInfos},
    {Command::kShow, "show", kShows},
};

std::string ditherList() {
    std::string list;
    for (const DitherName& entry : kDitherNames) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

void printHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: zqi encode [OPTIONS] PICTURE...\n"
                 "       zqi decode [OPTIONS] FILE.zqi...\n"
                 "       zqi info [--json] FILE.zqi...\n"
                 "       zqi show [OPTIONS] FILE\n"
                 "\n"
                 "Turns pictures (BMP, PNG, JPEG, WebP, GIF, TIFF, PNM) into four-grey .zqi\n"
                 "files, and .zqi files back into pictures.\n"
                 "\n"
                 "encode and show:\n"
                 "      --dither NAME     how to reach four greys (default: %s):\n"
                 "                        %s\n"
                 "      --strength P      share of error passed on, 0-100%% (default: 100;\n"
                 "                        floyd-steinberg and atkinson)\n"
                 "      --linear          dither in linear light, not in sRGB values\n"
                 "      --fit WxH         shrink to fit inside W x H, keeping the aspect\n"
                 "      --fill WxH        scale and crop to fill W x H\n"
                 "      --background GREY grey 0-255 under transparent pixels (default: 255)\n"
                 "      --max-megapixels N  refuse pictures larger than N million pixels\n"
                 "                        (default: 64; 1-1024)\n"
                 "encode, decode and show:\n"
                 "      --levels A,B,C,D  the greys the panel shows for levels 0 to 3\n"
                 "                        (default: 255,171,85,0)\n"
                 "encode and decode:\n"
                 "  -o, --output FILE     the output of a single file ('-': standard output)\n"
                 "  -d, --directory DIR   the folder for the outputs (default: beside each input)\n"
                 "  -f, --force           replace existing files\n"
                 "  -q, --quiet           no line per file\n"
                 "decode:\n"
                 "      --bmp             write a 24-bit BMP instead of a PNG\n"
                 "info:\n"
                 "      --json            print JSON for scripts\n"
                 "show:\n"
                 "      --ascii           plain characters instead of coloured blocks\n"
                 "      --color WHEN      coloured blocks: auto (a terminal without NO_COLOR),\n"
                 "                        always or never\n"
                 "\n"
                 "  -h, --help            this text\n"
                 "  -V, --version         the version\n"
                 "\n"
                 "W x H is at most 76800 pixels. '-' as a file is standard input.\n"
                 "ordered, diffuse and none are bmp2zqi's own methods, byte for byte; they\n"
                 "take no --levels, --linear or --strength.\n"
                 "Exit status: 0 all done, 1 a file failed (the others are done), 2 usage.\n",
                 std::string(ditherName(EncodeOptions{}.dither)).c_str(), ditherList().c_str());
}

int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "zqi: %s\nTry 'zqi --help' for more information.\n",
                 printableName(message).c_str());
    return kUsage;
}

bool parseNumber(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Four different greys, "A,B,C,D".
bool parseLevels(std::string_view text, std::array<std::uint8_t, 4>& levels) {
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t comma = k < 3 ? text.find(',') : text.size();
        std::int64_t grey = 0;
        if (comma == std::string_view::npos || !parseNumber(text.substr(0, comma), grey) ||
            grey < 0 || grey > 255) {
            return false;
        }
        levels[k] = static_cast<std::uint8_t>(grey);
        text.remove_prefix(std::min(text.size(), comma + 1));
    }
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            if (levels[i] == levels[j]) return false;
    return true;
}

bool parseSize(std::string_view text, std::int32_t& width, std::int32_t& height) {
    const std::size_t x = text.find_first_of("xX");
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (x == std::string_view::npos || !parseNumber(text.substr(0, x), w) ||
        !parseNumber(text.substr(x + 1), h) || w < 1 || h < 1 || w > kMaxPixels || h > kMaxPixels ||
        w * h > kMaxPixels) {
        return false;
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
}

bool endsWithZqi(const std::string& name);

// The option getopt_long stopped at: a short one is known by optopt alone,
// since in a group (-xq) the word before optind is not the one that holds it.
std::string offendingOption(const char* lastWord) {
    if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
    const std::string word = lastWord;
    return word.substr(0, word.find('='));
}

// Returns -1 to go on, or the exit status to end with (help, version, usage error).
int parseOptions(std::span<const std::string> args, Options& options, std::FILE* out,
                 std::FILE* err) {
    if (args.size() < 2) {
        printHelp(err);
        return kUsage;
    }
    const std::string& first = args[1];
    if (first == "-h" || first == "--help") {
        printHelp(out);
        return kSuccess;
    }
    if (first == "-V" || first == "--version") {
        std::fprintf(out, "zqi %s\n", ZQI_VERSION);
        return kSuccess;
    }
    unsigned bit = 0;
    for (const CommandName& entry : kCommands) {
        if (entry.name == first) {
            options.command = entry.command;
            bit = entry.bit;
        }
    }
    if (bit == 0) return usageError(err, "unknown command '" + first + "'");

    std::vector<option> longOptions;
    std::string shortOptions = ":";
    for (const Flag& flag : kFlags) {
        if ((flag.commands & bit) == 0) continue;
        longOptions.push_back(flag.longOption);
        if (flag.longOption.val < 256) {
            shortOptions += static_cast<char>(flag.longOption.val);
            if (flag.longOption.has_arg == required_argument) shortOptions += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> words = {"zqi " + first};
    words.insert(words.end(), args.begin() + 2, args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    optind = 0;  // glibc: start afresh, as runZqi may run more than once in a process
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    for (;;) {
        const int code =
            getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        const std::string value = optarg != nullptr ? optarg : "";
        switch (code) {
            case 'o':
                // An empty name would silently mean "beside the input".
                if (value.empty())
                    return usageError(err, "-o needs a file name ('-': standard output)");
                options.output = value;
                break;
            case 'd':
                if (value.empty()) return usageError(err, "-d needs a folder name");
                options.directory = value;
                break;
            case 'f':
                options.force = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case kDitherFlag: {
                bool known = false;
                for (const DitherName& entry : kDitherNames) {
                    if (entry.name == value) {
                        options.dither = entry.method;
                        known = true;
                    }
                }
                if (!known) {
                    return usageError(err, "unknown dithering method '" + value +
                                               "' (choose from " + ditherList() + ")");
                }
                break;
            }
            case kBackgroundFlag: {
                std::int64_t grey = 0;
                if (!parseNumber(value, grey) || grey < 0 || grey > 255) {
                    return usageError(
                        err, "--background takes a grey from 0 to 255, not '" + value + "'");
                }
                options.background = static_cast<std::uint8_t>(grey);
                break;
            }
            case kFitFlag:
            case kFillFlag:
                if (!parseSize(value, options.targetWidth, options.targetHeight)) {
                    return usageError(err, std::string(code == kFitFlag ? "--fit" : "--fill") +
                                               " takes WxH of at most " +
                                               std::to_string(kMaxPixels) +
                                               " pixels, such as 320x240, not '" + value + "'");
                }
                if (options.scaling != Scaling::kNone &&
                    options.scaling != (code == kFitFlag ? Scaling::kFit : Scaling::kFill)) {
                    return usageError(err, "--fit and --fill cannot be used together");
                }
                options.scaling = code == kFitFlag ? Scaling::kFit : Scaling::kFill;
                break;
            case kLevelsFlag:
                if (!parseLevels(value, options.levels)) {
                    return usageError(err,
                                      "--levels takes four different greys 0-255, such as "
                                      "255,171,85,0, not '" +
                                          value + "'");
                }
                options.toneOptions.push_back("--levels");
                break;
            case kLinearFlag:
                options.linear = true;
                options.toneOptions.push_back("--linear");
                break;
            case kStrengthFlag: {
                std::string_view number = value;
                if (number.ends_with('%')) number.remove_suffix(1);
                std::int64_t percent = 0;
                if (!parseNumber(number, percent) || percent < 0 || percent > 100) {
                    return usageError(
                        err, "--strength takes a percentage from 0 to 100, not '" + value + "'");
                }
                options.strength = static_cast<std::int32_t>(percent);
                options.toneOptions.push_back("--strength");
                break;
            }
            case kMaxMegapixelsFlag: {
                std::int64_t megapixels = 0;
                if (!parseNumber(value, megapixels) || megapixels < 1 || megapixels > 1024) {
                    return usageError(
                        err, "--max-megapixels takes a number from 1 to 1024, not '" + value + "'");
                }
                options.maxSourcePixels = megapixels << 20;
                break;
            }
            case kBmpFlag:
                options.bmp = true;
                break;
            case kJsonFlag:
                options.json = true;
                break;
            case kColorFlag:
                if (value == "auto") {
                    options.color = ColorChoice::kAuto;
                } else if (value == "always") {
                    options.color = ColorChoice::kAlways;
                } else if (value == "never") {
                    options.color = ColorChoice::kNever;
                } else {
                    return usageError(err,
                                      "--color takes auto, always or never, not '" + value + "'");
                }
                break;
            case kAsciiFlag:
                options.ascii = true;
                break;
            case 'h':
                printHelp(out);
                return kSuccess;
            case 'V':
                std::fprintf(out, "zqi %s\n", ZQI_VERSION);
                return kSuccess;
            case ':':
                return usageError(
                    err, "option '" + offendingOption(argv[optind - 1]) + "' needs a value");
            default:
                return usageError(
                    err, first + ": unknown option '" + offendingOption(argv[optind - 1]) + "'");
        }
    }
    // getopt_long has moved the options in front of the files.
    options.files.assign(argv.begin() + optind, argv.begin() + argc);

    if (options.files.empty()) return usageError(err, first + ": no file named");
    if (!options.output.empty() && options.files.size() > 1) {
        return usageError(err, "-o names the output of a single file; use -d for many");
    }
    if (!options.output.empty() && !options.directory.empty()) {
        return usageError(err, "-o and -d cannot be used together");
    }
    if (options.command == Command::kShow && options.files.size() > 1) {
        return usageError(err, "show: one file at a time");
    }
    // Silently ignoring an option would leave the user believing it worked.
    if (options.command == Command::kEncode || options.command == Command::kShow) {
        const bool converts = options.command == Command::kEncode || !endsWithZqi(options.files[0]);
        const std::string method(ditherName(options.dither));
        for (const std::string& given : options.toneOptions) {
            if (!converts) {
                if (given == "--levels") continue;
                return usageError(err, given +
                                           " applies when a picture is converted, not to a "
                                           ".zqi file");
            }
            if (isDesigned(options.dither)) {
                return usageError(err, given + " does not apply to " + method +
                                           ", which keeps bmp2zqi's bytes; choose "
                                           "floyd-steinberg, atkinson, bayer or blue-noise");
            }
            if (given == "--strength" && !diffusesError(options.dither)) {
                return usageError(err,
                                  "--strength applies to error diffusion "
                                  "(floyd-steinberg, atkinson), not to " +
                                      method);
            }
        }
    }
    return -1;
}

// Standard error's lines, and the progress bar under them when many files go
// to a terminal.
struct Console {
    std::FILE* err;
    bool quiet = false;
    bool bar = false;
    std::size_t total = 0;
    std::size_t done = 0;

    void clearBar() const {
        if (bar) std::fputs("\r\x1b[K", err);
    }
    void drawBar() const {
        if (!bar) return;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total == 0 ? kWidth : done * kWidth / total;
        std::fprintf(err, "[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done, total);
        std::fflush(err);
    }
    void say(const std::string& line) const {
        clearBar();
        std::fprintf(err, "%s\n", line.c_str());
        drawBar();
    }
    void info(const std::string& line) const {
        if (!quiet) say(line);
    }
    bool fail(const std::string& name, const std::string& reason) const {
        say("zqi: " + name + ": " + reason);
        return false;
    }
    void step() {
        ++done;
        clearBar();
        drawBar();
    }
    void finish() const { clearBar(); }
};

// A name as the console shows it: escaped, since it may hold anything.
std::string shownName(const std::string& name, bool output) {
    if (name != "-") return printableName(name);
    return output ? "standard output" : "standard input";
}

struct Input {
    Bytes bytes;        // the whole input, or only its start when tooLong
    std::string error;  // the system's reason
    bool tooLong = false;
};

// Reads in blocks kept apart until the end, so that endless input costs the
// limit and no more: nothing is ever allocated past it, and no growing
// buffer holds an old copy beside a new one.
Input readInput(const std::string& name, std::FILE* in, std::size_t limit) {
    Input input;
    std::FILE* file = name == "-" ? in : std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
        input.error = std::strerror(errno);
        return input;
    }
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::vector<Bytes> blocks;
    std::size_t total = 0;
    for (;;) {
        Bytes block(std::min(kBlock, limit + 1 - total));
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        block.resize(got);
        total += got;
        if (got > 0) blocks.push_back(std::move(block));
        if (total > limit) {
            input.tooLong = true;
            break;
        }
        if (got == 0 || std::feof(file) || std::ferror(file)) {
            if (std::ferror(file)) input.error = std::strerror(errno);
            break;
        }
    }
    if (file != in) std::fclose(file);
    if (!input.error.empty()) return input;
    if (input.tooLong) {
        // Only the start is of use, to tell what the file is.
        if (!blocks.empty()) input.bytes = std::move(blocks.front());
        return input;
    }
    input.bytes.reserve(total);
    for (Bytes& block : blocks) {
        input.bytes.insert(input.bytes.end(), block.begin(), block.end());
        Bytes().swap(block);
    }
    return input;
}

struct Run {
    const Options& options;
    std::FILE* in;
    std::FILE* out;
    Console console;
    std::set<fs::path> written;  // outputs of this run, so that two inputs never share one
};

// Where the output of `input` goes: -o as given, else the input's name with
// `extension` in -d or beside the input. A .zqi file's picture gets the
// extension appended (photo.zqi.png), since photo.png is most likely the
// picture the .zqi was made from.
std::string outputName(const Options& options, const std::string& input,
                       std::string_view extension) {
    if (!options.output.empty()) return options.output;
    if (input == "-") return "-";
    fs::path name = fs::path(input).filename();
    if (options.command == Command::kDecode) {
        name += extension;
    } else {
        name.replace_extension(extension);
    }
    if (!options.directory.empty()) return (fs::path(options.directory) / name).string();
    return (fs::path(input).parent_path() / name).string();
}

bool writeOutput(Run& run, const std::string& input, const std::string& target,
                 std::span<const std::uint8_t> bytes) {
    if (target == "-") {
        if (::isatty(::fileno(run.out))) {
            return run.console.fail(shownName(input, false),
                                    std::string(kTerminalRefused) + "; use -o FILE");
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), run.out) != bytes.size() ||
            std::fflush(run.out) != 0) {
            return run.console.fail("standard output", std::strerror(errno));
        }
        return true;
    }
    std::error_code ignored;
    const fs::path where = fs::weakly_canonical(fs::absolute(target, ignored), ignored);
    if (input != "-" && fs::equivalent(input, target, ignored)) {
        return run.console.fail(shownName(target, true),
                                "is the input itself; choose another output");
    }
    if (run.written.contains(where)) {
        return run.console.fail(shownName(target, true),
                                "already written in this run; use -o or -d to part them");
    }
    const std::string reason =
        writeFileAtomically(target, bytes, {.replace = run.options.force, .refuseTerminal = true});
    if (!reason.empty()) {
        const bool exists = reason == std::strerror(EEXIST);
        return run.console.fail(shownName(target, true),
                                reason + (exists ? "; --force replaces it" : ""));
    }
    run.written.insert(where);
    return true;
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

// Reads, loads, scales and encodes one picture; reports a failure itself.
bool convert(Run& run, const std::string& name, Converted& converted) {
    const Options& options = run.options;
    LoadOptions load;
    load.background = options.background;
    load.scaling = options.scaling;
    load.targetWidth = options.targetWidth;
    load.targetHeight = options.targetHeight;
    load.maxPixels = kMaxPixels;
    load.maxSourcePixels = options.maxSourcePixels;
    std::error_code ignored;
    const bool regular = name != "-" && fs::is_regular_file(name, ignored);
    Input input;
    if (!regular) {
        input = readInput(name, run.in, kMaxPictureBytes);
        if (input.tooLong)
            input.error = "larger than " + std::to_string(kMaxPictureBytes) + " bytes";
        if (!input.error.empty()) return run.console.fail(shownName(name, false), input.error);
    }
    const auto loadWith = [&](const LoadOptions& how) {
        return regular ? loadPictureFile(name, how) : loadPicture(input.bytes, how);
    };
    LoadedPicture picture = loadWith(load);
    if (picture.tooBig && run.options.command == Command::kShow &&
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
    if (!picture.error.empty()) {
        const char* hint = picture.tooBig     ? "; try --fit 320x240"
                           : picture.tooLarge ? "; --max-megapixels raises the limit"
                                              : "";
        return run.console.fail(shownName(name, false), picture.error + hint);
    }
    converted.width = picture.width;
    converted.height = picture.height;
    EncodeOptions encodeOptions{.dither = options.dither, .background = options.background};
    if (!isDesigned(options.dither)) {
        encodeOptions.levels = options.levels;
        encodeOptions.linear = options.linear;
        encodeOptions.strength = options.strength;
    }
    converted.encoded =
        encode({picture.rgb, picture.width, picture.height, 0, PixelFormat::kRgb}, encodeOptions);
    if (converted.encoded.error) {
        return run.console.fail(shownName(name, false), converted.encoded.error.message);
    }
    return true;
}

bool encodeOne(Run& run, const std::string& name) {
    Converted converted;
    if (!convert(run, name, converted)) return false;
    const std::string target = outputName(run.options, name, ".zqi");
    if (!writeOutput(run, name, target, converted.encoded.file)) return false;
    if (const std::string warning = leftoverWarning(converted.width, converted.height);
        !warning.empty()) {
        run.console.say("zqi: " + shownName(name, false) + ": " + warning);
    }
    run.console.info(shownName(name, false) + " -> " + shownName(target, true) + ": " +
                     std::to_string(converted.width) + " x " + std::to_string(converted.height) +
                     ", " + std::string(ditherName(run.options.dither)) + ", " +
                     std::string(methodName(converted.encoded.method)) + ", " +
                     std::to_string(converted.encoded.payloadSize) + " bytes");
    return true;
}

bool readZqiFile(Run& run, const std::string& name, Decoded& decoded) {
    // What the file is (a .zqi at all) is told before how long it is.
    const Input input = readInput(name, run.in, kMaxZqiBytes);
    if (!input.error.empty()) return run.console.fail(shownName(name, false), input.error);
    constexpr std::string_view kTag = "zqim";
    if (input.bytes.size() < kTag.size() ||
        !std::equal(kTag.begin(), kTag.end(), input.bytes.begin())) {
        return run.console.fail(shownName(name, false), "not a .zqi file");
    }
    if (input.tooLong) {
        return run.console.fail(
            shownName(name, false),
            "file is longer than any .zqi file (" + std::to_string(kMaxZqiBytes) + " bytes)");
    }
    decoded = decode(input.bytes);
    if (decoded.error) return run.console.fail(shownName(name, false), decoded.error.message);
    return true;
}

// The picture as the panel shows it: each level as its grey.
std::vector<std::uint8_t> greysOf(const Decoded& decoded,
                                  const std::array<std::uint8_t, 4>& shown) {
    std::vector<std::uint8_t> grey(decoded.levels.size());
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = shown[decoded.levels[i] & 3];
    return grey;
}

bool decodeOne(Run& run, const std::string& name) {
    Decoded decoded;
    if (!readZqiFile(run, name, decoded)) return false;
    if (decoded.levels.empty()) return run.console.fail(shownName(name, false), kNoPixels);
    const std::string target = outputName(run.options, name, run.options.bmp ? ".bmp" : ".png");
    Bytes bytes;
    const std::vector<std::uint8_t> greys = greysOf(decoded, run.options.levels);
    if (run.options.bmp && run.options.levels != kDefaultLevels) {
        bytes = bmp24({greys, decoded.width, decoded.height, 0, PixelFormat::kGrey});
    } else if (run.options.bmp) {
        bytes = zqiToBmp(decoded.width, decoded.height, decoded.frame);
    } else {
        EncodedFile png = greyPng(greys, decoded.width, decoded.height);
        if (!png.error.empty()) return run.console.fail(shownName(name, false), png.error);
        bytes = std::move(png.bytes);
    }
    if (!writeOutput(run, name, target, bytes)) return false;
    run.console.info(shownName(name, false) + " -> " + shownName(target, true) + ": " +
                     std::to_string(decoded.width) + " x " + std::to_string(decoded.height));
    return true;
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

bool endsWithZqi(const std::string& name) {
    std::string extension = fs::path(name).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".zqi";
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

bool showOne(Run& run, const std::string& name) {
    Decoded decoded;
    std::string caption;
    if (endsWithZqi(name)) {
        if (!readZqiFile(run, name, decoded)) return false;
        if (decoded.levels.empty()) return run.console.fail(shownName(name, false), kNoPixels);
        caption = std::string(methodName(decoded.method));
    } else {
        Converted converted;
        if (!convert(run, name, converted)) return false;
        decoded = decode(converted.encoded.file);
        if (decoded.error) return run.console.fail(shownName(name, false), decoded.error.message);
        caption = std::string(ditherName(run.options.dither));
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
    const Palette palette =
        colour ? choosePalette(colorterm ? colorterm : "", term ? term : "") : Palette::kAscii;
    // A line for the caption and one for the prompt that follows.
    const std::string picture =
        renderPreview(greysOf(decoded, run.options.levels), decoded.width, decoded.height,
                      size.columns, std::max(1, size.lines - 2), palette);
    std::fprintf(run.out, "%s%s: %d x %d, %s\n", picture.c_str(), shownName(name, false).c_str(),
                 decoded.width, decoded.height, caption.c_str());
    if (std::fflush(run.out) != 0) return run.console.fail("standard output", std::strerror(errno));
    return true;
}

bool handle(Run& run, const std::string& name, nlohmann::ordered_json& described) {
    switch (run.options.command) {
        case Command::kEncode:
            return encodeOne(run, name);
        case Command::kDecode:
            return decodeOne(run, name);
        case Command::kInfo: {
            Decoded decoded;
            if (!readZqiFile(run, name, decoded)) return false;
            if (run.options.json) {
                described.push_back(describe(name, decoded));
            } else {
                printInfo(run.out, name, decoded);
            }
            return true;
        }
        case Command::kShow:
            return showOne(run, name);
    }
    return false;
}

}  // namespace

int runZqi(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err) {
    Options options;
    if (const int status = parseOptions(args, options, out, err); status >= 0) return status;
    if (const std::string reason = startPictureLibrary(args[0].c_str()); !reason.empty()) {
        std::fprintf(err, "zqi: %s\n", reason.c_str());
        return kFailure;
    }

    // The folder for the outputs is made once, with its parents, rather than
    // failing once for every picture.
    if (!options.directory.empty()) {
        std::error_code error;
        fs::create_directories(options.directory, error);
        if (error) {
            std::fprintf(err, "zqi: %s: %s\n", printableName(options.directory).c_str(),
                         error.message().c_str());
            return kFailure;
        }
    }

    Run run{options, in, out, Console{err}, {}};
    run.console.quiet = options.quiet;
    run.console.total = options.files.size();
    run.console.bar = !options.quiet && options.files.size() > 1 && ::isatty(::fileno(err)) &&
                      (options.command == Command::kEncode || options.command == Command::kDecode);
    run.console.drawBar();

    bool allDone = true;
    nlohmann::ordered_json described = nlohmann::ordered_json::array();
    for (const std::string& name : options.files) {
        bool done = false;
        try {
            done = handle(run, name, described);
        } catch (const std::bad_alloc&) {
            // A picture too large for this machine: the others may still fit.
            done = run.console.fail(shownName(name, false), "out of memory");
        }
        allDone = allDone && done;
        run.console.step();
    }
    run.console.finish();
    if (options.json)
        std::fprintf(out, "%s\n",
                     described.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                         .c_str());
    if (std::fflush(out) != 0) {
        std::fprintf(err, "zqi: standard output: %s\n", std::strerror(errno));
        return kFailure;
    }
    return allDone ? kSuccess : kFailure;
}

}  // namespace bmp2zqi
