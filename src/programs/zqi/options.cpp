// SPDX-License-Identifier: MIT
#include "programs/zqi/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "codec_colour.h"
#include "format/outputs.h"
#include "io/console_text.h"
#include "pixels/chart.h"
#include "programs/zqi/files.h"

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

// "a, b and c" (or with `last` for "and").
std::string joined(const std::vector<std::string_view>& names, std::string_view last = " and ") {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? last : ", ";
        list += names[i];
    }
    return list;
}

// The names of `methods`, as "a, b and c".
std::string methodList(MethodSet methods, std::string_view last = " and ") {
    std::vector<std::string_view> names;
    for (const DitherName& entry : kDitherNames)
        if ((methods & methodBit(entry.method)) != 0) names.push_back(entry.name);
    return joined(names, last);
}

std::string quoted(const std::string& value) {
    return "'" + value + "'";
}

}  // namespace

std::string outputSides() {
    return std::to_string(kMaxOutputSide) + " x " + std::to_string(kMaxOutputSide);
}

namespace {

// "c, c-frame and lvgl-c": the formats that take --name.
std::string namedFormats() {
    std::vector<std::string_view> names;
    for (const OutputFormatInfo& format : outputFormats())
        if (format.is.takesName) names.push_back(format.name);
    return joined(names);
}

// ---- zqi's own options, declared: name, short form, value, range, help ----

constexpr OptionInfo own(std::string_view name, char shortForm, OptionKind kind,
                         std::string_view argument, std::string_view help,
                         std::string_view noun = "") {
    return {.name = name,
            .shortForm = shortForm,
            .kind = kind,
            .min = 0,
            .max = 0,
            .defaults = {},
            .methods = 0,
            .unit = "",
            .argument = argument,
            .noun = noun,
            .subject = "",
            .takers = "",
            .help = help,
            .label = "",
            .each = "",
            .get = nullptr,
            .set = nullptr};
}

// One of zqi's own options that takes a whole number from `min` to `max`;
// its default is its field's in Options{}.
constexpr OptionInfo ownNumber(std::string_view name, char shortForm, std::int32_t min,
                               std::int32_t max, std::string_view help) {
    OptionInfo info = own(name, shortForm, OptionKind::kNumber, "N", help, "a number");
    info.min = min;
    info.max = max;
    return info;
}

constexpr std::string_view kFileName = "a file name ('-': standard output)";

constexpr OptionInfo kFit =
    own("fit", 0, OptionKind::kText, "WxH", "shrink to fit inside W x H, keeping the aspect");
constexpr OptionInfo kFill =
    own("fill", 0, OptionKind::kText, "WxH", "scale and crop to fill W x H");
constexpr OptionInfo kPad = own("pad", 0, OptionKind::kText, "WxH",
                                "fit inside W x H, then centre on the background\ngrey at W x H");
// Held in Options as pixels, not megapixels: its default is the loader's.
constexpr OptionInfo kMaxMegapixels = [] {
    OptionInfo info = ownNumber(
        "max-megapixels", 0, 1, 1024,
        "refuse pictures larger than N million pixels\n(default: {default}; {min}-{max})");
    info.defaults = {static_cast<std::int32_t>(kDefaultMaxSourcePixels >> 20)};
    return info;
}();
constexpr OptionInfo kFormat =
    own("format", 0, OptionKind::kText, "NAME",
        "what to write (default: the one -o's extension\nnames, else zqi): {formats}");
constexpr OptionInfo kPalette =
    own("palette", 0, OptionKind::kText, "NAME",
        "the panel's inks: {palettes}, or\n#RRGGBB,... (colours: png, raw, c or preview)");
constexpr OptionInfo kName = own("name", 0, OptionKind::kText, "NAME",
                                 "the C name for {named}\n(default: from the file name)");
constexpr OptionInfo kJobs = ownNumber("jobs", 'j', 1, 256,
                                       "convert N files at once (default: one per\nprocessor; "
                                       "{min}-{max}); lines keep the files' order");
constexpr OptionInfo kShard =
    own("shard", 0, OptionKind::kText, "K/N",
        "only the files of share K of N (K from 0 to N-1),\nchosen by a hash of each name; "
        "auto or auto/N:\nK and N from a Kubernetes indexed job, a Slurm\narray or an AWS "
        "Batch array");
constexpr OptionInfo kUpdate =
    own("update", 'u', OptionKind::kSwitch, "",
        "leave each output made from the same bytes with\nthe same options; make the others");
constexpr OptionInfo kResults = own("results", 0, OptionKind::kText, "FILE",
                                    "a line of JSON per file ('-': standard output)", kFileName);
constexpr OptionInfo kFilesFrom =
    own("files-from", 0, OptionKind::kText, "FILE",
        "the files named in FILE, one a line ('-': standard\ninput), after those given",
        "a file name ('-': standard input)");
constexpr OptionInfo kNull =
    own("null", '0', OptionKind::kSwitch, "", "names in --files-from end with NUL, not a line");
constexpr OptionInfo kOutput = own("output", 'o', OptionKind::kText, "FILE",
                                   "the output of a single file ('-': standard output)", kFileName);
constexpr OptionInfo kDirectory =
    own("directory", 'd', OptionKind::kText, "DIR",
        "the folder for the outputs (default: beside each input)", "a folder name");
constexpr OptionInfo kPanel = own(
    "panel", 0, OptionKind::kText, "FILE",
    "the panel's profile: levels, tone and method as\nkey = value lines (man zqi)", "a file name");
constexpr OptionInfo kSize =
    own("size", 0, OptionKind::kText, "WxH", "the chart's size, the panel's (default: {chart})");
constexpr OptionInfo kLevelsFrom = own("levels-from", 0, OptionKind::kText, "F1,F2",
                                       "the shares of white of the mixes that match levels\n1 and "
                                       "2 (0.62 or 62): print their --levels");
constexpr OptionInfo kForce = own("force", 'f', OptionKind::kSwitch, "", "replace existing files");
constexpr OptionInfo kQuiet = own("quiet", 'q', OptionKind::kSwitch, "", "no line per file");
constexpr OptionInfo kBmp =
    own("bmp", 0, OptionKind::kSwitch, "", "write a 24-bit BMP instead of a PNG");
constexpr OptionInfo kJson = own("json", 0, OptionKind::kSwitch, "", "print JSON for scripts");
constexpr OptionInfo kAscii =
    own("ascii", 0, OptionKind::kSwitch, "", "plain characters instead of coloured blocks");
constexpr OptionInfo kColor =
    own("color", 0, OptionKind::kText, "WHEN",
        "coloured blocks: auto (a terminal without NO_COLOR),\nalways or never");
constexpr OptionInfo kNoLinear =
    own("no-linear", 0, OptionKind::kSwitch, "",
        "dither in sRGB values: the bytes of the versions before\nlinear light was the default");
constexpr OptionInfo kHelp = own("help", 'h', OptionKind::kSwitch, "", "this text");
constexpr OptionInfo kVersion = own("version", 'V', OptionKind::kSwitch, "", "the version");

// ---- zqi serve's own options (docs/SERVE.md); their defaults are ServeOptions{}'s ----

constexpr OptionInfo kBind =
    own("bind", 0, OptionKind::kText, "ADDR", "the address to listen on (default: {default})");
constexpr OptionInfo kPort =
    ownNumber("port", 0, 0, 65535,
              "the port to listen on (default: {default};\n0: any free port, told at start)");
constexpr OptionInfo kRoot =
    own("root", 0, OptionKind::kText, "DIR", "the folder of pictures served (default: {default})");
constexpr OptionInfo kToken = own("token", 0, OptionKind::kText, "FILE",
                                  "require 'Authorization: Bearer' with the token in FILE");
constexpr OptionInfo kServeJobs =
    ownNumber("jobs", 0, 0, 256, "conversions at once (default: the number of cores)");
constexpr OptionInfo kQueue = ownNumber(
    "queue", 0, 1, 100000, "conversions waiting for a worker before 503\n(default: {default})");
constexpr OptionInfo kCacheMb =
    ownNumber("cache-mb", 0, 0, 65536, "megabytes of converted results kept (default: {default})");
constexpr OptionInfo kCacheControl = own("cache-control", 0, OptionKind::kText, "VALUE",
                                         "the Cache-Control header (default: {default})");
constexpr OptionInfo kMaxUpload =
    ownNumber("max-upload", 0, 1, 1024, "megabytes a POST may send (default: {default})");
constexpr OptionInfo kTimeout = ownNumber(
    "timeout", 0, 1, 3600, "seconds a conversion may take, queue included\n(default: {default})");
constexpr OptionInfo kMaxConnections =
    ownNumber("max-connections", 0, 16, 1000000, "open connections (default: {default})");
constexpr OptionInfo kLogFormat =
    own("log-format", 0, OptionKind::kText, "FORMAT",
        "a request's log line: text, or json for log\ncollectors (default: {default})");
constexpr OptionInfo kMaxPerAddress =
    ownNumber("max-per-address", 0, 1, 1000000,
              "open connections from one client address\n(default: {default})");

// ---- Reading values by the table ----

// A value or a combination of options refused, said as a usage error is
// (the caller makes it printable and adds where help is).
Error refusal(std::string why) {
    return {Error::Kind::kUsage, std::move(why)};
}

// `value` as `info`'s kind and range take it, or why it is refused.
Error readOption(const OptionInfo& info, const std::string& value, OptionValues& values) {
    Error why = readValues(info, value, values, "--" + std::string(info.name));
    if (!why) return {};
    return refusal(std::move(why.message));
}

// An entry of the front door's table: read as its kind says, kept in the
// options for encode().
Error applyEncodeOption(const Flag& flag, const std::string& value, Options& options) {
    const OptionInfo& info = *flag.info;
    OptionValues values = info.defaults;
    if (Error refused = readOption(info, value, values)) return refused;
    info.set(options.encode, values);
    options.given.push_back(&info);
    // Which method it is for is known only once every option is read.
    if (info.methods != kAllMethods) options.toneOptions.push_back(&flag);
    return {};
}

// --no-NAME: a switch of the table that is on by default, turned off.
Error applyNegation(const Flag& flag, const std::string&, Options& options) {
    flag.entry->set(options.encode, OptionValues{});
    options.given.push_back(flag.entry);
    options.toneOptions.push_back(&flag);
    return {};
}

// ---- zqi's own options ----

// Sizes for every format; the ones bound to a .zqi are held to less once
// the format is known.
bool parseSize(std::string_view text, std::int32_t& width, std::int32_t& height) {
    const std::size_t x = text.find_first_of("xX");
    std::int64_t w = 0;
    std::int64_t h = 0;
    if (x == std::string_view::npos || !parseNumber(text.substr(0, x), w) ||
        !parseNumber(text.substr(x + 1), h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide ||
        w * h > kMaxOutputPixels) {
        return false;
    }
    width = static_cast<std::int32_t>(w);
    height = static_cast<std::int32_t>(h);
    return true;
}

Error applyScaling(const Flag& flag, const std::string& value, Options& options) {
    const OptionInfo& info = *flag.info;
    const Scaling scaling = &info == &kFit    ? Scaling::kFit
                            : &info == &kFill ? Scaling::kFill
                                              : Scaling::kPad;
    if (!parseSize(value, options.targetWidth, options.targetHeight)) {
        return refusal("--" + std::string(info.name) + " takes WxH of at most " +
                       std::to_string(kMaxOutputPixels) + " pixels (" + outputSides() +
                       "), such as 800x480, not " + quoted(value));
    }
    if (options.scaling != Scaling::kNone && options.scaling != scaling)
        return refusal(oneScalingOnly("--"));
    options.scaling = scaling;
    return {};
}

Error applyMaxMegapixels(const Flag& flag, const std::string& value, Options& options) {
    OptionValues values{};
    if (Error refused = readOption(*flag.info, value, values)) return refused;
    options.maxSourcePixels = std::int64_t{values[0]} << 20;
    return {};
}

Error applyColor(const Flag&, const std::string& value, Options& options) {
    constexpr std::pair<std::string_view, ColorChoice> kChoices[] = {
        {"auto", ColorChoice::kAuto},
        {"always", ColorChoice::kAlways},
        {"never", ColorChoice::kNever}};
    for (const auto& [name, choice] : kChoices) {
        if (name == value) {
            options.color = choice;
            return {};
        }
    }
    return refusal("--color takes auto, always or never, not " + quoted(value));
}

Error applySwitch(const Flag& flag, const std::string&, Options& options) {
    *flag.on(options) = true;
    return {};
}

// How the option is called in a message: -o, or --panel.
std::string called(const OptionInfo& info) {
    return info.shortForm != 0 ? std::string("-") + info.shortForm : "--" + std::string(info.name);
}

// A file's or folder's name: an empty one would silently mean "beside the
// input".
Error applyText(const Flag& flag, const std::string& value, Options& options) {
    if (value.empty())
        return refusal(called(*flag.info) + " needs " + std::string(flag.info->noun));
    *flag.text(options) = value;
    return {};
}

// A text of the server's: header values end at a line, and an empty name
// would mean nothing.
Error applyLine(const Flag& flag, const std::string& value, Options& options) {
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos)
        return refusal(called(*flag.info) + " needs a value of one line");
    *flag.text(options) = value;
    return {};
}

Error applyLogFormat(const Flag& flag, const std::string& value, Options& options) {
    if (Error refused = applyLine(flag, value, options)) return refused;
    if (value != "text" && value != "json")
        return refusal("--log-format takes text or json, not '" + printableName(value) + "'");
    return {};
}

// A whole number of zqi's own, in its declared range.
Error applyNumber(const Flag& flag, const std::string& value, Options& options) {
    OptionValues values{};
    if (Error refused = readOption(*flag.info, value, values)) return refused;
    *flag.number(options) = values[0];
    return {};
}

// A palette's name or its colours, checked as the front door reads them.
Error applyPalette(const Flag&, const std::string& value, Options& options) {
    if (ChosenPalette chosen = choosePalette(value); chosen.error)
        return refusal(chosen.error.message);
    options.palette = value;
    return {};
}

Error applyFormat(const Flag&, const std::string& value, Options& options) {
    const OutputFormatInfo* format = formatNamed(value);
    if (format == nullptr)
        return refusal("unknown format " + quoted(value) + " (choose from " + formatNames() + ")");
    options.format = format->format;
    options.formatGiven = true;
    return {};
}

// The two picks of the chart: a fraction from 0 to 1 or a percentage, each.
Error applyLevelsFrom(const Flag&, const std::string& value, Options& options) {
    const std::size_t comma = value.find(',');
    bool good = comma != std::string::npos;
    for (std::size_t k = 0; k < 2 && good; ++k) {
        std::string_view part = std::string_view(value).substr(
            k == 0 ? 0 : comma + 1, k == 0 ? comma : std::string_view::npos);
        const bool percent = part.ends_with('%');
        if (percent) part.remove_suffix(1);
        double read = 0;
        const auto [end, error] =
            std::from_chars(part.data(), part.data() + part.size(), read, std::chars_format::fixed);
        good = error == std::errc() && end == part.data() + part.size() && !part.empty();
        // The chart's labels are percentages: 62 is 62%, and a fraction is
        // below 1.
        if (percent || read >= 1) read /= 100;
        good = good && read > 0 && read < 1;
        options.picks[k] = read;
    }
    if (!good) {
        return refusal(
            "--levels-from takes the two picks' shares of white, fractions such as "
            "0.62,0.31 or the chart's percentages such as 62,31, not " +
            quoted(value));
    }
    options.levelsFrom = true;
    return {};
}

Error applySize(const Flag&, const std::string& value, Options& options) {
    if (!parseSize(value, options.targetWidth, options.targetHeight)) {
        return refusal("--size takes WxH of at most " + std::to_string(kMaxOutputPixels) +
                       " pixels (" + outputSides() + "), such as 800x480, not " + quoted(value));
    }
    return {};
}

// "K/N", as an indexed job numbers its copies: K from 0 to N-1; or "auto"
// and "auto/N", for K (and N) from the engine's variables once all is read.
Error applyShard(const Flag&, const std::string& value, Options& options) {
    const std::size_t slash = value.find('/');
    options.shardAuto = value.substr(0, slash) == "auto";
    std::int64_t count = 0;
    if (options.shardAuto && slash == std::string::npos) return {};
    if (options.shardAuto && parseNumber(std::string_view(value).substr(slash + 1), count) &&
        count >= 1 && count <= kMaxShards) {
        options.shardAutoCount = count;
        return {};
    }
    std::int64_t index = -1;
    if (options.shardAuto || slash == std::string::npos ||
        !parseNumber(std::string_view(value).substr(0, slash), index) ||
        !parseNumber(std::string_view(value).substr(slash + 1), count) || count < 1 ||
        count > kMaxShards || index < 0 || index >= count) {
        return refusal("--shard takes K/N with N from 1 to " + std::to_string(kMaxShards) +
                       " and K from 0 to N-1, such as 0/4, or auto or auto/N, not " +
                       quoted(value));
    }
    options.shardIndex = index;
    options.shardCount = count;
    return {};
}

// The engines that number the copies of one job, and the variables in which
// each tells a copy its number and their count (docs/SCALING.md cites each
// engine's documentation). Kubernetes tells no count: auto/N gives it.
struct Engine {
    std::string_view name;
    const char* index;
    const char* count;  // nullptr: none
    const char* first;  // the lowest index, nullptr: 0
    const char* step;   // between indices, nullptr: 1
};
constexpr Engine kEngines[] = {
    {"a Kubernetes indexed job", "JOB_COMPLETION_INDEX", nullptr, nullptr, nullptr},
    {"a Slurm array", "SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_COUNT", "SLURM_ARRAY_TASK_MIN",
     "SLURM_ARRAY_TASK_STEP"},
    {"an AWS Batch array", "AWS_BATCH_JOB_ARRAY_INDEX", "AWS_BATCH_JOB_ARRAY_SIZE", nullptr,
     nullptr},
};

// The variable `name` as a whole number, or why it is not one.
Error readVariable(const char* name, std::int64_t fallback, std::int64_t& value) {
    value = fallback;
    const char* text = name != nullptr ? std::getenv(name) : nullptr;
    if (text == nullptr) return fallback < 0 ? refusal(std::string("no ") + name) : Error{};
    if (!parseNumber(text, value) || value < 0 || value > kMaxShards)
        return refusal(std::string(name) + " is " + quoted(printableName(text)) +
                       ", not a whole number");
    return {};
}

// --shard auto: the share from the environment of the engine that started us.
Error shardFromEngine(Options& options) {
    const Engine* found = nullptr;
    for (const Engine& engine : kEngines) {
        if (std::getenv(engine.index) == nullptr) continue;
        if (found != nullptr) {
            return refusal("--shard auto: both " + std::string(found->index) + " and " +
                           engine.index + " are set; give --shard K/N");
        }
        found = &engine;
    }
    if (found == nullptr) {
        return refusal(
            "--shard auto: none of JOB_COMPLETION_INDEX (Kubernetes), SLURM_ARRAY_TASK_ID "
            "(Slurm) and AWS_BATCH_JOB_ARRAY_INDEX (AWS Batch) is set; give --shard K/N");
    }
    const std::string prefix = "--shard auto (" + std::string(found->name) + "): ";
    std::int64_t id = 0, count = 0, first = 0, step = 1;
    Error refused = readVariable(found->index, -1, id);
    if (!refused) refused = readVariable(found->first, 0, first);
    if (!refused) refused = readVariable(found->step, 1, step);
    const std::int64_t given = options.shardAutoCount;
    if (!refused && found->count != nullptr)
        refused = readVariable(found->count, given == 0 ? -1 : given, count);
    if (refused)
        return refusal(prefix + refused.message + (given == 0 ? "; give --shard auto/N" : ""));
    if (found->count == nullptr && given == 0)
        return refusal(prefix + std::string(found->index) +
                       " comes without a count; give --shard auto/N");
    if (found->count != nullptr && given != 0 && count != given) {
        return refusal(prefix + found->count + " is " + std::to_string(count) + ", not " +
                       std::to_string(given) + " as --shard auto/" + std::to_string(given) +
                       " says");
    }
    options.shardCount = found->count != nullptr ? count : given;
    if (step < 1 || id < first || (id - first) % step != 0 || options.shardCount < 1 ||
        (id - first) / step >= options.shardCount) {
        return refusal(prefix + found->index + " " + std::to_string(id) + " is not one of " +
                       std::to_string(options.shardCount) + " indices from " +
                       std::to_string(first) + " in steps of " + std::to_string(step));
    }
    options.shardIndex = (id - first) / step;
    return {};
}

Error applyName(const Flag&, const std::string& value, Options& options) {
    const std::string problem = cNameProblem(value);
    if (!problem.empty())
        return refusal("--name takes a C name for the generated code, not " + quoted(value) + ": " +
                       problem);
    options.name = value;
    return {};
}

Flag library(OptionId id, unsigned commands) {
    const OptionInfo& entry = optionEntry(id);
    return {.info = &entry,
            .commands = commands,
            .apply = applyEncodeOption,
            .byRequest = true,
            .entry = &entry};
}

Flag switchFlag(const OptionInfo& info, unsigned commands, bool* (*on)(Options&)) {
    return {.info = &info, .commands = commands, .apply = applySwitch, .on = on};
}

Flag textFlag(const OptionInfo& info, unsigned commands, std::string* (*text)(Options&),
              Error (*apply)(const Flag&, const std::string&, Options&) = applyText) {
    return {.info = &info, .commands = commands, .apply = apply, .text = text};
}

Flag numberFlag(const OptionInfo& info, unsigned commands, std::int32_t* (*number)(Options&)) {
    return {.info = &info, .commands = commands, .apply = applyNumber, .number = number};
}

// Every option of zqi, in the order --help lists them.
std::vector<Flag> makeFlags() {
    constexpr unsigned kConverts = kEncodes | kShows | kServes;
    // The options that say how the panel draws, for a .zqi file too.
    constexpr unsigned kDraws = kEncodes | kDecodes | kShows | kCharts | kServes;
    return {
        library(OptionId::kDither, kConverts),
        library(OptionId::kStrength, kConverts),
        library(OptionId::kLinear, kConverts),
        {.info = &kNoLinear,
         .commands = kConverts,
         .apply = applyNegation,
         .byRequest = true,
         .entry = &optionEntry(OptionId::kLinear)},
        library(OptionId::kNormalize, kConverts),
        library(OptionId::kGamma, kConverts),
        library(OptionId::kContrast, kConverts),
        library(OptionId::kSharpen, kConverts),
        library(OptionId::kViewing, kConverts),
        {.info = &kFill, .commands = kConverts, .apply = applyScaling, .byRequest = true},
        {.info = &kPad, .commands = kConverts, .apply = applyScaling, .byRequest = true},
        library(OptionId::kBackground, kConverts),
        // It guards the server's memory.
        {.info = &kMaxMegapixels, .commands = kConverts, .apply = applyMaxMegapixels},
        {.info = &kFit, .commands = kConverts | kCharts, .apply = applyScaling, .byRequest = true},
        library(OptionId::kLevels, kDraws),
        // A file of the server's: never one a client chooses.
        textFlag(kPanel, kDraws, [](Options& o) { return &o.panel; }),
        {.info = &kFormat,
         .commands = kEncodes | kCharts | kServes,
         .apply = applyFormat,
         .byRequest = true},
        {.info = &kPalette,
         .commands = kEncodes | kShows | kCharts | kServes,
         .apply = applyPalette,
         .byRequest = true},
        {.info = &kName,
         .commands = kEncodes | kCharts | kServes,
         .apply = applyName,
         .byRequest = true},
        numberFlag(kJobs, kEncodes, [](Options& o) { return &o.jobs; }),
        {.info = &kShard, .commands = kEncodes, .apply = applyShard},
        switchFlag(kUpdate, kEncodes, [](Options& o) { return &o.update; }),
        textFlag(kResults, kEncodes, [](Options& o) { return &o.results; }),
        textFlag(kFilesFrom, kEncodes, [](Options& o) { return &o.filesFrom; }),
        switchFlag(kNull, kEncodes, [](Options& o) { return &o.nulSeparated; }),
        textFlag(kOutput, kEncodes | kDecodes | kCharts, [](Options& o) { return &o.output; }),
        switchFlag(kForce, kEncodes | kDecodes | kCharts, [](Options& o) { return &o.force; }),
        switchFlag(kQuiet, kEncodes | kDecodes | kCharts | kServes,
                   [](Options& o) { return &o.quiet; }),
        textFlag(kDirectory, kEncodes | kDecodes, [](Options& o) { return &o.directory; }),
        switchFlag(kBmp, kDecodes, [](Options& o) { return &o.bmp; }),
        switchFlag(kJson, kInfos, [](Options& o) { return &o.json; }),
        switchFlag(kAscii, kShows, [](Options& o) { return &o.ascii; }),
        {.info = &kColor, .commands = kShows, .apply = applyColor},
        {.info = &kSize, .commands = kCharts, .apply = applySize},
        {.info = &kLevelsFrom, .commands = kCharts, .apply = applyLevelsFrom},
        // The server's own, which no request sets: its files and its limits.
        textFlag(
            kBind, kServes, [](Options& o) { return &o.serve.bind; }, applyLine),
        numberFlag(kPort, kServes, [](Options& o) { return &o.serve.port; }),
        textFlag(
            kRoot, kServes, [](Options& o) { return &o.serve.root; }, applyLine),
        textFlag(
            kToken, kServes, [](Options& o) { return &o.serve.token; }, applyLine),
        numberFlag(kServeJobs, kServes, [](Options& o) { return &o.serve.jobs; }),
        numberFlag(kQueue, kServes, [](Options& o) { return &o.serve.queue; }),
        numberFlag(kCacheMb, kServes, [](Options& o) { return &o.serve.cacheMb; }),
        textFlag(
            kCacheControl, kServes, [](Options& o) { return &o.serve.cacheControl; }, applyLine),
        numberFlag(kMaxUpload, kServes, [](Options& o) { return &o.serve.maxUploadMb; }),
        numberFlag(kTimeout, kServes, [](Options& o) { return &o.serve.timeout; }),
        numberFlag(kMaxConnections, kServes, [](Options& o) { return &o.serve.maxConnections; }),
        numberFlag(kMaxPerAddress, kServes, [](Options& o) { return &o.serve.maxPerAddress; }),
        textFlag(
            kLogFormat, kServes, [](Options& o) { return &o.serve.logFormat; }, applyLogFormat),
        switchFlag(kHelp, kAllCommands, [](Options& o) { return &o.help; }),
        switchFlag(kVersion, kAllCommands, [](Options& o) { return &o.version; }),
    };
}

// ---- --help ----

constexpr std::string_view kCommandNames[] = {"encode", "decode", "info", "show", "chart", "serve"};

// "encode, decode and show:" for the commands that take the lines below it.
std::string heading(unsigned commands) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < std::size(kCommandNames); ++i)
        if ((commands & (1u << i)) != 0) names.push_back(kCommandNames[i]);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + ":\n";
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// `text` as it is printed from column `column` on, each line after its
// first indented by `indent`: lines longer than a terminal's 80 columns (the
// lists of methods and options) break at the last space that fits.
std::string wrapped(std::string_view text, std::size_t column, std::size_t indent) {
    constexpr std::size_t kWidth = 80;
    std::string result;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (column + line.size() > kWidth) {
            const std::size_t space = line.rfind(' ', kWidth - column);
            if (space == std::string_view::npos || space == 0) break;
            result.append(line.substr(0, space)).append("\n").append(indent, ' ');
            line.remove_prefix(space + 1);
            column = indent;
        }
        result.append(line);
        if (end == text.size()) break;
        result.append("\n").append(indent, ' ');
        column = indent;
        start = end + 1;
    }
    return result;
}

