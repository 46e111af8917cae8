// SPDX-License-Identifier: MIT
// Any byte string as a picture file for zqi: loading in every format the
// loader takes (small plain PNGs by libpng alone too, as zqi does), fitting,
// laying alpha over grey and encoding. Whatever loads must encode, the file
// written must decode to the fitted size, and what libpng alone reads must be
// what libvips reads.
#include <cstdio>
#include <cstdlib>

#include "codec.h"
#include "io/picture_io.h"
#include "io/small_png.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const bmp2zqi::Error failure = bmp2zqi::startPictureLibrary((*argv)[0]);
    if (failure) {
        std::fprintf(stderr, "cannot start the picture library: %s\n", failure.message.c_str());
        std::abort();
    }
    (void)argc;
    return 0;
}

namespace {

// A loaded picture is within the fitted size, its pixels all there, and it
// encodes to a file that decodes to that size.
void check(const bmp2zqi::LoadedPicture& picture, const char* reader) {
    if (picture.width < 1 || picture.width > 40 || picture.height < 1 || picture.height > 30 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        std::fprintf(stderr, "%s loaded %d x %d with %zu bytes\n", reader, picture.width,
                     picture.height, picture.rgb.size());
        std::abort();
    }
    const bmp2zqi::Encoded encoded =
        bmp2zqi::encode({picture.rgb, picture.width, picture.height, 0, bmp2zqi::PixelFormat::kRgb},
                        {.dither = bmp2zqi::DitherMethod::kDiffuse});
    const bmp2zqi::Decoded decoded = bmp2zqi::decode(encoded.file);
    if (encoded.error || decoded.error || decoded.width != picture.width ||
        decoded.height != picture.height) {
        std::fprintf(stderr, "%s: encoded picture does not decode: %s%s\n", reader,
                     encoded.error.message.c_str(), decoded.error.message.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bmp2zqi::LoadOptions options;
    options.background = 128;
    options.scaling = bmp2zqi::Scaling::kFit;
    options.targetWidth = 40;
    options.targetHeight = 30;
    options.maxPixels = bmp2zqi::kMaxPixels;
    // Small claimed sizes keep each run short; the limit itself is what is tested here.
    options.maxSourcePixels = 1 << 20;
    const auto small = bmp2zqi::readSmallPng({data, size}, options);
    if (small) check(*small, "libpng");
    const bmp2zqi::LoadedPicture picture = bmp2zqi::loadPicture({data, size}, options);
    if (!picture.error) check(picture, "libvips");
    // zqi reads such a file with libpng alone: it must be libvips's picture.
    if (small && !picture.error &&
        (small->width != picture.width || small->height != picture.height ||
         small->rgb != picture.rgb)) {
        std::fprintf(stderr, "libpng read %d x %d, libvips %d x %d, or other pixels\n",
                     small->width, small->height, picture.width, picture.height);
        std::abort();
    }
    return 0;
}
