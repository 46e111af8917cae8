// Any byte string as the converter's input file, through the whole in-memory
// pipeline in every dithering mode; every file it would write must read back
// to the frame it coded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bmp2zqi.h"
#include "zq1.h"

namespace {

void checkReadsBack(const bmp2zqi::Bitmap& bitmap, const bmp2zqi::Conversion& conversion) {
    const bmp2zqi::Selection& chosen = conversion.selection;
    const bmp2zqi::Myzqiheader header = bmp2zqi::buildHeader(
        bitmap.width, bitmap.height, chosen.method, conversion.fill, chosen.size);
    std::vector<std::uint8_t> file(sizeof header);
    std::memcpy(file.data(), &header, sizeof header);
    file.insert(file.end(), chosen.payload.begin(), chosen.payload.end());

    bmp2zqi::ZqiImage image;
    std::string error;
    if (!bmp2zqi::readZqi(file, image, error)) {
        std::fprintf(stderr, "written file does not read back: %s\n", error.c_str());
        std::abort();
    }
    // The chosen coder leaves the frame it coded as the previous frame.
    const auto frame = bmp2zqi::getPreviousFrame();
    if (image.frame.size() != frame.size() ||
        !std::equal(frame.begin(), frame.end(), image.frame.begin())) {
        std::fprintf(stderr, "decoded frame differs from the coded one\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> copy(data, data + size);
    copy.push_back(0);  // so that even an empty input has a buffer; the stream ends before it
    std::FILE* in = fmemopen(copy.data(), size, "rb");
    static std::FILE* console = std::fopen("/dev/null", "w");
    if (!in || !console) std::abort();
    try {
        const bmp2zqi::Bitmap bitmap = bmp2zqi::readBitmap(in, "fuzz.bmp", console);
        if (!bitmap.refused) {
            for (const auto mode : {bmp2zqi::kOrdered, bmp2zqi::kDiffuse, bmp2zqi::kNoDither}) {
                checkReadsBack(bitmap, bmp2zqi::convertPicture(bitmap.pixels, bitmap.width,
                                                               bitmap.height, mode, console));
            }
        }
    } catch (const std::runtime_error&) {
        // Reported failures are handled endings, not crashes.
    }
    std::fclose(in);
    return 0;
}