// One option's lines: the option in a column of 24, its help beside it.
std::string helpLines(const Flag& flag) {
    const OptionInfo& info = *flag.info;
    constexpr std::size_t kColumn = 24;
    std::string left = info.shortForm != 0 ? std::string("  -") + info.shortForm + ", " : "      ";
    left += "--" + std::string(info.name);
    if (!info.argument.empty()) left += " " + std::string(info.argument);
    left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : "  ";
    std::string help(info.help);
    replaceAll(help, "{default}", defaultText(flag));
    replaceAll(help, "{min}", showNumber(info.min, info.scale));
    replaceAll(help, "{max}", showNumber(info.max, info.scale));
    replaceAll(help, "{bare}", showNumber(info.bare, info.scale));
    replaceAll(help, "{unit}", std::string(info.unit));
    replaceAll(help, "{methods}", methodList(info.methods));
    replaceAll(help, "{choices}", ditherList());
    replaceAll(help, "{formats}", formatNames());
    replaceAll(help, "{palettes}", paletteNames());
    replaceAll(help, "{named}", namedFormats());
    replaceAll(help, "{chart}", std::to_string(kChartWidth) + "x" + std::to_string(kChartHeight));
    return left + wrapped(help, left.size(), kColumn) + "\n";
}

// "--levels, --linear or --strength": what the designed methods refuse.
std::string refusedByDesigned() {
    std::vector<std::string> names;
    for (const OptionInfo& option : kOptionTable)
        if ((option.methods & kDesignedMethods) == 0)
            names.push_back("--" + std::string(option.name));
    std::sort(names.begin(), names.end());
    return joined({names.begin(), names.end()}, " or ");
}

