// SPDX-License-Identifier: MIT
// The front door's options: the table that declares each (name, range,
// default, the methods that take it), reading and showing their values, the
// panel profile's lines, and the names of the methods.
#include "codec.h"

#include <algorithm>

namespace bmp2zqi {

namespace {

// Declares the converter's options once, as rows of a constant table, and has the reading,
// showing, checking and resetting of values work from those rows. Text goes through readValues,
// which checks form and range, then a row's set stores the values in an EncodeOptions; checkOption
// judges them against the chosen method, and showValues writes them back as text. readPanel takes
// a profile's option lines along that path and calls checkOption once the last line is read. The
// rows' set functions do no range checks, so values must be checked before they are stored. The
// functions keep no state between calls.
constexpr std::int32_t indexOf(DitherMethod method) {
    for (std::size_t i = 0; i < std::size(kDitherNames); ++i)
        if (kDitherNames[i].method == method) return static_cast<std::int32_t>(i);
    return -1;
}

// Keeps the low eight bits, so 256 would become 0: the rows that use it have a range of 0 to 255,
// and their values must have been checked before set.
constexpr std::uint8_t toByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value);
}

// Designated initializers must follow the order of OptionInfo's members, and a member left out
// takes its default, such as a scale of 1. The lambdas capture nothing, so they convert to the
// function pointers get and set and can run in the static_asserts below. A new row also needs its
// field in EncodeOptions, its OptionId at the same position and its pair in idsAgree.
constexpr OptionInfo kOptions[] = {
    {.name = "dither",
     .shortForm = 0,
     .kind = OptionKind::kMethod,
     .min = 0,
     .max = static_cast<std::int32_t>(std::size(kDitherNames)) - 1,
     .defaults = {indexOf(kDefaultDither)},
     .methods = kAllMethods,
     .argument = "NAME",
     .noun = "a method",
     .subject = "method",
     .help = "how to reach four greys (default: {default}):\n{choices}",
     .label = "Method",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{indexOf(o.dither)}; },
     .set =
         [](EncodeOptions& o, const OptionValues& v) {
             // The value is used as an index as it comes: readValues yields only positions in the
             // list, and a -1 from indexOf must not get this far.
             o.dither = kDitherNames[static_cast<std::size_t>(v[0])].method;
         }},
    {.name = "strength",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = 0,
     .max = 100,
     .defaults = {kDefaultStrength},
     .methods = kDiffusingMethods,
     .unit = "%",
     .argument = "P",
     .noun = "a percentage",
     .subject = "strength",
     .takers = "error diffusion",
     .help = "share of error passed on, {min}-{max}{unit} (default: {default};\n{methods})",
     .label = "Error passed on (%)",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.strength}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.strength = v[0]; }},
    {.name = "linear",
     .shortForm = 0,
     .kind = OptionKind::kSwitch,
     .min = 0,
     .max = 1,
     .defaults = {1},
     .methods = kAllMethods & ~kDesignedMethods & ~kLinearOnlyMethods,
     .argument = "",
     .noun = "",
     .subject = "choice of linear light",
     .help = "dither in linear light, not in sRGB values (default;\n--no-linear: in sRGB values, "
             "as before)",
     .label = "Dither in linear light",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.linear ? 1 : 0}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.linear = v[0] != 0; }},
    {.name = "background",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = 0,
     .max = 255,
     .defaults = {kDefaultBackground},
     .methods = kAllMethods,
     .argument = "GREY",
     .noun = "a grey",
     .subject = "background",
     .help = "grey {min}-{max} under transparent pixels (default: {default})",
     .label = "Grey under transparent pixels",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.background}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.background = toByte(v[0]); }},
    {.name = "levels",
     .shortForm = 0,
     .kind = OptionKind::kGreys,
     .min = 0,
     .max = 255,
     .defaults = {kLevelGreys[0], kLevelGreys[1], kLevelGreys[2], kLevelGreys[3]},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "A,B,C,D",
     .noun = "four greys",
     .subject = "levels",
     .help = "the greys the panel shows for levels 0 to 3\n(default: {default})",
     .label = "Panel grey of level",
     .each = "level",
     .get =
         [](const EncodeOptions& o) {
             return OptionValues{o.levels[0], o.levels[1], o.levels[2], o.levels[3]};
         },
     .set =
         [](EncodeOptions& o, const OptionValues& v) {
             for (std::size_t i = 0; i < 4; ++i) o.levels[i] = toByte(v[i]);
         }},
    // The tone before dithering, in the order it is applied (pixels/tone.h).
    {.name = "normalize",
     .shortForm = 0,
     .kind = OptionKind::kSwitch,
     .min = 0,
     .max = 1,
     .defaults = {0},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "",
     .noun = "",
     .subject = "normalizing",
     .help = "stretch the 0.5 and 99.5 percentiles of luminance\nto black and white",
     .label = "Stretch to the full range",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.normalize ? 1 : 0}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.normalize = v[0] != 0; }},
    {.name = "gamma",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = kGammaScale / 10,
     .max = 10 * kGammaScale,
     .defaults = {kDefaultGamma},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "G",
     .noun = "a gamma",
     .subject = "gamma",
     .help = "gamma {min}-{max}, above 1 lightens the middle greys\n(default: {default})",
     .label = "Gamma",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.gamma}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.gamma = v[0]; },
     .scale = kGammaScale},
    {.name = "contrast",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = -20 * kContrastPerSlope,
     .max = 20 * kContrastPerSlope,
     .defaults = {0},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "C",
     .noun = "a strength",
     .subject = "contrast",
     .help = "S-curve around mid-grey, {min} to {max}; 0 none, below 0\nflattens "
             "(default: {default})",
     .label = "Contrast (S-curve)",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.contrast}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.contrast = v[0]; },
     .scale = kContrastPerSlope},
    {.name = "sharpen",
     .shortForm = 0,
     .kind = OptionKind::kNumber,
     .min = 0,
     .max = 10 * kSharpenScale,
     .defaults = {0},
     .methods = kAllMethods & ~kDesignedMethods,
     .argument = "[SIGMA]",
     .noun = "a radius in pixels",
     .subject = "sharpening",
     .help = "unsharp mask of radius SIGMA pixels, {min}-{max}\n(alone: {bare}; default: "
             "{default}, none)",
     .label = "Sharpen (radius in pixels)",
     .each = "",
     .get = [](const EncodeOptions& o) { return OptionValues{o.sharpen}; },
     .set = [](EncodeOptions& o, const OptionValues& v) { o.sharpen = v[0]; },
     .scale = kSharpenScale,
     .bare = kBareSharpen},
    // Every method takes it, so that a panel profile can state its panel's
    // resolution whatever the method; only search's result depends on it.
    {.name = "viewing",
     .shortForm = 0,
     .kind = OptionKind::kPair,
     .min = kViewingScale,
     .max = 2000 * kViewingScale,
     .defaults = {kDefaultViewing[0], kDefaultViewing[1]},
     .methods = kAllMethods,
     .argument = "DPI,INCHES",
     .noun = "a resolution and a distance",
     .subject = "viewing",
     .help = "the panel's dots per inch and the distance it is\nseen from, which search "
             "aims at (default: {default})",
     .label = "Viewing",
     .each = "",
     .get =
         [](const EncodeOptions& o) {
             // The two slots a pair does not use stay 0; defaultsAgree and checkOption compare all
             // four, so nothing else may be left there.
             return OptionValues{o.viewing[0], o.viewing[1]};
         },
     .set =
         [](EncodeOptions& o, const OptionValues& v) {
             o.viewing = {v[0], v[1]};
         },
     .scale = kViewingScale,
     .parts = {"dpi", "distance"}},
};

