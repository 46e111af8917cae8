// SPDX-License-Identifier: MIT
#include "programs/zqi/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "format/outputs.h"
#include "io/console_text.h"

#ifndef ZQI_VERSION
#define ZQI_VERSION "unknown"
#endif

namespace bmp2zqi {
namespace {

// The names of `methods`, as "a, b and c" (or with `last` for "and").
std::string methodList(MethodSet methods, std::string_view last = " and ") {
    std::vector<std::string_view> names;
    for (const DitherName& entry : kDitherNames)
        if ((methods & methodBit(entry.method)) != 0) names.push_back(entry.name);
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? last : ", ";
        list += names[i];
    }
    return list;
}

std::string ditherList() {
    std::string list;
    for (const DitherName& entry : kDitherNames) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

std::string quoted(const std::string& value) {
    return "'" + value + "'";
}

// ---- Reading values by the table ----

std::string readMethod(const OptionInfo& info, const std::string& value, OptionValues& values) {
    for (std::size_t i = 0; i < std::size(kDitherNames); ++i) {
        if (kDitherNames[i].name == value) {
            values[0] = static_cast<std::int32_t>(i);
            return {};
        }
    }
    (void)info;
    return "unknown dithering method " + quoted(value) + " (choose from " + ditherList() + ")";
}

std::string readNumber(const OptionInfo& info, const std::string& value, OptionValues& values) {
    std::string_view number = value;
    if (!info.unit.empty() && number.ends_with(info.unit)) number.remove_suffix(info.unit.size());
    std::int64_t read = 0;
    if (!parseNumber(number, read) || read < info.min || read > info.max) {
        return "--" + std::string(info.name) + " takes " + std::string(info.noun) + " from " +
               std::to_string(info.min) + " to " + std::to_string(info.max) + ", not " +
               quoted(value);
    }
    values[0] = static_cast<std::int32_t>(read);
    return {};
}

// Four different values, "A,B,C,D".
std::string readGreys(const OptionInfo& info, const std::string& value, OptionValues& values) {
    std::string_view text = value;
    bool good = true;
    for (std::size_t k = 0; k < 4 && good; ++k) {
        const std::size_t comma = k < 3 ? text.find(',') : text.size();
        std::int64_t grey = 0;
        good = comma != std::string_view::npos && parseNumber(text.substr(0, comma), grey) &&
               grey >= info.min && grey <= info.max;
        values[k] = static_cast<std::int32_t>(grey);
        if (good) text.remove_prefix(std::min(text.size(), comma + 1));
    }
    for (std::size_t i = 0; i < 4 && good; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) good = good && values[i] != values[j];
    if (good) return {};
    return "--" + std::string(info.name) + " takes " + std::string(info.noun) + " " +
           std::to_string(info.min) + "-" + std::to_string(info.max) + ", such as " +
           showValues(info, info.defaults) + ", not " + quoted(value);
}

// An entry of the front door's table: read as its kind says, kept in the
// options for encode().
std::string applyEncodeOption(const OptionInfo& info, const std::string& value, Options& options) {
    OptionValues values = info.defaults;
    std::string refused;
    switch (info.kind) {
        case OptionKind::kMethod:
            refused = readMethod(info, value, values);
            break;
        case OptionKind::kNumber:
            refused = readNumber(info, value, values);
            break;
        case OptionKind::kGreys:
            refused = readGreys(info, value, values);
            break;
        case OptionKind::kSwitch:
            values[0] = 1;
            break;
        case OptionKind::kText:
            break;
    }
    if (!refused.empty()) return refused;
    info.set(options.encode, values);
    // Which method it is for is known only once every option is read.
    if (info.methods != kAllMethods) options.toneOptions.push_back("--" + std::string(info.name));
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

std::string applyScaling(const OptionInfo& info, const std::string& value, Options& options) {
    const Scaling scaling = info.name == "fit" ? Scaling::kFit : Scaling::kFill;
    if (!parseSize(value, options.targetWidth, options.targetHeight)) {
        return "--" + std::string(info.name) + " takes WxH of at most " +
               std::to_string(kMaxOutputPixels) + " pixels (4096 x 4096), such as 800x480, not " +
               quoted(value);
    }
    if (options.scaling != Scaling::kNone && options.scaling != scaling)
        return "--fit and --fill cannot be used together";
    options.scaling = scaling;
    return {};
}

std::string applyMaxMegapixels(const OptionInfo& info, const std::string& value, Options& options) {
    OptionValues values{};
    if (std::string refused = readNumber(info, value, values); !refused.empty()) return refused;
    options.maxSourcePixels = std::int64_t{values[0]} << 20;
    return {};
}

std::string applyColor(const OptionInfo&, const std::string& value, Options& options) {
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
    return "--color takes auto, always or never, not " + quoted(value);
}

// A switch of zqi's own, by name.
std::string applySwitch(const OptionInfo& info, const std::string&, Options& options) {
    const std::pair<std::string_view, bool*> switches[] = {
        {"force", &options.force},     {"quiet", &options.quiet},  {"bmp", &options.bmp},
        {"json", &options.json},       {"ascii", &options.ascii},  {"help", &options.help},
        {"version", &options.version}, {"lvgl-c", &options.lvglC},
    };
    for (const auto& [name, flag] : switches)
        if (name == info.name) *flag = true;
    return {};
}

std::string applyText(const OptionInfo& info, const std::string& value, Options& options) {
    // An empty name would silently mean "beside the input".
    if (info.name == "output") {
        if (value.empty()) return "-o needs a file name ('-': standard output)";
        options.output = value;
    } else {
        if (value.empty()) return "-d needs a folder name";
        options.directory = value;
    }
    return {};
}

std::string formatList() {
    std::string list;
    for (const OutputFormatInfo& entry : outputFormats()) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

std::string applyFormat(const OptionInfo&, const std::string& value, Options& options) {
    for (const OutputFormatInfo& entry : outputFormats()) {
        if (entry.name == value) {
            options.format = entry.format;
            options.formatGiven = true;
            return {};
        }
    }
    return "unknown format " + quoted(value) + " (choose from " + formatList() + ")";
}

std::string applyName(const OptionInfo&, const std::string& value, Options& options) {
    if (!isCIdentifier(value))
        return "--name takes a C identifier (letters, digits and _, no keyword), not " +
               quoted(value);
    options.name = value;
    return {};
}

constexpr OptionInfo own(std::string_view name, char shortForm, OptionKind kind,
                         std::string_view argument, std::string_view help) {
    return {.name = name,
            .shortForm = shortForm,
            .kind = kind,
            .min = 0,
            .max = 0,
            .defaults = {},
            .methods = 0,
            .unit = "",
            .argument = argument,
            .noun = "",
            .subject = "",
            .takers = "",
            .help = help,
            .label = "",
            .each = "",
            .get = nullptr,
            .set = nullptr};
}

constexpr OptionInfo kFit =
    own("fit", 0, OptionKind::kText, "WxH", "shrink to fit inside W x H, keeping the aspect");
constexpr OptionInfo kFill =
    own("fill", 0, OptionKind::kText, "WxH", "scale and crop to fill W x H");
constexpr OptionInfo kMaxMegapixels = {
    .name = "max-megapixels",
    .shortForm = 0,
    .kind = OptionKind::kNumber,
    .min = 1,
    .max = 1024,
    .defaults = {static_cast<std::int32_t>(kDefaultMaxSourcePixels >> 20)},
    .methods = 0,
    .unit = "",
    .argument = "N",
    .noun = "a number",
    .subject = "",
    .takers = "",
    .help = "refuse pictures larger than N million pixels\n(default: {default}; {min}-{max})",
    .label = "",
    .each = "",
    .get = nullptr,
    .set = nullptr};
constexpr OptionInfo kFormat =
    own("format", 0, OptionKind::kText, "NAME",
        "what to write (default: zqi, or png or c for -o *.png\nor *.h): {formats}");
constexpr OptionInfo kName =
    own("name", 0, OptionKind::kText, "NAME",
        "the C name for c, c-frame and --lvgl-c\n(default: from the file name)");
constexpr OptionInfo kLvglC =
    own("lvgl-c", 0, OptionKind::kSwitch, "", "lvgl as C source (lv_image_dsc_t), not .bin");
constexpr OptionInfo kOutput = own("output", 'o', OptionKind::kText, "FILE",
                                   "the output of a single file ('-': standard output)");
constexpr OptionInfo kDirectory = own("directory", 'd', OptionKind::kText, "DIR",
                                      "the folder for the outputs (default: beside each input)");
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
constexpr OptionInfo kHelp = own("help", 'h', OptionKind::kSwitch, "", "this text");
constexpr OptionInfo kVersion = own("version", 'V', OptionKind::kSwitch, "", "the version");

std::vector<Flag> makeFlags() {
    const auto library = [](std::string_view name, unsigned commands) {
        return Flag{findOption(name), commands, applyEncodeOption};
    };
    return {
        library("dither", kEncodes | kShows),
        library("strength", kEncodes | kShows),
        library("linear", kEncodes | kShows),
        {&kFit, kEncodes | kShows, applyScaling},
        {&kFill, kEncodes | kShows, applyScaling},
        library("background", kEncodes | kShows),
        {&kMaxMegapixels, kEncodes | kShows, applyMaxMegapixels},
        library("levels", kEncodes | kDecodes | kShows),
        {&kFormat, kEncodes, applyFormat},
        {&kName, kEncodes, applyName},
        {&kLvglC, kEncodes, applySwitch},
        {&kOutput, kEncodes | kDecodes, applyText},
        {&kDirectory, kEncodes | kDecodes, applyText},
        {&kForce, kEncodes | kDecodes, applySwitch},
        {&kQuiet, kEncodes | kDecodes, applySwitch},
        {&kBmp, kDecodes, applySwitch},
        {&kJson, kInfos, applySwitch},
        {&kAscii, kShows, applySwitch},
        {&kColor, kShows, applyColor},
        {&kHelp, kAllCommands, applySwitch},
        {&kVersion, kAllCommands, applySwitch},
    };
}

// ---- --help ----

constexpr std::string_view kCommandNames[] = {"encode", "decode", "info", "show"};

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

// One option's lines: the option in a column of 24, its help beside it.
std::string helpLines(const OptionInfo& info) {
    constexpr std::size_t kColumn = 24;
    std::string left = info.shortForm != 0 ? std::string("  -") + info.shortForm + ", " : "      ";
    left += "--" + std::string(info.name);
    if (!info.argument.empty()) left += " " + std::string(info.argument);
    left += left.size() < kColumn ? std::string(kColumn - left.size(), ' ') : "  ";
    std::string help(info.help);
    replaceAll(help, "{default}", showValues(info, info.defaults));
    replaceAll(help, "{min}", std::to_string(info.min));
    replaceAll(help, "{max}", std::to_string(info.max));
    replaceAll(help, "{unit}", std::string(info.unit));
    replaceAll(help, "{methods}", methodList(info.methods));
    replaceAll(help, "{choices}", ditherList());
    replaceAll(help, "{formats}", formatList());
    replaceAll(help, "\n", "\n" + std::string(kColumn, ' '));
    return left + help + "\n";
}

// "--levels, --linear or --strength": what the designed methods refuse.
std::string refusedByDesigned() {
    std::vector<std::string> names;
    for (const OptionInfo& option : kOptionTable)
        if ((option.methods & kDesignedMethods) == 0)
            names.push_back("--" + std::string(option.name));
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

// ---- Parsing ----

int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "zqi: %s\nTry 'zqi --help' for more information.\n",
                 printableName(message).c_str());
    return kUsage;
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
        const int hasArg = info.kind == OptionKind::kSwitch ? no_argument : required_argument;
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
std::string offendingOption(const char* lastWord) {
    if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
    const std::string word = lastWord;
    return word.substr(0, word.find('='));
}

const Flag* flagOf(int code) {
    const std::span<const Flag> flags = zqiFlags();
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (codeOf(flags[i], i) == code) return &flags[i];
    return nullptr;
}

// Reads the options into `options` and leaves the files; kGoOn, or the status.
int readOptions(GetoptInput& input, Options& options, std::FILE* out, std::FILE* err) {
    optind = 0;  // glibc: start afresh, as runZqi may run more than once in a process
    opterr = 0;
    const int argc = static_cast<int>(input.words.size());
    char** argv = input.argv.data();
    for (int code; (code = getopt_long(argc, argv, input.shortOptions.c_str(),
                                       input.longOptions.data(), nullptr)) != -1;) {
        const Flag* flag = flagOf(code);
        if (code == ':')
            return usageError(err,
                              "option '" + offendingOption(argv[optind - 1]) + "' needs a value");
        if (flag == nullptr) {
            return usageError(err, input.words[0].substr(4) + ": unknown option '" +
                                       offendingOption(argv[optind - 1]) + "'");
        }
        const std::string value = optarg != nullptr ? optarg : "";
        if (std::string refused = flag->apply(*flag->info, value, options); !refused.empty())
            return usageError(err, refused);
        if (options.help) {
            std::fputs(helpText().c_str(), out);
            return kSuccess;
        }
        if (options.version) {
            std::fprintf(out, "zqi %s\n", ZQI_VERSION);
            return kSuccess;
        }
    }
    // getopt_long has moved the options in front of the files.
    options.files.assign(input.argv.begin() + optind, input.argv.begin() + argc);
    return kGoOn;
}

// An option that the chosen method, or a .zqi file, does not take: silently
// ignoring it would leave the user believing it worked.
std::string refusedToneOption(const Options& options, const std::string& given) {
    const bool converts = options.command == Command::kEncode || !endsWithZqi(options.files[0]);
    const DitherMethod method = options.encode.dither;
    const OptionInfo& info = *findOption(std::string_view(given).substr(2));
    if (!converts) {
        const Flag* flag = nullptr;
        for (const Flag& each : zqiFlags())
            if (each.info == &info) flag = &each;
        // An option that decode takes also applies to a .zqi file.
        if (flag != nullptr && (flag->commands & kDecodes) != 0) return {};
        return given + " applies when a picture is converted, not to a .zqi file";
    }
    if (isDesigned(method)) {
        return given + " does not apply to " + std::string(ditherName(method)) +
               ", which keeps bmp2zqi's bytes; choose " +
               methodList(kAllMethods & ~kDesignedMethods, " or ");
    }
    if (!takes(info, method)) {
        return given + " applies to " + std::string(info.takers) + " (" +
               methodList(info.methods, ", ") + "), not to " + std::string(ditherName(method));
    }
    return {};
}

// The format that -o's extension names, when --format does not.
void guessFormat(Options& options) {
    if (options.formatGiven || options.output.empty()) return;
    std::string extension = std::filesystem::path(options.output).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") options.format = OutputFormat::kPng;
    if (extension == ".h") options.format = OutputFormat::kC;
}

std::string refusedForFormat(const Options& options) {
    const OutputFormatInfo& format = formatInfo(options.format);
    if (options.lvglC && options.format != OutputFormat::kLvgl)
        return "--lvgl-c applies to --format lvgl, not " + std::string(format.name);
    const bool named = options.format == OutputFormat::kC ||
                       options.format == OutputFormat::kCFrame ||
                       (options.format == OutputFormat::kLvgl && options.lvglC);
    if (!options.name.empty() && !named)
        return "--name applies to c, c-frame and lvgl --lvgl-c, not " + std::string(format.name);
    const std::int64_t target = std::int64_t{options.targetWidth} * options.targetHeight;
    if (format.holdsZqi && target > kMaxPixels) {
        return std::string(options.scaling == Scaling::kFit ? "--fit" : "--fill") +
               " takes WxH of at most " + std::to_string(kMaxPixels) +
               " pixels, such as 320x240, not '" + std::to_string(options.targetWidth) + "x" +
               std::to_string(options.targetHeight) + "'" +
               (options.command == Command::kEncode
                    ? "; " + std::string(format.name) +
                          " holds a .zqi, other formats (png, raw, ...) take up to 4096 x 4096"
                    : std::string());
    }
    return {};
}

// What the options say together, once the files are known.
std::string refusedTogether(const Options& options) {
    if (options.files.empty())
        return std::string(kCommandNames[static_cast<std::size_t>(options.command)]) +
               ": no file named";
    if (!options.output.empty() && options.files.size() > 1)
        return "-o names the output of a single file; use -d for many";
    if (!options.output.empty() && !options.directory.empty())
        return "-o and -d cannot be used together";
    if (options.command == Command::kShow && options.files.size() > 1)
        return "show: one file at a time";
    if (options.command == Command::kEncode || options.command == Command::kShow)
        if (std::string refused = refusedForFormat(options); !refused.empty()) return refused;
    if (options.command == Command::kEncode || options.command == Command::kShow) {
        for (const std::string& given : options.toneOptions)
            if (std::string refused = refusedToneOption(options, given); !refused.empty())
                return refused;
    }
    return {};
}

}  // namespace

std::span<const OutputFormatInfo> outputFormats() {
    static constexpr OutputFormatInfo kFormats[] = {
        {OutputFormat::kZqi, "zqi", ".zqi", true},
        {OutputFormat::kPng, "png", ".png", false},
        {OutputFormat::kC, "c", ".h", true},
        {OutputFormat::kCFrame, "c-frame", ".h", false},
        {OutputFormat::kRaw, "raw", ".raw", false},
        {OutputFormat::kPlanes, "planes", ".planes", false},
        {OutputFormat::kLvgl, "lvgl", ".bin", false},
        {OutputFormat::kEpdiy, "epdiy", ".epdiy", false},
    };
    return kFormats;
}

const OutputFormatInfo& formatInfo(OutputFormat format) {
    for (const OutputFormatInfo& entry : outputFormats())
        if (entry.format == format) return entry;
    return outputFormats()[0];
}

std::span<const Flag> zqiFlags() {
    static const std::vector<Flag> flags = makeFlags();
    return flags;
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
        text += helpLines(*flag.info);
    }
    text += "\nW x H is at most " + std::to_string(kMaxPixels) +
            " pixels for zqi and c, 4096 x 4096 for the other formats.\n"
            "'-' as a file is standard input.\n" +
            methodList(kDesignedMethods) +
            " are bmp2zqi's own methods, byte for byte; they\ntake no " + refusedByDesigned() +
            ".\nExit status: 0 all done, 1 a file failed (the others are done), 2 usage.\n";
    return text;
}

int parseOptions(std::span<const std::string> args, Options& options, std::FILE* out,
                 std::FILE* err) {
    if (args.size() < 2) {
        std::fputs(helpText().c_str(), err);
        return kUsage;
    }
    const std::string& first = args[1];
    if (first == "-h" || first == "--help") {
        std::fputs(helpText().c_str(), out);
        return kSuccess;
    }
    if (first == "-V" || first == "--version") {
        std::fprintf(out, "zqi %s\n", ZQI_VERSION);
        return kSuccess;
    }
    const auto* name = std::find(std::begin(kCommandNames), std::end(kCommandNames), first);
    if (name == std::end(kCommandNames)) return usageError(err, "unknown command '" + first + "'");
    const auto index = static_cast<unsigned>(name - std::begin(kCommandNames));
    options.command = static_cast<Command>(index);

    GetoptInput input;
    prepare(input, args, 1u << index);
    if (const int status = readOptions(input, options, out, err); status != kGoOn) return status;
    guessFormat(options);
    if (const std::string refused = refusedTogether(options); !refused.empty())
        return usageError(err, refused);
    return kGoOn;
}

}  // namespace bmp2zqi