// ---- Parsing ----

Error usageError(const std::string& message) {
    return {Error::Kind::kUsage, printableName(message)};
}

// The getopt_long code of a flag: its short form, or a number past any
// character.
int codeOf(const Flag& flag, std::size_t index) {
    return flag.info->shortForm != 0 ? flag.info->shortForm : 256 + static_cast<int>(index);
}

// The words and option lists that getopt_long takes for one command.
struct GetoptInput {
    std::vector<std::string> words;
    std::vector<char*> argv;
    std::vector<option> longOptions;
    std::string shortOptions = ":";
};

void prepare(GetoptInput& input, std::span<const std::string> args, unsigned command) {
    const std::span<const Flag> flags = zqiFlags();
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const OptionInfo& info = *flags[i].info;
        if ((flags[i].commands & command) == 0) continue;
        const int hasArg = info.kind == OptionKind::kSwitch ? no_argument
                           : info.bare != 0                 ? optional_argument
                                                            : required_argument;
        input.longOptions.push_back({info.name.data(), hasArg, nullptr, codeOf(flags[i], i)});
        if (info.shortForm != 0) {
            input.shortOptions += info.shortForm;
            if (hasArg == required_argument) input.shortOptions += ':';
        }
    }
    input.longOptions.push_back({nullptr, 0, nullptr, 0});
    input.words = {"zqi " + args[1]};
    input.words.insert(input.words.end(), args.begin() + 2, args.end());
    for (std::string& word : input.words) input.argv.push_back(word.data());
    input.argv.push_back(nullptr);
}

