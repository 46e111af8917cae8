// SPDX-License-Identifier: MIT
#include "zqi_cases.h"

#include <algorithm>
#include <random>

#include "format/zq1.h"

namespace bmp2zqi::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Random {
    std::mt19937 engine;
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : engine() % n; }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine()); }
};

void put16(Bytes& file, std::size_t at, std::uint32_t value) {
    file[at] = static_cast<std::uint8_t>(value >> 8);
    file[at + 1] = static_cast<std::uint8_t>(value);
}

Bytes header(std::uint32_t width, std::uint32_t height, std::uint32_t method, std::uint8_t fill,
             std::uint32_t size) {
    Bytes file = {'z', 'q', 'i', 'm', 0, 0, 0, 0, 'z', 'q', 'd', '1', 0, 0, fill, 0, 0, 0, 0, 0};
    put16(file, 4, width);
    put16(file, 6, height);
    put16(file, 12, method);
    put16(file, 18, size);
    return file;
}

// Picture sizes, mostly small so that random payloads sometimes cover them.
void pickSize(Random& random, std::uint32_t& width, std::uint32_t& height) {
    switch (random.below(8)) {
        case 0:
            width = 320, height = 240;
            break;
        case 1:
            width = random.below(5), height = random.below(5);
            break;
        default:
            width = 1 + random.below(40), height = 1 + random.below(12);
    }
}

// Runs of a few values, so that every coding has long and short runs and
// bytes equal to the fill.
Bytes frameBytes(Random& random, std::size_t size, std::uint8_t fill) {
    const std::uint8_t palette[] = {fill, random.byte(), random.byte(), fill};
    Bytes frame;
    while (frame.size() < size) {
        const std::uint8_t value = palette[random.below(4)];
        const std::size_t run = random.chance(10) ? random.below(300) : 1 + random.below(4);
        for (std::size_t i = 0; i < run && frame.size() < size; ++i) {
            frame.push_back(random.chance(5) ? random.byte() : value);
        }
    }
    return frame;
}

Bytes codedFile(Random& random) {
    std::uint32_t width, height;
    pickSize(random, width, height);
    const std::uint8_t fill = random.chance(50) ? 0x55 : random.byte();
    const Bytes frame = frameBytes(random, width * height / 4, fill);
    const auto method = static_cast<std::int32_t>(random.below(4));
    PreviousFrame previous;
    setPreviousFrame(previous, Bytes(frame.size(), fill));
    std::int32_t size = static_cast<std::int32_t>(frame.size());
    if (method == kRle) size = rleSize(previous, frame);
    if (method == kDelta1) size = delta1Size(previous, frame);
    if (method == kDelta2) size = delta2Size(previous, frame);
    Bytes payload(static_cast<std::size_t>(size));
    if (method == kRaw) codeRaw(previous, frame, payload);
    if (method == kRle) codeRle(previous, frame, payload);
    if (method == kDelta1) codeDelta1(previous, frame, payload);
    if (method == kDelta2) codeDelta2(previous, frame, payload);
    Bytes file = header(width, height, static_cast<std::uint32_t>(method), fill,
                        static_cast<std::uint32_t>(size));
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// Count bytes of every kind, valid or not, with lengths near what is left.
Bytes nearlyValidPayload(Random& random, std::size_t frameSize) {
    Bytes payload;
    std::size_t left = frameSize;
    while (left > 0 && payload.size() < 600) {
        if (random.chance(3)) {
            payload.push_back(random.byte());
            continue;
        }
        const auto length = static_cast<std::uint8_t>(
            1 + random.below(static_cast<std::uint32_t>(left < 127 ? left + 1 : 127)));
        if (random.chance(50)) {
            payload.push_back(static_cast<std::uint8_t>(256 - length));
        } else {
            payload.push_back(length);
            const std::size_t extra = random.chance(50) ? 1 : length;
            for (std::size_t i = 0; i < extra; ++i) payload.push_back(random.byte());
        }
        left -= std::min<std::size_t>(left, length);
    }
    return payload;
}

}  // namespace

Bytes generatedZqi(std::uint32_t index) {
    Random random{std::mt19937(index)};
    Bytes file;
    switch (index % 8) {
        case 0:
            return codedFile(random);
        case 1: {  // bytes changed, mostly in the payload
            file = codedFile(random);
            for (std::uint32_t n = 1 + random.below(3); n > 0; --n) {
                const std::size_t at = random.chance(20)
                                           ? random.below(20)
                                           : random.below(static_cast<std::uint32_t>(file.size()));
                file[at] =
                    random.chance(50) ? random.byte() : static_cast<std::uint8_t>(file[at] ^ 0x80);
            }
            return file;
        }
        case 2:  // cut short
            file = codedFile(random);
            file.resize(random.below(static_cast<std::uint32_t>(file.size())));
            return file;
        case 3: {  // bytes added, with the size field following them or not
            file = codedFile(random);
            const std::uint32_t added = 1 + random.below(4);
            for (std::uint32_t i = 0; i < added; ++i) file.push_back(random.byte());
            if (random.chance(70)) put16(file, 18, static_cast<std::uint32_t>(file.size() - 20));
            return file;
        }
        case 4:
        case 5: {  // a good header over a random or nearly valid payload
            std::uint32_t width, height;
            pickSize(random, width, height);
            const std::uint32_t method = random.below(4);
            Bytes payload;
            if (index % 8 == 4) {
                payload.resize(random.below(20));
                for (auto& b : payload) b = random.byte();
            } else {
                payload = nearlyValidPayload(random, width * height / 4);
            }
            file = header(width, height, method, random.byte(),
                          static_cast<std::uint32_t>(payload.size()));
            file.insert(file.end(), payload.begin(), payload.end());
            return file;
        }
        case 6: {  // header fields at and around their limits
            static const std::uint32_t kSides[] = {0,   1,   2,   3,     4,           240,
                                                   241, 320, 321, 65535, 76800 / 256, 256};
            static const std::uint32_t kMethods[] = {0, 1, 2, 3, 4, 0xFFFF, 0x0100, 0x8001};
            const std::uint32_t width = kSides[random.below(12)];
            const std::uint32_t height = kSides[random.below(12)];
            Bytes payload(random.below(8));
            for (auto& b : payload) b = random.byte();
            std::uint32_t size = static_cast<std::uint32_t>(payload.size());
            if (random.chance(20)) size = random.below(65536);
            file = header(width, height, kMethods[random.below(8)], random.byte(), size);
            if (random.chance(10)) file[random.below(12)] ^= 0x20;
            file.insert(file.end(), payload.begin(), payload.end());
            return file;
        }
        default: {  // random bytes, sometimes after a good tag
            file.resize(random.below(40));
            for (auto& b : file) b = random.byte();
            if (random.chance(50) && file.size() >= 4) std::copy_n("zqim", 4, file.begin());
            return file;
        }
    }
}

std::uint32_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

}  // namespace bmp2zqi::testing