// The table's defaults are EncodeOptions{}'s: the help and the page show
// what encode() does when an option is not given.
constexpr bool defaultsAgree() {
    // Each row's get is run on a fresh EncodeOptions at compile time, so a default changed in only
    // one of the two places stops the build.
    for (const OptionInfo& option : kOptions)
        if (option.get(EncodeOptions{}) != option.defaults) return false;
    return true;
}
static_assert(defaultsAgree());

// OptionId follows the table's order.
constexpr bool idsAgree() {
    constexpr std::pair<OptionId, std::string_view> kIds[] = {
        {OptionId::kDither, "dither"},   {OptionId::kStrength, "strength"},
        {OptionId::kLinear, "linear"},   {OptionId::kBackground, "background"},
        {OptionId::kLevels, "levels"},   {OptionId::kNormalize, "normalize"},
        {OptionId::kGamma, "gamma"},     {OptionId::kContrast, "contrast"},
        {OptionId::kSharpen, "sharpen"}, {OptionId::kViewing, "viewing"}};
    for (const auto& [id, name] : kIds)
        if (kOptions[static_cast<std::size_t>(id)].name != name) return false;
    // The lengths must match as well: a row appended at the end would pass the loop, which looks
    // only at the ids it knows.
    return std::size(kIds) == std::size(kOptions);
}
static_assert(idsAgree());

}  // namespace