// The option getopt_long stopped at: a short one is known by optopt alone,
// since in a group (-xq) the word before optind is not the one that holds it.
// A long one without a short form has its code past any character there.
std::string offendingOption(const char* lastWord) {
    if (optopt > 0 && optopt < 256) return std::string("-") + static_cast<char>(optopt);
    const std::string word = lastWord;
    return word.substr(0, word.find('='));
}

const Flag* flagOf(int code) {
    const std::span<const Flag> flags = zqiFlags();
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (codeOf(flags[i], i) == code) return &flags[i];
    return nullptr;
}

bool isDecimal(std::string_view word) {
    const std::size_t point = word.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(word.substr(0, point)) &&
           (point == std::string_view::npos || digits(word.substr(point + 1)));
}

// Reads the options into `options` and leaves the files, or stops at help
// or the version, printed on `out`.
Error readOptions(GetoptInput& input, Options& options, std::FILE* out) {
    optind = 0;  // glibc: start afresh, as runZqi may run more than once in a process
    opterr = 0;
    const int argc = static_cast<int>(input.words.size());
    char** argv = input.argv.data();
    for (int code; (code = getopt_long(argc, argv, input.shortOptions.c_str(),
                                       input.longOptions.data(), nullptr)) != -1;) {
        const Flag* flag = flagOf(code);
        if (code == ':')
            return usageError("option '" + offendingOption(argv[optind - 1]) + "' needs a value");
        if (flag == nullptr) {
            return usageError(input.words[0].substr(4) + ": unknown option '" +
                              offendingOption(argv[optind - 1]) + "'");
        }
        std::string value = optarg != nullptr ? optarg : "";
        // A value that may be left out is taken from the next word too
        // (--sharpen 1.5) when that word is a number: a picture named like
        // one is written ./1.5.
        if (optarg == nullptr && flag->info->bare != 0 && optind < argc &&
            isDecimal(argv[optind])) {
            value = argv[optind++];
        }
        if (const Error refused = flag->apply(*flag, value, options))
            return usageError(refused.message);
        if (options.help) {
            std::fputs(helpText().c_str(), out);
            return {};
        }
        if (options.version) {
            std::fprintf(out, "zqi %s\n", ZQI_VERSION);
            return {};
        }
    }
    // getopt_long has moved the options in front of the files.
    options.files.assign(input.argv.begin() + optind, input.argv.begin() + argc);
    return {};
}

