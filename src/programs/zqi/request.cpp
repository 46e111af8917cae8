// SPDX-License-Identifier: MIT
#include "programs/zqi/request.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "codec.h"
#include "io/console_text.h"

namespace bmp2zqi {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Paths and values are short: anything longer is no honest request.
constexpr std::size_t kMaxPath = 1024;
constexpr std::size_t kMaxParameters = 32;

// A switch of the front door's table turned off by "0", "no" or "false".
void switchOff(const Flag& flag, Options& options) {
    const OptionInfo& info = *flag.info;
    std::erase(options.toneOptions, &flag);
    if (info.defaults[0] == 0) {
        info.set(options.encode, info.defaults);
        return;
    }
    // A switch on by default (linear) is turned off as --no-NAME does.
    for (const Flag& each : zqiFlags())
        if (each.entry == &info && &each != &flag) each.apply(each, "", options);
}

Error badRequest(std::string message) {
    return {Error::Kind::kUsage, std::move(message)};
}

Error notFound(std::string message) {
    return {Error::Kind::kNotFound, std::move(message)};
}

}  // namespace

bool percentDecode(std::string_view text, bool plusIsSpace, std::string& decoded) {
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            c = ' ';
        }
        if (c == '\0') return false;
        decoded += c;
    }
    return true;
}

Result<AskedPath> readPath(std::string_view raw) {
    AskedPath asked;
    if (raw.size() > kMaxPath)
        return badRequest("the path is longer than " + std::to_string(kMaxPath));
    std::string path;
    if (raw.empty() || raw[0] != '/' || !percentDecode(raw, false, path))
        return badRequest("the path is not a path (a bad escape, a NUL, or no leading /)");
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
            return badRequest("the path holds a control character or a backslash");
    }
    path.erase(0, 1);
    if (path.empty()) return notFound("no picture named (folders are not listed)");
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (part == "..") return badRequest("the path leaves the root ('..')");
        if (part.empty() || part == ".")
            return badRequest("the path has an empty part or '.' (an absolute path, or //)");
        if (part[0] == '.') return notFound("not found");
        if (slash == path.size()) break;
        start = slash + 1;
    }
    const std::size_t dot = path.rfind('.');
    const std::size_t lastSlash = path.rfind('/');
    if (dot == std::string::npos || (lastSlash != std::string::npos && dot < lastSlash))
        return notFound("no extension names the format (such as .zqi or .png)");
    asked.stem = path.substr(0, dot);
    asked.extension = lower(std::string_view(path).substr(dot));
    return asked;
}

std::span<const std::string_view> sourceExtensions() {
    static constexpr std::string_view kExtensions[] = {
        ".png",  ".jpg",  ".jpeg", ".webp", ".gif",  ".tif",  ".tiff", ".bmp",
        ".pnm",  ".ppm",  ".pgm",  ".pbm",  ".heic", ".heif", ".PNG",  ".JPG",
        ".JPEG", ".WEBP", ".GIF",  ".TIF",  ".TIFF", ".BMP",  ".HEIC", ".HEIF"};
    return kExtensions;
}

bool formatOfExtension(std::string_view extension, Options& options) {
    const OutputFormatInfo* format = bmp2zqi::formatOfExtension(extension);
    if (format == nullptr) return false;
    options.format = format->format;
    return true;
}

std::string_view extensionOf(const Options& options) {
    return formatInfo(options.format).extension;
}

QueryPairs splitQuery(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        const std::size_t amp = std::min(query.find('&'), query.size());
        const std::string_view part = query.substr(0, amp);
        const std::size_t equals = std::min(part.find('='), part.size());
        if (!part.empty())
            pairs.emplace_back(std::string(part.substr(0, equals)),
                               std::string(part.substr(std::min(equals + 1, part.size()))));
        query.remove_prefix(std::min(amp + 1, query.size()));
    }
    return pairs;
}

Error applyQuery(const QueryPairs& query, Options& options, std::vector<std::string>* ignored) {
    if (query.size() > kMaxParameters)
        return badRequest("more than " + std::to_string(kMaxParameters) + " parameters");
    const Flag* scaledBy = nullptr;  // fit, fill or pad, once one is given
    for (const auto& [rawName, rawValue] : query) {
        std::string name;
        std::string value;
        if (!percentDecode(rawName, true, name) || !percentDecode(rawValue, true, value))
            return badRequest("a parameter has a bad escape or a NUL");
        const Flag* flag = nullptr;
        bool known = false;
        for (const Flag& each : zqiFlags()) {
            if (each.info->name != name) continue;
            known = true;
            if (each.byRequest) flag = &each;
        }
        // A cache-buster or a parameter that firmware adds means nothing to
        // the output: it is left out of it, and told. An option of zqi's
        // that only the server sets is refused.
        if (!known) {
            if (ignored != nullptr) ignored->push_back(printableName(name));
            continue;
        }
        if (flag == nullptr)
            return badRequest("parameter '" + printableName(name) +
                              "' is the server's own setting");
        const OptionInfo& info = *flag->info;
        if (info.kind == OptionKind::kSwitch) {
            const std::optional<bool> on = readYesNo(value);
            if (!on) {
                return badRequest(name + " takes " + std::string(kYesNo) + ", not '" +
                                  printableName(value) + "'");
            }
            if (!*on) {
                switchOff(*flag, options);
                continue;
            }
            value.clear();
        }
        if (setsScaling(*flag)) {
            // One of them replaces the server's own; two different ones in a
            // query clash (the same one again is the last that counts).
            if (scaledBy != nullptr && scaledBy != flag) return badRequest(oneScalingOnly(""));
            scaledBy = flag;
            options.scaling = Scaling::kNone;
        }
        if (const Error refused = flag->apply(*flag, value, options))
            return badRequest(printableName(refused.message));
    }
    options.command = Command::kEncode;
    options.files = {"-"};
    if (const Error refused = refusedOptions(options))
        return badRequest(printableName(refused.message));
    // The search's time and memory grow with the picture (about 3 s and
    // 100 MB a megapixel): a client may not ask a worker for more.
    if (options.encode.dither == DitherMethod::kSearch &&
        (options.scaling == Scaling::kNone ||
         std::int64_t{options.targetWidth} * options.targetHeight > kMaxSearchPixels)) {
        return badRequest("search takes fit, fill or pad of at most " +
                          std::to_string(kMaxSearchPixels) + " pixels here");
    }
    return {};
}

std::string optionKey(const Options& options) {
    std::string key;
    for (const OptionInfo& info : kOptionTable)
        key += std::string(info.name) + "=" + showValues(info, info.get(options.encode)) + ";";
    key += "scaling=" + std::to_string(static_cast<int>(options.scaling)) + ":" +
           std::to_string(options.targetWidth) + "x" + std::to_string(options.targetHeight) + ";";
    key += "format=" + std::string(formatInfo(options.format).name) + ";name=" + options.name +
           ";max=" + std::to_string(options.maxSourcePixels) + ";palette=" + options.palette;
    return key;
}

std::string_view contentType(const Options& options) {
    return formatInfo(options.format).mime;
}

}  // namespace bmp2zqi