const std::span<const OptionInfo> kOptionTable = kOptions;

const OptionInfo& optionEntry(OptionId id) {
    return kOptionTable[static_cast<std::size_t>(id)];
}

// Matches the whole name, case and all. The pointer is into the constant table, so it stays valid
// and two lookups of one option compare equal, which readPanel relies on.
const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& option : kOptionTable)
        if (option.name == name) return &option;
    return nullptr;
}

// Tests the method's bit in the row's set. The method must be a listed one: methodBit shifts by
// its number, and a shift by 32 or more has no defined result.
bool takes(const OptionInfo& option, DitherMethod method) {
    return (option.methods & methodBit(method)) != 0;
}

// Works on its own copy. The dither row is taken by all methods, so the loop never resets the
// method it is asking about. With bayer, a strength of 50 goes back to 100; with ordered, the
// levels, linear light and tone options go back too.
EncodeOptions takenOptions(EncodeOptions options) {
    for (const OptionInfo& option : kOptionTable) {
        if (!takes(option, options.dither)) option.set(options, option.defaults);
    }
    return options;
}

std::int32_t methodIndex(DitherMethod method) {
    return indexOf(method);
}

std::string showNumber(std::int32_t value, std::int32_t scale) {
    if (scale <= 1) return std::to_string(value);
    // Negated in 64 bits, as the smallest 32-bit number has no positive counterpart in 32 bits.
    const std::int64_t magnitude = value < 0 ? -std::int64_t{value} : value;
    std::string text = value < 0 ? "-" : "";
    text += std::to_string(magnitude / scale);
    // Adding scale, a power of ten, keeps the fraction's leading zeros, and substr drops the 1 it
    // puts in front. For 105 in hundredths, 100 + 5 gives "105" and then "05", so the text is
    // 1.05; for 180 the fraction "80" loses its last zero and the text is 1.8.
    std::string fraction = std::to_string(scale + magnitude % scale).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

std::string showValues(const OptionInfo& option, const OptionValues& values) {
    if (option.kind == OptionKind::kMethod) {
        // An index outside the list, such as the -1 of methodIndex, shows as unknown instead of
        // reading beyond kDitherNames.
        const bool known = values[0] >= 0 && values[0] <= option.max;
        return std::string(known ? kDitherNames[static_cast<std::size_t>(values[0])].name
                                 : "unknown");
    }
    std::string text;
    for (std::size_t i = 0; i < option.count(); ++i) {
        if (i > 0) text += ',';
        text += showNumber(values[i], option.scale);
    }
    return text;
}

namespace {

std::string quoted(std::string_view text) {
    std::string out = "'";
    out.append(text);
    out += '\'';
    return out;
}

// Four level greys in order of light: each level darker than the one before,
// or, on an inverted panel, each lighter. Levels out of that order would be
// chosen for greys they do not show. `fault` names the first level out of
// order, or is empty.
struct LevelOrder {
    std::string rule;
    std::string fault;
};
LevelOrder levelOrder(const OptionValues& greys) {
    // The first two levels set the direction that the rest must keep. If they are equal it counts
    // as lighter, but the loop at once reports them as the same.
    const bool darker = greys[1] < greys[0];
    LevelOrder order{
        std::string("each level ") + (darker ? "darker" : "lighter") + " than the one before", {}};
    // Stops at the first fault. For 255,171,180,0 the direction is darker and level 1 passes;
    // level 2 (180) is then reported as lighter than level 1 (171).
    for (std::size_t k = 1; k < 4 && order.fault.empty(); ++k) {
        if (greys[k] != greys[k - 1] && (greys[k] < greys[k - 1]) == darker) continue;
        const char* how = greys[k] == greys[k - 1] ? "the same as"
                          : darker                 ? "lighter than"
                                                   : "darker than";
        order.fault = "level " + std::to_string(k) + " (" + std::to_string(greys[k]) + ") is " +
                      how + " level " + std::to_string(k - 1) + " (" +
                      std::to_string(greys[k - 1]) + ")";
    }
    return order;
}

// The decimals a value held in 1/scale has: as many as `scale` has zeros.
std::size_t decimalPlaces(std::int32_t scale) {
    // Counts divisions by ten: 100 gives 2, 10 gives 1 and 1 gives 0. Scales must be powers of
    // ten, as readDecimal's units rest on that.
    std::size_t places = 0;
    for (std::int32_t s = scale; s > 1; s /= 10) ++places;
    return places;
}

// A whole number, or one with up to decimalPlaces(scale) decimals, held in
// 1/scale.
bool readDecimal(std::string_view text, std::int32_t scale, std::int64_t& value) {
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const std::size_t places = decimalPlaces(scale);
    const auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Digits are needed on both sides of a point, so "1." and ".5" are refused, as are a plus
    // sign, spaces and an empty text. The limit of nine whole digits keeps stoll from throwing and
    // the product with scale well inside 64 bits. On refusal `value` is left as it was.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction) ||
        (point != std::string_view::npos && fraction.empty()) || fraction.size() > places) {
        return false;
    }
    // "1.8" at a scale of 100 starts as 1 * 100; the unit drops from 100 to 10 and adds 8 * 10,
    // giving 180. Integers keep the decimals exact.
    std::int64_t read = std::stoll(std::string(whole)) * scale;
    std::int64_t unit = scale;
    for (const char c : fraction) {
        unit /= 10;
        read += (c - '0') * unit;
    }
    value = negative ? -read : read;
    return true;
}

}  // namespace