// An option that the chosen method, or a .zqi file, does not take: silently
// ignoring it would leave the user believing it worked.
Error refusedToneOption(const Options& options, const Flag& flag) {
    const bool converts = options.command == Command::kEncode || !endsWithZqi(options.files[0]);
    const DitherMethod method = options.encode.dither;
    const std::string given = "--" + std::string(flag.info->name);
    const OptionInfo& info = *flag.entry;
    if (!converts) {
        // An option that decode takes also applies to a .zqi file.
        if ((flag.commands & kDecodes) != 0) return {};
        return refusal(given + " applies when a picture is converted, not to a .zqi file");
    }
    if (isDesigned(method)) {
        return refusal(given + " does not apply to " + std::string(ditherName(method)) +
                       ", which keeps bmp2zqi's bytes; choose " +
                       methodList(info.methods & ~kDesignedMethods, " or "));
    }
    if (!takes(info, method)) {
        const std::string takers = methodList(info.methods & ~kDesignedMethods, ", ");
        return refusal(
            given + " applies to " +
            (info.takers.empty() ? takers : std::string(info.takers) + " (" + takers + ")") +
            ", not to " + std::string(ditherName(method)));
    }
    return {};
}

// The format that -o's extension names, when --format does not: a name
// without an extension (or standard output) keeps zqi, and one that names
// no format is refused rather than given a .zqi under a misleading name.
Error guessFormat(Options& options) {
    if (options.formatGiven || options.output.empty() || options.output == "-") return {};
    if (options.command != Command::kEncode && options.command != Command::kChart) return {};
    const std::string extension = std::filesystem::path(options.output).extension().string();
    if (extension.empty()) return {};
    const OutputFormatInfo* format = formatOfExtension(extension);
    if (format == nullptr) {
        std::string known;
        for (const OutputFormatInfo& each : outputFormats())
            if (each.is.byExtension)
                known += (known.empty() ? "" : ", ") + std::string(each.extension);
        const std::string& output = options.output;
        return refusal("-o " + quoted(output) + ": no format is written as " + quoted(extension) +
                       " (" + known + "; or name one with --format)");
    }
    options.format = format->format;
    return {};
}

