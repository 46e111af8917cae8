// SPDX-License-Identifier: MIT
// The scaling worker's WebAssembly: stb_image_resize scales RGBA pictures in
// linear light, as `zqi encode --fit` does, so that a scaled photo keeps the
// tone the command gives it (averaging sRGB values darkens fine detail).
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb_image_resize.h>

extern "C" {

// Scales the `width` x `height` part at (`x`, `y`) of a picture `stride`
// pixels wide into `outWidth` x `outHeight`. Alpha is straight (not
// premultiplied); colours are weighted by it, so that transparent pixels do
// not bleed into their neighbours. Returns 1, or 0 when out of memory.
EMSCRIPTEN_KEEPALIVE std::int32_t scale_rgba(const std::uint8_t* pixels, std::int32_t stride,
                                             std::int32_t x, std::int32_t y, std::int32_t width,
                                             std::int32_t height, std::uint8_t* out,
                                             std::int32_t outWidth, std::int32_t outHeight) {
    const std::uint8_t* first =
        pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                  static_cast<std::size_t>(x)) *
                     4;
    return stbir_resize_uint8_srgb(first, width, height, stride * 4, out, outWidth, outHeight, 0, 4,
                                   3, 0);
}

}  // extern "C"