std::string ditherList() {
    std::string list;
    for (const DitherName& entry : kDitherNames) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

std::string oneScalingOnly(std::string_view prefix) {
    const std::string p(prefix);
    // Takes the names by position, so fit, fill and pad must remain the first three of
    // kPanelDeviceKeys.
    return "only one of " + p + std::string(kPanelDeviceKeys[0]) + ", " + p +
           std::string(kPanelDeviceKeys[1]) + " and " + p + std::string(kPanelDeviceKeys[2]) +
           " may be given";
}

std::optional<bool> readYesNo(std::string_view text) {
    // Empty text means on, which lets a switch be given by its name alone. The words are compared
    // as written, so "Yes" is neither on nor off and gives nullopt.
    if (text.empty() || text == "yes" || text == "1" || text == "true") return true;
    if (text == "no" || text == "0" || text == "false") return false;
    return std::nullopt;
}

namespace {

// Why `text` is refused, or nothing.
std::string refusalOf(const OptionInfo& option, std::string_view text, OptionValues& values,
                      std::string_view called) {
    const std::string name(called);
    // A case that accepts the text stores its values and returns an empty string; otherwise the
    // string is the message. Slots that the kind does not use are left alone, so callers pass in
    // defaults or zeros.
    switch (option.kind) {
        case OptionKind::kMethod:
            for (std::size_t i = 0; i < std::size(kDitherNames); ++i) {
                if (kDitherNames[i].name == text) {
                    values[0] = static_cast<std::int32_t>(i);
                    return {};
                }
            }
            return "unknown dithering method " + quoted(text) + " (choose from " + ditherList() +
                   ")";
        case OptionKind::kSwitch:
            if (const std::optional<bool> on = readYesNo(text)) {
                values[0] = *on ? 1 : 0;
                return {};
            }
            return name + " takes " + std::string(kYesNo) + ", not " + quoted(text);
        case OptionKind::kNumber: {
            // Sharpen has such a value: empty text gives 10, a radius of one pixel. Where bare is
            // 0, empty text goes on to readDecimal and is refused.
            if (text.empty() && option.bare != 0) {
                values[0] = option.bare;
                return {};
            }
            std::string_view number = text;
            if (!option.unit.empty() && number.ends_with(option.unit))
                number.remove_suffix(option.unit.size());
            std::int64_t read = 0;
            if (!readDecimal(number, option.scale, read) || read < option.min ||
                read > option.max) {
                std::string why = name + " takes " + std::string(option.noun) + " from " +
                                  showNumber(option.min, option.scale) + " to " +
                                  showNumber(option.max, option.scale);
                // A number in range with one decimal too many is refused for
                // its decimals, which is what the user must change.
                const std::size_t places = decimalPlaces(option.scale);
                const std::size_t point = number.find('.');
                // For "1.234" at a scale of 100, three decimals exceed two, and the cut text
                // "1.23" reads as 123, inside gamma's 10 to 1000, so the message speaks of
                // decimals. Where no decimals are allowed the cut drops the point as well, since
                // readDecimal refuses "50.".
                if (point != std::string_view::npos && number.size() - point - 1 > places &&
                    readDecimal(number.substr(0, places == 0 ? point : point + 1 + places),
                                option.scale, read) &&
                    read >= option.min && read <= option.max) {
                    why = name + " takes " +
                          (places == 0 ? std::string("whole numbers")
                                       : "at most " + std::to_string(places) +
                                             (places == 1 ? " decimal" : " decimals")) +
                          " (" + showNumber(option.min, option.scale) + " to " +
                          showNumber(option.max, option.scale) + ")";
                }
                return why + ", not " + quoted(text);
            }
            values[0] = static_cast<std::int32_t>(read);
            return {};
        }
        case OptionKind::kGreys: {
            std::string_view rest = text;
            bool good = true;
            for (std::size_t k = 0; k < 4 && good; ++k) {
                // The last grey takes all that remains, so a fifth value leaves a comma in it and
                // readDecimal refuses it; with too few values there is no comma to find.
                const std::size_t comma = k < 3 ? rest.find(',') : rest.size();
                std::int64_t grey = 0;
                good = comma != std::string_view::npos &&
                       readDecimal(rest.substr(0, comma), 1, grey) && grey >= option.min &&
                       grey <= option.max;
                // Written even when this grey is refused, so after a refusal `values` may be
                // partly new and must not be used.
                values[k] = static_cast<std::int32_t>(grey);
                // The last grey has no comma after it: comma + 1 is then one past the end, and min
                // keeps remove_prefix within the text.
                if (good) rest.remove_prefix(std::min(rest.size(), comma + 1));
            }
            if (!good) {
                return name + " takes " + std::string(option.noun) + " " +
                       std::to_string(option.min) + "-" + std::to_string(option.max) +
                       ", such as " + showValues(option, option.defaults) + ", not " + quoted(text);
            }
            if (const LevelOrder order = levelOrder(values); !order.fault.empty()) {
                return name + " takes the greys in order of light, " + order.rule + ", not " +
                       quoted(text) + ": " + order.fault;
            }
            return {};
        }
        case OptionKind::kPair: {
            // A second comma lands in the second part and fails there. Both numbers are stored
            // only when both are good; the limit on their product is tested in checkOption, not
            // here.
            const std::size_t comma = text.find(',');
            std::int64_t first = 0, second = 0;
            if (comma != std::string_view::npos &&
                readDecimal(text.substr(0, comma), option.scale, first) &&
                readDecimal(text.substr(comma + 1), option.scale, second) && first >= option.min &&
                first <= option.max && second >= option.min && second <= option.max) {
                values[0] = static_cast<std::int32_t>(first);
                values[1] = static_cast<std::int32_t>(second);
                return {};
            }
            return name + " takes " + std::string(option.noun) + " from " +
                   showNumber(option.min, option.scale) + " to " +
                   showNumber(option.max, option.scale) + ", such as " +
                   showValues(option, option.defaults) + ", not " + quoted(text);
        }
        case OptionKind::kText:
            break;
    }
    return {};
}

}  // namespace

Error readValues(const OptionInfo& option, std::string_view text, OptionValues& values,
                 std::string_view called) {
    std::string why = refusalOf(option, text, values, called);
    if (why.empty()) return {};
    return {Error::Kind::kInvalidOptions, std::move(why)};
}

namespace {

// Where a profile line's comment starts: at a '#' that is not a colour
// #RRGGBB (a palette's), or at the line's end.
std::size_t commentStart(std::string_view line) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // In "palette = #FF0000,#00FF00 # mine" the first two marks are followed by six hex digits and
    // no further letter or digit, so they are passed over; the third has a space after it and
    // starts the comment.
    for (std::size_t at = line.find('#'); at != std::string_view::npos;
         at = line.find('#', at + 1)) {
        const std::string_view colour = line.substr(at + 1, 6);
        const bool ends =
            at + 7 >= line.size() || !std::isalnum(static_cast<unsigned char>(line[at + 7]));
        if (colour.size() < 6 || !std::all_of(colour.begin(), colour.end(), hex) || !ends)
            return at;
    }
    return line.size();
}

}  // namespace