// The profile's values for every option the command line leaves out.
Error applyPanel(Options& options) {
    constexpr std::size_t kMaxPanelBytes = 64 * 1024;
    std::ifstream file(options.panel, std::ios::binary);
    if (!file) return refusal(std::strerror(errno));
    std::string text(kMaxPanelBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) return refusal(std::strerror(errno));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxPanelBytes)
        return refusal("longer than a panel profile (" + std::to_string(kMaxPanelBytes) +
                       " bytes)");
    const PanelProfile profile = readPanel(text);
    if (profile.error) return refusal(profile.error.message);
    for (const OptionInfo* option : profile.given) {
        if (std::find(options.given.begin(), options.given.end(), option) == options.given.end())
            option->set(options.encode, option->get(profile.options));
    }
    const OptionInfo& viewing = optionEntry(OptionId::kViewing);
    for (const std::string& key : profile.keys)
        options.dpiGiven = options.dpiGiven || key == viewing.name || key == viewing.parts[0];
    // The panel's size and format, read by the options' own flags (their
    // messages, their ranges) for the commands that take them; the command
    // line's --fit, --fill, --pad or --format (or -o's extension) wins.
    Options device;
    for (const PanelSetting& setting : profile.device) {
        const Flag* flag = nullptr;
        for (const Flag& each : zqiFlags())
            if (each.info->name == setting.key) flag = &each;
        if (flag == nullptr ||
            (flag->commands & (1u << static_cast<unsigned>(options.command))) == 0)
            continue;
        if (Error refused = flag->apply(*flag, setting.value, device))
            return refusal("line " + std::to_string(setting.line) + ": " + refused.message);
    }
    if (device.scaling != Scaling::kNone && options.scaling == Scaling::kNone) {
        options.scaling = device.scaling;
        options.targetWidth = device.targetWidth;
        options.targetHeight = device.targetHeight;
    }
    if (options.palette.empty()) options.palette = device.palette;
    if (device.formatGiven && !options.formatGiven) {
        // An -o whose extension names no format is refused after this.
        guessFormat(options);
        const bool named = options.format != OutputFormat::kZqi ||
                           std::filesystem::path(options.output).extension() == ".zqi";
        if (!named) options.format = device.format;
    }
    return {};
}

