// SPDX-License-Identifier: MIT
// Pictures in the browser: decoding with the browser's own decoders, and
// scaling to the target size with pica. Everything here works on RGBA
// ImageData, the layout the library's WebAssembly door takes.
(function (root) {
  'use strict';

  class PictureError extends Error {}

  // The pixels exactly as stored: upright by the EXIF orientation, with no
  // colour management and no premultiplied alpha, so that a BMP's bytes reach
  // the library unchanged.
  async function decodePicture(blob) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, {
        imageOrientation: 'from-image',
        colorSpaceConversion: 'none',
        premultiplyAlpha: 'none',
      });
    } catch (cause) {
      throw new PictureError('not a picture this browser can read');
    }
    try {
      const canvas = document.createElement('canvas');
      canvas.width = bitmap.width;
      canvas.height = bitmap.height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      context.drawImage(bitmap, 0, 0);
      return context.getImageData(0, 0, bitmap.width, bitmap.height);
    } catch (cause) {
      throw new PictureError(`too large to read (${bitmap.width} x ${bitmap.height})`);
    } finally {
      bitmap.close();
    }
  }

  function crop(image, x, y, width, height) {
    if (x === 0 && y === 0 && width === image.width && height === image.height) return image;
    const out = new ImageData(width, height);
    for (let row = 0; row < height; ++row) {
      const from = ((y + row) * image.width + x) * 4;
      out.data.set(image.data.subarray(from, from + width * 4), row * width * 4);
    }
    return out;
  }

  let resizer = null;

  async function resize(image, width, height) {
    if (width === image.width && height === image.height) return image;
    // No workers: a page opened from disk may not start them.
    resizer = resizer || root.pica({ features: ['js', 'wasm'] });
    const data = await resizer.resizeBuffer({
      src: image.data,
      width: image.width,
      height: image.height,
      toWidth: width,
      toHeight: height,
    });
    return new ImageData(new Uint8ClampedArray(data.buffer, data.byteOffset, data.length), width, height);
  }

  // Scales `image` to `width` x `height`: "fit" keeps all of it and leaves
  // transparent bars (laid over the background grey when encoded), "fill"
  // covers the target and crops the middle.
  async function scalePicture(image, width, height, mode) {
    const scaleX = width / image.width;
    const scaleY = height / image.height;
    if (mode === 'fill') {
      const scale = Math.max(scaleX, scaleY);
      const cropWidth = Math.min(image.width, Math.max(1, Math.round(width / scale)));
      const cropHeight = Math.min(image.height, Math.max(1, Math.round(height / scale)));
      const x = Math.floor((image.width - cropWidth) / 2);
      const y = Math.floor((image.height - cropHeight) / 2);
      return resize(crop(image, x, y, cropWidth, cropHeight), width, height);
    }
    const scale = Math.min(scaleX, scaleY);
    const innerWidth = Math.min(width, Math.max(1, Math.round(image.width * scale)));
    const innerHeight = Math.min(height, Math.max(1, Math.round(image.height * scale)));
    const inner = await resize(image, innerWidth, innerHeight);
    if (innerWidth === width && innerHeight === height) return inner;
    const out = new ImageData(width, height);
    const left = Math.floor((width - innerWidth) / 2);
    const top = Math.floor((height - innerHeight) / 2);
    for (let row = 0; row < innerHeight; ++row) {
      const from = row * innerWidth * 4;
      out.data.set(inner.data.subarray(from, from + innerWidth * 4), ((top + row) * width + left) * 4);
    }
    return out;
  }

  root.zqiPicture = { decodePicture, scalePicture, PictureError };
})(globalThis);