// Reads the lines in one pass, storing each value as it is accepted, then checks the options
// against the method. The first bad line ends the reading: the profile returned has its error set
// and holds what came before it.
PanelProfile readPanel(std::string_view text) {
    PanelProfile profile;
    const auto trim = [](std::string_view part) {
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        // The carriage return is trimmed so that a line ended by \r\n reads like one ended by \n.
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\r'))
            part.remove_suffix(1);
        return part;
    };
    // Editors on Windows start a UTF-8 file with a byte order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t number = 0;
    std::vector<std::size_t> lines;  // where each of `given` is set
    std::vector<std::string_view> keysGiven;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number is the line's place in
        // the text.
        ++number;
        // The last line may have no newline: find then gives npos, and both min calls hold the cut
        // to the text's end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(text.size(), end + 1));
        line = trim(line.substr(0, commentStart(line)));
        if (line.empty()) continue;
        const auto fail = [&](const std::string& why) {
            profile.error = {Error::Kind::kInvalidOptions,
                             "line " + std::to_string(number) + ": " + why};
            return profile;
        };
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("expected 'key = value', not " + quoted(line));
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        const OptionInfo* option = findOption(key);
        const bool device = std::find(std::begin(kPanelDeviceKeys), std::end(kPanelDeviceKeys),
                                      key) != std::end(kPanelDeviceKeys);
        if (device) {
            for (const PanelSetting& setting : profile.device) {
                if (setting.key == key) return fail(std::string(key) + " is given twice");
                // The panel meets a picture in one way.
                if (setting.key != "format" && key != "format") return fail(oneScalingOnly(""));
            }
            if (value.empty()) return fail(std::string(key) + " needs a value");
            profile.device.push_back({std::string(key), std::string(value), number});
            continue;
        }
        // A key may also name one value of a pair, as "dpi" does of viewing.
        std::size_t part = 0;
        for (const OptionInfo& each : kOptionTable) {
            // The search runs only while no option is known, so a key that is an option's own name
            // is never taken for a part. For "distance", i is 1 and part becomes 2; part 0 means
            // the option as a whole.
            for (std::size_t i = 0; i < each.parts.size() && option == nullptr; ++i) {
                if (!each.parts[i].empty() && each.parts[i] == key) {
                    option = &each;
                    part = i + 1;
                }
            }
        }
        if (option == nullptr) {
            std::string keys;
            for (const OptionInfo& each : kOptionTable) {
                keys += (keys.empty() ? "" : ", ") + std::string(each.name);
                for (const std::string_view name : each.parts)
                    if (!name.empty()) keys += ", " + std::string(name);
            }
            for (const std::string_view each : kPanelDeviceKeys) keys += ", " + std::string(each);
            return fail("unknown key " + quoted(key) + " (keys: " + keys + ")");
        }
        // A pair given whole excludes its parts and the other way round, while dpi and distance
        // may stand together. For options without parts the names compared are empty and match
        // nothing, since an empty key was refused as unknown above.
        if (std::find(keysGiven.begin(), keysGiven.end(), key) != keysGiven.end() ||
            std::find(keysGiven.begin(), keysGiven.end(),
                      part == 0 ? option->parts[0] : option->name) != keysGiven.end() ||
            (part == 0 &&
             std::find(keysGiven.begin(), keysGiven.end(), option->parts[1]) != keysGiven.end()))
            return fail(std::string(key) + " is given twice");
        keysGiven.push_back(key);
        profile.keys.emplace_back(key);
        if (value.empty() && option->bare == 0 && option->kind != OptionKind::kSwitch)
            return fail(std::string(key) + " needs a value");
        // A part starts from what the profile holds so far, so that it leaves the other one alone:
        // "dpi = 200" makes {1500, 120} into {2000, 120}, and "distance = 20" then gives {2000,
        // 200}.
        OptionValues values = part == 0 ? option->defaults : option->get(profile.options);
        if (part == 0) {
            if (const Error refused = readValues(*option, value, values, key))
                return fail(refused.message);
        } else {
            // One value of the pair, read as a number of the same range.
            OptionInfo single = *option;
            single.kind = OptionKind::kNumber;
            OptionValues one{};
            if (const Error refused = readValues(single, value, one, key))
                return fail(refused.message);
            values[part - 1] = one[0];
        }
        option->set(profile.options, values);
        // dpi and distance both lead to viewing, which is listed once. `lines` grows only together
        // with `given`, so that the check below can use one index for both.
        if (std::find(profile.given.begin(), profile.given.end(), option) != profile.given.end())
            continue;
        profile.given.push_back(option);
        lines.push_back(number);
    }
    // What the profile's own method would silently drop is a mistake in it.
    for (std::size_t i = 0; i < profile.given.size(); ++i) {
        // This waits for the last line because the method may be stated after the options it rules
        // on: "strength = 50" followed by "dither = bayer" is reported at the strength's line.
        // Without a dither line the default method is the judge.
        const OptionInfo& option = *profile.given[i];
        if (Error error =
                checkOption(option, profile.options.dither, option.get(profile.options))) {
            profile.error = {error.kind, "line " + std::to_string(lines[i]) + ": " + error.message};
            break;
        }
    }
    return profile;
}