Error refusedForFormat(const Options& options) {
    const OutputFormatInfo& format = formatInfo(options.format);
    if (const std::optional<Palette> inks = inkPalette(options)) {
        // show draws the inks itself; encode's format must hold them, and a
        // palette coded as levels (bw) takes every grey format.
        Error refused = inkOptionsError(*inks, takenOptions(options.encode));
        if (!refused && options.command != Command::kShow && inks->layout != InkLayout::kLevels)
            refused = inkOutput(options.format, {}, *inks, "").error;
        if (refused) return refused;
    }
    if (!options.name.empty() && !format.is.takesName)
        return refusal("--name applies to " + namedFormats() + ", not " + std::string(format.name));
    const std::int64_t target = std::int64_t{options.targetWidth} * options.targetHeight;
    // show draws within the terminal whatever the size: no .zqi is made.
    if (makesZqi(options) && options.command != Command::kShow && target > kMaxPixels) {
        const char* given = options.scaling == Scaling::kFit    ? "--fit"
                            : options.scaling == Scaling::kFill ? "--fill"
                            : options.scaling == Scaling::kPad  ? "--pad"
                                                                : "--size";
        return refusal(std::string(given) + " takes WxH of at most " + std::to_string(kMaxPixels) +
                       " pixels, such as 320x240, not '" + std::to_string(options.targetWidth) +
                       "x" + std::to_string(options.targetHeight) + "'; " +
                       std::string(format.name) +
                       " holds a .zqi: --format png (or raw, ...) takes up to " + outputSides());
    }
    return {};
}

// What the options say together, once the files are known.
Error refusedTogether(const Options& options) {
    if (options.command == Command::kChart) {
        if (!options.files.empty())
            return refusal("chart takes no file ('" + options.files[0] + "'); -o names its output");
        if (options.levelsFrom && (!options.output.empty() || options.formatGiven ||
                                   options.targetWidth != 0 || !options.name.empty())) {
            return refusal(
                "--levels-from prints the levels and writes no chart; give it alone, with "
                "--levels or --panel");
        }
        const std::int32_t longer = std::max(options.targetWidth, options.targetHeight);
        const std::int32_t shorter = std::min(options.targetWidth, options.targetHeight);
        if (options.targetWidth != 0 && (longer < kChartMinLong || shorter < kChartMinShort)) {
            return refusal("the chart needs at least " + std::to_string(kChartMinLong) + " x " +
                           std::to_string(kChartMinShort) + " pixels for its patches and labels");
        }
        return refusedForFormat(options);
    }
    if (options.command == Command::kServe) {
        if (!options.files.empty())
            return refusal("serve takes no file; --root names the folder of pictures");
        // What the server's options say together, as for a picture it converts.
        Options each = options;
        each.command = Command::kEncode;
        each.files = {"-"};
        return refusedTogether(each);
    }
    if (options.files.empty() && options.filesFrom.empty())
        return refusal(std::string(kCommandNames[static_cast<std::size_t>(options.command)]) +
                       ": no file named");
    if (options.nulSeparated && options.filesFrom.empty())
        return refusal("-0 applies to --files-from");
    if (!options.output.empty() && !options.filesFrom.empty())
        return refusal("-o names the output of a single file; use -d with --files-from");
    if (options.filesFrom == "-" &&
        std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        return refusal(
            "standard input holds the list of --files-from -; it cannot be a picture too");
    if (options.results == "-" && options.output == "-")
        return refusal("--results - and -o - would both write to standard output");
    if (!options.output.empty() && options.files.size() > 1)
        return refusal("-o names the output of a single file; use -d for many");
    if (!options.output.empty() && !options.directory.empty())
        return refusal("-o and -d cannot be used together");
    if (options.command == Command::kShow && options.files.size() > 1)
        return refusal("show: one file at a time");
    if (options.command == Command::kEncode || options.command == Command::kShow)
        if (Error refused = refusedForFormat(options)) return refused;
    if (options.command == Command::kEncode || options.command == Command::kShow) {
        for (const Flag* flag : options.toneOptions)
            if (Error refused = refusedToneOption(options, *flag)) return refused;
    }
    return {};
}

}  // namespace

