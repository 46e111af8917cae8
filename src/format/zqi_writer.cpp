// SPDX-License-Identifier: MIT
#include "format/zqi_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/zqi_writer_internal.h"

namespace bmp2zqi {
namespace {

void putBigEndian16(std::uint8_t* field, std::int32_t value) {
    field[0] = static_cast<std::uint8_t>(value >> 8);
    field[1] = static_cast<std::uint8_t>(value);
}

std::int32_t rawSize(const PreviousFrame& /*previous*/, std::span<const std::uint8_t> frame) {
    return static_cast<std::int32_t>(frame.size());
}

}  // namespace

const Coding& codingOf(Codings codings, Method method) {
    return codings[static_cast<std::size_t>(method)];
}

std::uint8_t mostCommonByte(std::span<const std::uint8_t> buffer) {
    // Eight tables, so that a run of one value does not queue every increment
    // behind the one before it. Their 16-bit counters keep all eight in 4 KB;
    // chunks of at most 8 x 65535 bytes keep them from overflowing.
    constexpr std::size_t kTables = 8;
    constexpr std::size_t kChunk = kTables * 65535;
    std::uint32_t totals[256] = {};
    std::uint16_t counts[kTables][256];
    for (std::size_t start = 0; start < buffer.size(); start += kChunk) {
        std::memset(counts, 0, sizeof counts);
        const std::uint8_t* byte = buffer.data() + start;
        const std::size_t length = std::min(kChunk, buffer.size() - start);
        std::size_t i = 0;
        for (; i + kTables <= length; i += kTables) {
            for (std::size_t t = 0; t < kTables; ++t) ++counts[t][byte[i + t]];
        }
        for (; i < length; ++i) ++counts[0][byte[i]];
        for (std::size_t t = 0; t < kTables; ++t)
            for (std::size_t value = 0; value < 256; ++value) totals[value] += counts[t][value];
    }
    std::uint8_t best = 0;
    std::uint32_t bestCount = 0;
    for (int value = 0; value < 256; ++value) {
        if (totals[value] > bestCount) {
            best = static_cast<std::uint8_t>(value);
            bestCount = totals[value];
        }
    }
    return best;
}

const Coding kCodings[4] = {
    {rawSize, codeRaw},
    {rleSize, codeRle},
    {delta1Size, codeDelta1},
    {delta2Size, codeDelta2},
};

Choice chooseAmong(Codings codings, const PreviousFrame& previous,
                   std::span<const std::uint8_t> frame) {
    std::int32_t sizes[4];
    if (codings.data() == kCodings) {
        // The designed run codings' estimates come from one pass over the
        // frame; each equals its separate estimate.
        const CodingSizes all = codingSizes(previous, frame);
        sizes[kRaw] = rawSize(previous, frame);
        sizes[kRle] = all.rle;
        sizes[kDelta1] = all.delta1;
        sizes[kDelta2] = all.delta2;
    } else {
        for (const Method method : {kRaw, kRle, kDelta1, kDelta2})
            sizes[method] = codingOf(codings, method).estimate(previous, frame);
    }
    Choice chosen{kRle, sizes[kRle]};
    for (const Method method : {kDelta1, kDelta2}) {
        if (sizes[method] < chosen.size) chosen = {method, sizes[method]};
    }
    if (sizes[kRaw] <= chosen.size) chosen = {kRaw, sizes[kRaw]};
    return chosen;
}

Choice chooseMethod(const PreviousFrame& previous, std::span<const std::uint8_t> frame) {
    return chooseAmong(kCodings, previous, frame);
}

Error codeWith(Codings codings, PreviousFrame& previous, Method method,
               std::span<const std::uint8_t> frame, std::span<std::uint8_t> out) {
    const std::int32_t written = codingOf(codings, method).coder(previous, frame, out);
    if (written < 0 || static_cast<std::size_t>(written) != out.size()) {
        return {Error::Kind::kBroken, "the coder of method " + std::to_string(method) + " wrote " +
                                          std::to_string(written) +
                                          " bytes where its estimate gave " +
                                          std::to_string(out.size())};
    }
    return {};
}

Error codeFrame(PreviousFrame& previous, Method method, std::span<const std::uint8_t> frame,
                std::span<std::uint8_t> out) {
    return codeWith(kCodings, previous, method, frame, out);
}

Myzqiheader buildHeader(std::int32_t width, std::int32_t height, Method method, std::uint8_t fill,
                        std::int32_t size) {
    Myzqiheader header = {};
    std::memcpy(header.magic, kMagicTag.data(), kMagicTag.size());
    putBigEndian16(header.width, width);
    putBigEndian16(header.height, height);
    std::memcpy(header.dataTag, kDataTag.data(), kDataTag.size());
    putBigEndian16(header.method, method);
    header.fill = fill;
    putBigEndian16(header.size, size);
    return header;
}

std::vector<std::uint8_t> zqiFile(const Myzqiheader& header,
                                  std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes(sizeof header + payload.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), bytes.data() + sizeof header);
    return bytes;
}

std::vector<std::uint8_t> zqiFileIn(Method method, std::span<const std::uint8_t> frame,
                                    std::int32_t width, std::int32_t height) {
    const std::uint8_t fill = mostCommonByte(frame);
    PreviousFrame previous;
    setPreviousFrame(previous, std::vector<std::uint8_t>(frame.size(), fill));
    const std::int32_t size = codingOf(kCodings, method).estimate(previous, frame);
    const Myzqiheader header = buildHeader(width, height, method, fill, size);
    std::vector<std::uint8_t> file(sizeof header + static_cast<std::size_t>(size));
    std::memcpy(file.data(), &header, sizeof header);
    if (codeFrame(previous, method, frame, std::span(file).subspan(sizeof header))) return {};
    return file;
}

}  // namespace bmp2zqi
