// SPDX-License-Identifier: MIT
// The front door: encode, decode and ditherPicture, each checking what it is
// given and giving an Error for what it refuses. The options live in
// codec_options.cpp, the pixels' way to levels in codec_pipeline.cpp.
#include "codec.h"

#include <cstring>
#include <new>

#include "codec_pipeline.h"
#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "format/zqi_writer.h"
#include "pixels/utils.h"

namespace bmp2zqi {
namespace {

Error check(const EncodeOptions& options) {
    for (const OptionInfo& option : kOptionTable) {
        if (Error error = checkOption(option, options.dither, option.get(options))) return error;
    }
    return {};
}

}  // namespace

Dithered ditherPicture(const Picture& picture, const EncodeOptions& options) {
    Dithered result;
    if (Error error = checkPicture(picture, kMaxOutputPixels)) {
        result.error = std::move(error);
        return result;
    }
    if (Error error = check(options)) {
        result.error = std::move(error);
        return result;
    }
    try {
        result.width = picture.width;
        result.height = picture.height;
        result.levels = levelsOf(picture, options);
        result.frame.resize(result.levels.size() / 4);
        packPixels(result.levels, result.frame, picture.width, picture.height);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

Encoded encode(const Picture& picture, const EncodeOptions& options) {
    Encoded result;
    if (Error error = checkPicture(picture)) {
        result.error = std::move(error);
        return result;
    }
    try {
        if (Error error = check(options)) {
            result.error = std::move(error);
            return result;
        }
        const std::vector<std::uint8_t> levels = levelsOf(picture, options);
        std::vector<std::uint8_t> frame(levels.size() / 4);
        packPixels(levels, frame, picture.width, picture.height);

        result.fill = mostCommonByte(frame);
        // This encode's own previous frame: the fake one, all fill bytes.
        PreviousFrame previous;
        setPreviousFrame(previous, std::vector<std::uint8_t>(frame.size(), result.fill));
        const Choice choice = chooseMethod(previous, frame);
        result.method = choice.method;
        result.payloadSize = choice.size;

        const Myzqiheader header =
            buildHeader(picture.width, picture.height, choice.method, result.fill, choice.size);
        result.file.resize(sizeof header + static_cast<std::size_t>(choice.size));
        std::memcpy(result.file.data(), &header, sizeof header);
        // A coder that disagrees with its estimate is a fault of the
        // library's own, reported as a value like any other.
        if (Error broken = codeFrame(previous, choice.method, frame,
                                     std::span(result.file).subspan(sizeof header))) {
            result = {};
            result.error = std::move(broken);
        }
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

Decoded decode(std::span<const std::uint8_t> file) {
    Decoded result;
    try {
        ZqiImage image;
        if (Error fault = readZqi(file, image)) {
            result.error = std::move(fault);
            return result;
        }
        result.width = image.width;
        result.height = image.height;
        result.method = static_cast<Method>(image.method);
        result.fill = image.fill;
        result.payloadSize = static_cast<std::int32_t>(file.size() - kHeaderBytes);
        result.levels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
        for (std::size_t i = 0; i < image.frame.size(); ++i) {
            for (std::size_t k = 0; k < 4; ++k) {
                const auto level = static_cast<std::uint8_t>(image.frame[i] >> (6 - 2 * k) & 3);
                result.levels[4 * i + k] = level;
                ++result.levelCounts[level];
            }
        }
        result.frame = std::move(image.frame);
    } catch (const std::bad_alloc&) {
        result = {};
        result.error = {Error::Kind::kOutOfMemory, "out of memory"};
    }
    return result;
}

}  // namespace bmp2zqi