double pngDpi(const Options& options) {
    const OptionInfo& viewing = optionEntry(OptionId::kViewing);
    const bool given = options.dpiGiven || std::find(options.given.begin(), options.given.end(),
                                                     &viewing) != options.given.end();
    return given ? static_cast<double>(options.encode.viewing[0]) / kViewingScale : 0;
}

Error refusedOptions(const Options& options) {
    return refusedTogether(options);
}

std::optional<Palette> inkPalette(const Options& options) {
    if (options.palette.empty()) return std::nullopt;
    ChosenPalette chosen = choosePalette(options.palette);
    if (chosen.error || greyPathServes(chosen.palette)) return std::nullopt;
    return std::move(chosen.palette);
}

bool makesZqi(const Options& options) {
    if (!formatInfo(options.format).is.holdsZqi) return false;
    const std::optional<Palette> inks = inkPalette(options);
    return !inks || inks->layout == InkLayout::kLevels;
}

std::span<const Flag> zqiFlags() {
    static const std::vector<Flag> flags = makeFlags();
    return flags;
}

std::string defaultText(const Flag& flag) {
    Options defaults;
    if (flag.number != nullptr) return std::to_string(*flag.number(defaults));
    if (flag.text != nullptr) return *flag.text(defaults);
    return showValues(*flag.info, flag.info->defaults);
}

bool setsScaling(const Flag& flag) {
    return flag.apply == applyScaling;
}

// FNV-1a over the name's bytes, then MurmurHash3's 64-bit finaliser, whose
// low bits (FNV's own are weak: its lowest is the parity of the odd bytes)
// depend on every bit. Fixed, so that every copy of zqi on every machine
// puts a name in the same share; docs/SCALING.md gives it in Python.
bool inShard(std::string_view name, std::int64_t index, std::int64_t count) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3;
    }
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccd;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53;
    hash ^= hash >> 33;
    return hash % static_cast<std::uint64_t>(count) == static_cast<std::uint64_t>(index);
}

bool parseNumber(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool endsWithZqi(const std::string& name) {
    std::string extension = std::filesystem::path(name).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".zqi";
}

std::string helpText() {
    std::string text =
        "Usage: zqi encode [OPTIONS] PICTURE...\n"
        "       zqi decode [OPTIONS] FILE.zqi...\n"
        "       zqi info [--json] FILE.zqi...\n"
        "       zqi show [OPTIONS] FILE\n"
        "       zqi chart [OPTIONS]                  the panel's calibration chart\n"
        "       zqi chart --levels-from F1,F2        the panel's greys from its picks\n"
        "       zqi serve [OPTIONS]                  pictures converted over HTTP\n"
        "\n"
        "Turns pictures (BMP, PNG, JPEG, WebP, GIF, TIFF, PNM) into four-grey .zqi\n"
        "files, and .zqi files back into pictures.\n"
        "\n";
    unsigned group = 0;
    for (const Flag& flag : zqiFlags()) {
        // Options for every command come last, under a blank line.
        if (flag.commands != group)
            text += flag.commands == kAllCommands ? "\n" : heading(flag.commands);
        group = flag.commands;
        text += helpLines(flag);
    }
    text += wrapped("\nW x H is at most " + std::to_string(kMaxPixels) + " pixels for zqi and c, " +
                        outputSides() +
                        " for the other formats.\n"
                        "'-' as a file is standard input.\n" +
                        methodList(kDesignedMethods) +
                        " are bmp2zqi's own methods, byte for byte; they\ntake no " +
                        refusedByDesigned() +
                        ".\nExit status: 0 all done, 1 a file failed (the others are done), "
                        "2 usage.\n",
                    0, 0);
    return text;
}

Error parseOptions(std::span<const std::string> args, Options& options, std::FILE* out) {
    const std::string& first = args[1];
    if (first == "-h" || first == "--help") {
        options.help = true;
        std::fputs(helpText().c_str(), out);
        return {};
    }
    if (first == "-V" || first == "--version") {
        options.version = true;
        std::fprintf(out, "zqi %s\n", ZQI_VERSION);
        return {};
    }
    const auto* name = std::find(std::begin(kCommandNames), std::end(kCommandNames), first);
    if (name == std::end(kCommandNames)) return usageError("unknown command '" + first + "'");
    const auto index = static_cast<unsigned>(name - std::begin(kCommandNames));
    options.command = static_cast<Command>(index);

    GetoptInput input;
    prepare(input, args, 1u << index);
    if (const Error refused = readOptions(input, options, out)) return refused;
    if (options.help || options.version) return {};
    if (!options.panel.empty()) {
        // One line naming the file and the line: the run has not started.
        if (const Error refused = applyPanel(options)) {
            return {Error::Kind::kInvalidOptions,
                    printableName(options.panel) + ": " + printableName(refused.message)};
        }
    }
    if (const Error refused = guessFormat(options)) return usageError(refused.message);
    if (const Error refused = refusedTogether(options)) return usageError(refused.message);
    if (options.shardAuto) {
        if (const Error refused = shardFromEngine(options)) return usageError(refused.message);
    }
    return {};
}

Error chooseFiles(Options& options, std::FILE* in) {
    if (!options.filesFrom.empty()) {
        if (const Error failed = readNameList(options.filesFrom, options.nulSeparated ? '\0' : '\n',
                                              in, options.files)) {
            return {Error::Kind::kInvalidOptions,
                    printableName(options.filesFrom == "-" ? "standard input" : options.filesFrom) +
                        ": " + failed.message};
        }
    }
    // After the checks, so that whether a call is right does not depend on its share.
    std::erase_if(options.files, [&options](const std::string& file) {
        return !inShard(file, options.shardIndex, options.shardCount);
    });
    return {};
}

}  // namespace bmp2zqi
