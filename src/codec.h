// SPDX-License-Identifier: MIT
// The library's front door for programs that embed the converter: a picture
// in memory becomes the bytes of a .zqi file, and a .zqi file becomes its
// packed frame and one level per pixel. Nothing here prints, opens a file or
// leaves state behind (the previous-frame store is used and reset inside).
//
// For the same pixels, the designed methods give exactly the bytes that the
// converter writes for its matching option.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/zqi_format.h"

namespace bmp2zqi {

// Bytes per pixel of each layout.
enum class PixelFormat : std::uint8_t { kGrey = 1, kRgb = 3, kRgba = 4 };

// A picture held by the caller: top row first, `stride` bytes from one row to
// the next (0 means rows follow each other without gaps).
struct Picture {
    std::span<const std::uint8_t> pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::size_t stride = 0;
    PixelFormat format = PixelFormat::kRgb;
};

// The designed methods (ordered, diffuse, none) work on the unweighted mean
// of red, green and blue, exactly as the converter does; the others work on
// luminance and take the options below.
enum class DitherMethod : std::uint8_t {
    kOrdered,
    kDiffuse,
    kNone,
    kFloydSteinberg,
    kAtkinson,
    kBayer,
    kBlueNoise,
    kOstromoukhov,
    kZhouFang,
    kJarvis,
    kStucki,
    kSierra,
    kSierraLite,
    kSearch,
    kToneDependent,
    kAdaptive,
};

struct DitherName {
    DitherMethod method;
    std::string_view name;
};
// The names users type for each method, in the order help texts list them.
inline constexpr DitherName kDitherNames[] = {
    {DitherMethod::kOrdered, "ordered"},
    {DitherMethod::kDiffuse, "diffuse"},
    {DitherMethod::kNone, "none"},
    {DitherMethod::kFloydSteinberg, "floyd-steinberg"},
    {DitherMethod::kAtkinson, "atkinson"},
    {DitherMethod::kBayer, "bayer"},
    {DitherMethod::kBlueNoise, "blue-noise"},
    {DitherMethod::kOstromoukhov, "ostromoukhov"},
    {DitherMethod::kZhouFang, "zhou-fang"},
    {DitherMethod::kJarvis, "jarvis"},
    {DitherMethod::kStucki, "stucki"},
    {DitherMethod::kSierra, "sierra"},
    {DitherMethod::kSierraLite, "sierra-lite"},
    {DitherMethod::kSearch, "search"},
    {DitherMethod::kToneDependent, "tone-dependent"},
    {DitherMethod::kAdaptive, "adaptive"},
};
std::string_view ditherName(DitherMethod method);
// Every method's name, as "ordered, diffuse, ...", for messages and help.
std::string ditherList();
// True for the methods that give the converter's bytes.
bool isDesigned(DitherMethod method);
// True for the methods that pass error on, and so take a strength.
bool diffusesError(DitherMethod method);

// The coding's name as the converter's size line gives it: "RAW", "RLE",
// "Delta 1" or "Delta 2".
std::string_view methodName(Method method);

// The defaults of EncodeOptions, which the table of options below shows.
// The trained diffusion scores above Floyd-Steinberg on every photo and
// reads dashboards' text at least as well (docs/METHODS.md); the designed
// methods are there by name for the converter's bytes.
inline constexpr DitherMethod kDefaultDither = DitherMethod::kToneDependent;
inline constexpr std::uint8_t kDefaultBackground = 255;
inline constexpr std::int32_t kDefaultStrength = 100;
// Tone options are whole numbers in the table; these say in what steps a
// user's decimal is held: gamma in hundredths (1.8 is 180), the unsharp
// mask's radius in tenths of a pixel, the S-curve's strength in tenths of
// the logistic slope.
inline constexpr std::int32_t kGammaScale = 100;
inline constexpr std::int32_t kSharpenScale = 10;
inline constexpr std::int32_t kContrastPerSlope = 10;
inline constexpr std::int32_t kDefaultGamma = kGammaScale;  // 1: no change
// The radius that --sharpen alone means: one pixel.
inline constexpr std::int32_t kBareSharpen = kSharpenScale;
// Where the eye is, which search aims at: the panel's dots per inch and the
// distance it is seen from in inches, both in tenths.
inline constexpr std::int32_t kViewingScale = 10;
inline constexpr std::array<std::int32_t, 2> kDefaultViewing = {150 * kViewingScale,
                                                                12 * kViewingScale};
// The eye's blur widens with dots per inch times inches; beyond 7200 (300
// dpi at 24 inches) its filter grows too large for search to be useful.
inline constexpr std::int64_t kMaxViewingProduct = 7200;

struct EncodeOptions {
    DitherMethod dither = kDefaultDither;
    std::uint8_t background = kDefaultBackground;  // grey that transparent pixels are laid over
    // For the methods that are not designed ones (the designed ones refuse
    // anything but these defaults):
    // the greys that the panel shows for levels 0 to 3, in order of light
    // (each darker than the one before, or each lighter on an inverted panel);
    std::array<std::uint8_t, 4> levels = kLevelGreys;
    // dither in linear light rather than in sRGB-encoded values: the
    // panel's greys then keep the picture's light (false gives the bytes of
    // the versions before it was the default);
    bool linear = true;
    // the percentage of each pixel's error passed on (error diffusion only).
    std::int32_t strength = kDefaultStrength;
    // The tone before dithering (pixels/tone.h, in this order): stretch the
    // 0.5 and 99.5 percentiles of luminance to black and white;
    bool normalize = false;
    // the gamma in 1/kGammaScale (v becomes v^(1/gamma));
    std::int32_t gamma = kDefaultGamma;
    // the S-curve around mid-grey, its slope in 1/kContrastPerSlope,
    // negative for the inverse curve;
    std::int32_t contrast = 0;
    // the unsharp mask's radius in 1/kSharpenScale pixels, 0 for none.
    std::int32_t sharpen = 0;
    // The panel's dots per inch and the distance it is seen from, in
    // 1/kViewingScale: what search lowers the eye's error for.
    std::array<std::int32_t, 2> viewing = kDefaultViewing;
};

// A set of methods, one bit for each.
using MethodSet = std::uint32_t;
constexpr MethodSet methodBit(DitherMethod method) {
    return MethodSet{1} << static_cast<unsigned>(method);
}
inline constexpr MethodSet kAllMethods = (MethodSet{1} << std::size(kDitherNames)) - 1;
inline constexpr MethodSet kDesignedMethods = methodBit(DitherMethod::kOrdered) |
                                              methodBit(DitherMethod::kDiffuse) |
                                              methodBit(DitherMethod::kNone);
inline constexpr MethodSet kDiffusingMethods =
    methodBit(DitherMethod::kFloydSteinberg) | methodBit(DitherMethod::kAtkinson) |
    methodBit(DitherMethod::kOstromoukhov) | methodBit(DitherMethod::kZhouFang) |
    methodBit(DitherMethod::kJarvis) | methodBit(DitherMethod::kStucki) |
    methodBit(DitherMethod::kSierra) | methodBit(DitherMethod::kSierraLite) |
    methodBit(DitherMethod::kToneDependent);
// The methods that always work in linear light, where search measures.
inline constexpr MethodSet kLinearOnlyMethods = methodBit(DitherMethod::kSearch);

// How an option's value is written.
enum class OptionKind : std::uint8_t {
    kMethod,  // a name from kDitherNames; the value is its index there
    kNumber,  // a whole number from min to max
    kSwitch,  // 1 when given, else 0
    kGreys,   // four greys from min to max in order of light, one for each level
    kPair,    // two numbers from min to max, "A,B", each also a key of its own (parts)
    kText,    // anything else, read by the program whose option it is
};

// An option's values: one, four for kGreys or two for kPair.
using OptionValues = std::array<std::int32_t, 4>;

// One option of EncodeOptions: what zqi's parsing and --help, encode()'s
// check and the page's controls are all made from.
struct OptionInfo {
    std::string_view name;  // zqi's --NAME, and the name the page's door takes
    char shortForm;         // zqi's -X, or 0 for none
    OptionKind kind;
    std::int32_t min;  // each value's range
    std::int32_t max;
    OptionValues defaults;      // EncodeOptions{}'s values
    MethodSet methods;          // the methods that take a value other than the default
    std::string_view unit;      // may follow a number, as in "25%"
    std::string_view argument;  // what --help calls the value
    std::string_view noun;      // what a value is, for "takes NOUN from MIN to MAX"
    std::string_view subject;   // what the option sets, for "ordered takes no SUBJECT"
    std::string_view takers;    // what the methods that take it have in common, if anything
    // --help's text: {default}, {min}, {max}, {methods} (the methods that take
    // it) and {choices} (every method) are filled in; a newline continues it.
    std::string_view help;
    std::string_view label;  // the page's caption; "grey of level" becomes "... of level 0"
    std::string_view each;   // for kGreys, the page's name of each value ("level" for level0)
    OptionValues (*get)(const EncodeOptions&);
    void (*set)(EncodeOptions&, const OptionValues&);
    // A kNumber's value is held in 1/scale: a user writes up to as many
    // decimals as scale has zeros ("1.8" is 180 for a scale of 100).
    std::int32_t scale = 1;
    // For a kNumber whose value may be left out, the value that the option
    // alone stands for; 0 when a value must be given.
    std::int32_t bare = 0;
    // For a kPair, each value's own name: a panel profile's key for it and
    // the page's control, as "dpi" and "distance" are for --viewing's.
    std::array<std::string_view, 2> parts{};
    std::size_t count() const {
        return kind == OptionKind::kGreys ? 4 : kind == OptionKind::kPair ? 2 : 1;
    }
};

// A switch's value, however it is written (a panel file, zqi serve's query):
// yes, 1, true or nothing for on, no, 0 or false for off; nothing else.
std::optional<bool> readYesNo(std::string_view text);
inline constexpr std::string_view kYesNo = "yes or no (1 or 0)";

// The options, in the order zqi's --help lists them.
extern const std::span<const OptionInfo> kOptionTable;
const OptionInfo* findOption(std::string_view name);
// The table's entries in its order, for a program that places them among
// its own options by identity rather than by a name it might misspell.
enum class OptionId : std::uint8_t {
    kDither,
    kStrength,
    kLinear,
    kBackground,
    kLevels,
    kNormalize,
    kGamma,
    kContrast,
    kSharpen,
    kViewing,
};
const OptionInfo& optionEntry(OptionId id);
// Whether `method` takes `option` at a value other than its default.
bool takes(const OptionInfo& option, DitherMethod method);
// `options` with every option that its method does not take at its default,
// as zqi and the page hand on what a user chose.
EncodeOptions takenOptions(EncodeOptions options);
// Why `values` are refused for `option` with `method`; no error when taken.
Error checkOption(const OptionInfo& option, DitherMethod method, const OptionValues& values);
// The index of `method` in kDitherNames, or -1.
std::int32_t methodIndex(DitherMethod method);
// Values as a user writes them: a method's name, "255,171,85,0", "100" or "1.8".
std::string showValues(const OptionInfo& option, const OptionValues& values);
// A number held in 1/scale as a user writes it: 180 in hundredths is "1.8".
std::string showNumber(std::int32_t value, std::int32_t scale);
// Reads values as a user writes them (a switch takes "", yes or no; an
// option whose value may be left out takes ""). Returns why `text` is
// refused (kInvalidOptions), naming the option as `called` ("--gamma" or
// "gamma"), or no error.
Error readValues(const OptionInfo& option, std::string_view text, OptionValues& values,
                 std::string_view called);

// A panel profile: what a user states once about their panel, as a text of
// `key = value` lines. The keys are the names of kOptionTable (levels,
// gamma, contrast, normalize, sharpen, dither, linear, strength,
// background, ...), each value written as on zqi's command line, a switch
// as yes or no; `#` starts a comment (but for a colour
// #RRGGBB), blank lines are skipped, and a key may
// be given once.
// The keys a profile may give beyond the table of options: the panel's size
// and how a picture meets it (fit, fill or pad, WxH), the output's format and the
// panel's inks (palette: a name or the #RRGGBB colours a user measured).
// Their values are the program's to read, as its own options are.
inline constexpr std::string_view kPanelDeviceKeys[] = {"fit", "fill", "pad", "format", "palette"};
// Why fit, fill and pad were given together, their names written after
// `prefix` ("--" on zqi's command line).
std::string oneScalingOnly(std::string_view prefix);
struct PanelSetting {
    std::string key;
    std::string value;
    std::size_t line = 0;  // for the program's message about a bad value
};
struct PanelProfile {
    EncodeOptions options;                 // the profile's values, defaults elsewhere
    std::vector<const OptionInfo*> given;  // the options the profile sets
    std::vector<PanelSetting> device;      // the device keys it gives, in its order
    std::vector<std::string> keys;         // every key it gives, as written ("dpi")
    Error error;                           // "line 3: ...": the first bad line
};
PanelProfile readPanel(std::string_view text);

struct Encoded {
    std::vector<std::uint8_t> file;  // header and payload, as written to disk
    Method method = kRaw;
    std::uint8_t fill = 0;
    std::int32_t payloadSize = 0;
    Error error;
};

Encoded encode(const Picture& picture, const EncodeOptions& options = {});

struct Decoded {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Method method = kRaw;
    std::uint8_t fill = 0;
    std::int32_t payloadSize = 0;
    std::vector<std::uint8_t> frame;            // the packed frame, (width x height) / 4 bytes
    std::vector<std::uint8_t> levels;           // one level index per pixel, top row first; the
                                                // pixels the frame cannot hold are level 0
    std::array<std::int64_t, 4> levelCounts{};  // over the pixels the frame holds
    Error error;
};

Decoded decode(std::span<const std::uint8_t> file);

// The outputs other than .zqi have no 16-bit payload length: they take
// pictures of up to 4096 x 4096 pixels (each side at most kMaxSide), and
// everything a .zqi takes.
inline constexpr std::int32_t kMaxOutputSide = 4096;
inline constexpr std::int64_t kMaxOutputPixels = std::int64_t{kMaxOutputSide} * kMaxOutputSide;

// A picture dithered to its four levels, without the .zqi coding.
struct Dithered {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> levels;  // one level index per pixel, top row first
    std::vector<std::uint8_t> frame;   // the packed frame, (width x height) / 4 bytes
    Error error;
};

// The levels and packed frame that encode() would code, for pictures of up
// to kMaxOutputPixels.
Dithered ditherPicture(const Picture& picture, const EncodeOptions& options = {});

// Why a .zqi file of 0 pixels (0 x 0, or a side of 0) becomes no picture:
// no common reader takes a PNG or BMP without pixels.
inline constexpr const char* kNoPixels = "the picture has no pixels";

// An uncompressed 24-bit BMP (14-byte file header, 40-byte info header,
// bottom-up rows padded to 4 bytes), each pixel at its level's grey. Pixels
// beyond the packed frame (the last (width x height) mod 4) are level 0.
std::vector<std::uint8_t> zqiToBmp(std::int32_t width, std::int32_t height,
                                   std::span<const std::uint8_t> frame);

// The picture's grey values as the designed methods see them: the unweighted
// mean of red, green and blue (after laying alpha over `background`), top
// row first, width x height bytes. The picture must be valid for encode.
std::vector<std::uint8_t> greyValues(const Picture& picture, std::uint8_t background = 255);

// The picture's red, green and blue, alpha laid over `background` as encode
// does, top row first, 3 x width x height bytes. The picture must be valid
// for ditherPicture.
std::vector<std::uint8_t> rgbValues(const Picture& picture, std::uint8_t background = 255);

// An uncompressed 24-bit BMP of the picture (alpha laid over `background`)
// that the converter reads back to the same grey values.
std::vector<std::uint8_t> bmp24(const Picture& picture, std::uint8_t background = 255);

}  // namespace bmp2zqi