Error checkOption(const OptionInfo& option, DitherMethod method, const OptionValues& values) {
    using Kind = Error::Kind;
    for (std::size_t i = 0; i < option.count(); ++i) {
        if (values[i] < option.min || values[i] > option.max) {
            // methodIndex gives -1 for a value that is no method, which is below the row's min of
            // 0 and ends here.
            if (option.kind == OptionKind::kMethod)
                return {Kind::kInvalidOptions, "unknown dithering method"};
            return {Kind::kInvalidOptions, std::string(option.subject) + " must be from " +
                                               showNumber(option.min, option.scale) + " to " +
                                               showNumber(option.max, option.scale)};
        }
    }
    if (option.kind == OptionKind::kGreys) {
        if (const LevelOrder order = levelOrder(values); !order.fault.empty()) {
            return {Kind::kInvalidOptions,
                    "the levels must be in order of light, " + order.rule + ": " + order.fault};
        }
    }
    // Both values are held in tenths, so the limit is scaled twice: 7200 * 10 * 10 = 720000. 300
    // dpi at 24 inches is 3000 * 240, exactly that, and passes; the default's 1500 * 120 = 180000
    // is well below.
    if (option.kind == OptionKind::kPair &&
        std::int64_t{values[0]} * values[1] > kMaxViewingProduct * option.scale * option.scale) {
        return {Kind::kInvalidOptions, std::string(option.subject) +
                                           ": dots per inch times inches must be at most " +
                                           std::to_string(kMaxViewingProduct)};
    }
    // A value at its default is accepted with any method: strength 100 passes with bayer, strength
    // 50 does not. All four slots are compared, so unused ones must be 0 as in the defaults.
    if (values != option.defaults && !takes(option, method)) {
        return {Kind::kInvalidOptions,
                std::string(ditherName(method)) + " takes no " + std::string(option.subject)};
    }
    return {};
}

std::string_view ditherName(DitherMethod method) {
    for (const DitherName& entry : kDitherNames)
        if (entry.method == method) return entry.name;
    return "unknown";
}

std::string_view methodName(Method method) {
    // The name is found by the method's number, so a number outside kRaw to kDelta2 is caught
    // before it is used as an index.
    return method >= kRaw && method <= kDelta2 ? kMethodNames[static_cast<std::size_t>(method)]
                                               : "unknown";
}

bool isDesigned(DitherMethod method) {
    // These are the three methods of kDesignedMethods; the two lists must agree.
    return method == DitherMethod::kOrdered || method == DitherMethod::kDiffuse ||
           method == DitherMethod::kNone;
}

bool diffusesError(DitherMethod method) {
    // The index is tested first because methodBit shifts by the method's number, which for an
    // unlisted value could be beyond the set's 32 bits.
    return methodIndex(method) >= 0 && (kDiffusingMethods & methodBit(method)) != 0;
}

}  // namespace bmp2zqi
