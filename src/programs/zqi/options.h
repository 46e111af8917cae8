// SPDX-License-Identifier: MIT
// zqi's command line: the options each command takes, made from the front
// door's table of options and zqi's own, and the --help text made from them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec.h"
#include "codec_colour.h"
#include "format/outputs.h"
#include "io/picture_io.h"

namespace bmp2zqi {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;
// The most shares --shard divides the files into.
inline constexpr std::int64_t kMaxShards = 1'000'000'000;

enum class Command : std::uint8_t { kEncode, kDecode, kInfo, kShow, kChart, kServe };
enum class ColorChoice : std::uint8_t { kAuto, kAlways, kNever };

// zqi serve's own settings (docs/SERVE.md).
struct ServeOptions {
    std::string bind = "127.0.0.1";         // --bind ADDR
    std::int32_t port = 8080;               // --port N
    std::string root = ".";                 // --root DIR
    std::string token;                      // --token FILE (the file's name)
    std::int32_t jobs = 0;                  // --jobs N (0: the number of cores)
    std::int32_t queue = 64;                // --queue N: conversions waiting for a worker
    std::int32_t cacheMb = 64;              // --cache-mb N
    std::string cacheControl = "no-cache";  // --cache-control VALUE
    std::int32_t maxUploadMb = 32;          // --max-upload N (megabytes)
    std::int32_t timeout = 30;              // --timeout SECONDS, for one conversion
    std::int32_t maxConnections = 2048;     // --max-connections N
    std::int32_t maxPerAddress = 256;       // --max-per-address N
    std::string logFormat = "text";         // --log-format text|json
};

struct Flag;

struct Options {
    Command command = Command::kEncode;
    EncodeOptions encode;  // the front door's options (kOptionTable)
    // Those of the table given on the command line, which the profile's
    // values do not override.
    std::vector<const OptionInfo*> given;
    std::string panel;  // --panel FILE
    // The panel's dots per inch were stated (a profile's dpi or viewing
    // key; --viewing is in `given`): zqi's PNGs say them.
    bool dpiGiven = false;
    // --levels-from F1,F2 (chart): the fractions of white of the picks for
    // levels 1 and 2.
    bool levelsFrom = false;
    std::array<double, 2> picks{};
    // Those given of the options that some methods refuse.
    std::vector<const Flag*> toneOptions;
    std::int64_t maxSourcePixels = kDefaultMaxSourcePixels;  // --max-megapixels N
    Scaling scaling = Scaling::kNone;                        // --fit, --fill or --pad WxH
    std::int32_t targetWidth = 0;
    std::int32_t targetHeight = 0;
    OutputFormat format = OutputFormat::kZqi;  // --format NAME, or guessed from -o
    bool formatGiven = false;
    std::string name;             // --name NAME (the formats that take a C name)
    std::string palette;          // --palette NAME|#RRGGBB,... (checked when given)
    std::int32_t jobs = 0;        // -j, --jobs N (0: one per processor)
    std::int64_t shardIndex = 0;  // --shard K/N: the K-th of N shares of the files
    std::int64_t shardCount = 1;
    bool shardAuto = false;           // --shard auto[/N]: K (and N) from the engine's variables
    std::int64_t shardAutoCount = 0;  // N of auto/N, 0: the engine's
    bool update = false;              // -u, --update
    std::string results;              // --results FILE ('-': standard output)
    std::string filesFrom;            // --files-from FILE ('-': standard input)
    bool nulSeparated = false;        // -0, --null (--files-from)
    std::string output;               // -o, --output FILE
    std::string directory;            // -d, --directory DIR
    bool force = false;               // -f, --force
    bool quiet = false;               // -q, --quiet
    bool bmp = false;                 // --bmp (decode)
    bool json = false;                // --json (info)
    bool ascii = false;               // --ascii (show)
    ColorChoice color = ColorChoice::kAuto;  // --color WHEN (show)
    bool help = false;                       // -h, --help
    bool version = false;                    // -V, --version
    ServeOptions serve;
    std::vector<std::string> files;
};

// Which commands take an option, one bit each.
inline constexpr unsigned kEncodes = 1;
inline constexpr unsigned kDecodes = 2;
inline constexpr unsigned kInfos = 4;
inline constexpr unsigned kShows = 8;
inline constexpr unsigned kCharts = 16;
inline constexpr unsigned kServes = 32;
inline constexpr unsigned kAllCommands = 63;

// One of zqi's options, declared once: an entry of the front door's table or
// one of zqi's own (name, range and help in its OptionInfo), the commands
// that take it, whether a request to zqi serve may set it, and where its
// value is kept. A default of zqi's own is its field's in Options{}.
struct Flag {
    const OptionInfo* info;
    unsigned commands;
    // Keeps `value`, or gives why it is refused.
    Error (*apply)(const Flag& flag, const std::string& value, Options& options);
    // Whether a request to zqi serve may set it by a query parameter of its
    // name; the others are the server's own (a file of its, its limits).
    bool byRequest = false;
    // The front door's entry that it sets (--no-linear sets linear's).
    const OptionInfo* entry = nullptr;
    // Where a switch, a text or a whole number of zqi's own is kept.
    bool* (*on)(Options&) = nullptr;
    std::string* (*text)(Options&) = nullptr;
    std::int32_t* (*number)(Options&) = nullptr;
};
// In the order --help lists them.
std::span<const Flag> zqiFlags();
// The default --help shows for `flag`: its field's in Options{}, or its entry's.
std::string defaultText(const Flag& flag);
// Whether `flag` is --fit, --fill or --pad.
bool setsScaling(const Flag& flag);

std::string helpText();

// Reads the command line (two words at least) into `options`: a usage
// error, or none. Help or the version is printed on `out`, with
// options.help or options.version set.
Error parseOptions(std::span<const std::string> args, Options& options, std::FILE* out);

// The dots per inch that zqi's PNGs state (pHYs): the panel's, when the
// command line or the profile gives them; 0 (no pHYs) when neither does.
double pngDpi(const Options& options);

// Why the options cannot be used together, or none: what parseOptions
// checks once every option is read (serve checks each request's with it).
Error refusedOptions(const Options& options);

// The palette whose inks the run places, or none for the grey path (no
// --palette, or grey4, whose inks are the levels).
std::optional<Palette> inkPalette(const Options& options);
// Whether the run's output holds a .zqi, and so its pixel limit: a format
// that holds one, unless it holds a colour palette's frame instead.
bool makesZqi(const Options& options);

// The files of the run: those named, then those of --files-from, less
// those of other shares; an error when the list cannot be read.
Error chooseFiles(Options& options, std::FILE* in);

// Whether `name` falls in share `index` of `count` (--shard): by a hash of
// the name's bytes, so that a file's share depends on nothing else.
bool inShard(std::string_view name, std::int64_t index, std::int64_t count);

// A whole decimal number and nothing else.
bool parseNumber(std::string_view text, std::int64_t& value);
bool endsWithZqi(const std::string& name);

// "4096 x 4096": the largest picture of the formats that hold no .zqi.
std::string outputSides();

}  // namespace bmp2zqi
