// SPDX-License-Identifier: MIT
// Any byte string as a picture file for zqi: loading in every format the
// loader takes, fitting, laying alpha over grey and encoding. Whatever loads
// must encode, and the file written must decode to the fitted size.
#include <cstdio>
#include <cstdlib>

#include "codec.h"
#include "io/picture_io.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const bmp2zqi::Error failure = bmp2zqi::startPictureLibrary((*argv)[0]);
    if (failure) {
        std::fprintf(stderr, "cannot start the picture library: %s\n", failure.message.c_str());
        std::abort();
    }
    (void)argc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bmp2zqi::LoadOptions options;
    options.background = 128;
    options.scaling = bmp2zqi::Scaling::kFit;
    options.targetWidth = 40;
    options.targetHeight = 30;
    options.maxPixels = bmp2zqi::kMaxPixels;
    // Small claimed sizes keep each run short; the limit itself is what is tested here.
    options.maxSourcePixels = 1 << 20;
    const bmp2zqi::LoadedPicture picture = bmp2zqi::loadPicture({data, size}, options);
    if (picture.error) return 0;
    if (picture.width < 1 || picture.width > 40 || picture.height < 1 || picture.height > 30 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        std::fprintf(stderr, "loaded %d x %d with %zu bytes\n", picture.width, picture.height,
                     picture.rgb.size());
        std::abort();
    }
    const bmp2zqi::Encoded encoded =
        bmp2zqi::encode({picture.rgb, picture.width, picture.height, 0, bmp2zqi::PixelFormat::kRgb},
                        {.dither = bmp2zqi::DitherMethod::kDiffuse});
    const bmp2zqi::Decoded decoded = bmp2zqi::decode(encoded.file);
    if (encoded.error || decoded.error || decoded.width != picture.width ||
        decoded.height != picture.height) {
        std::fprintf(stderr, "encoded picture does not decode: %s%s\n",
                     encoded.error.message.c_str(), decoded.error.message.c_str());
        std::abort();
    }
    return 0;
}
