// SPDX-License-Identifier: MIT
// The scaling worker: decodes a picture with the browser's decoders (upright
// by its EXIF orientation, its colour profile honoured, as `zqi` does with
// libvips), keeps its pixels, and scales them in linear light on request.
// This thread does the heavy work so that the page keeps answering. The
// emscripten module above this file and the closing brace at the end make
// it one function (see scale-worker-begin.js).

  const ready = createScaleModule();
  let source = null; // { pointer, width, height }: the picture's RGBA in the module's memory

  class WorkerFailure extends Error {
    constructor(kind, message) {
      super(message);
      this.kind = kind;
    }
  }

  function allocate(module, size) {
    const pointer = module._malloc(size);
    if (!pointer) throw new WorkerFailure('memory', 'not enough memory');
    return pointer;
  }

  async function open(blob) {
    let bitmap;
    try {
      bitmap = await createImageBitmap(blob, {
        imageOrientation: 'from-image',
        colorSpaceConversion: 'default',
        premultiplyAlpha: 'none',
      });
    } catch {
      throw new WorkerFailure('unreadable', 'not a picture this browser can read');
    }
    const module = await ready;
    if (source) module._free(source.pointer);
    source = null;
    try {
      const { width, height } = bitmap;
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) throw new WorkerFailure('memory', `too large to draw (${width} x ${height})`);
      context.drawImage(bitmap, 0, 0);
      const pointer = allocate(module, width * height * 4);
      // In bands, so that the picture is never held twice over outside the module.
      const band = Math.max(1, Math.floor((1 << 24) / (width * 4)));
      for (let y = 0; y < height; y += band) {
        const rows = Math.min(band, height - y);
        module.HEAPU8.set(context.getImageData(0, y, width, rows).data, pointer + y * width * 4);
      }
      source = { pointer, width, height };
      return { width, height };
    } finally {
      bitmap.close();
    }
  }

  // `plan` says which part of the picture (crop) becomes how many pixels
  // (inner), placed where (at) in a picture of which size (out); what the
  // inner part does not cover stays transparent.
  async function scale({ crop, inner, out, at }) {
    const module = await ready;
    if (!source) throw new WorkerFailure('state', 'no picture is open');
    const size = inner.width * inner.height * 4;
    let pixels;
    if (crop.width === inner.width && crop.height === inner.height) {
      // The pixels as they are, so that a BMP's bytes reach the library unchanged.
      pixels = new Uint8ClampedArray(size);
      for (let row = 0; row < crop.height; ++row) {
        const from = source.pointer + ((crop.y + row) * source.width + crop.x) * 4;
        pixels.set(module.HEAPU8.subarray(from, from + crop.width * 4), row * crop.width * 4);
      }
    } else {
      const target = allocate(module, size);
      try {
        if (!module._scale_rgba(source.pointer, source.width, crop.x, crop.y, crop.width, crop.height,
          target, inner.width, inner.height)) {
          throw new WorkerFailure('memory', 'not enough memory to scale');
        }
        pixels = new Uint8ClampedArray(module.HEAPU8.slice(target, target + size).buffer);
      } finally {
        module._free(target);
      }
    }
    if (out.width === inner.width && out.height === inner.height) return pixels;
    const padded = new Uint8ClampedArray(out.width * out.height * 4);
    for (let row = 0; row < inner.height; ++row) {
      padded.set(pixels.subarray(row * inner.width * 4, (row + 1) * inner.width * 4),
        ((at.y + row) * out.width + at.x) * 4);
    }
    return padded;
  }

  self.onmessage = async ({ data }) => {
    try {
      if (data.type === 'open') {
        self.postMessage({ id: data.id, result: await open(data.blob) });
      } else {
        const pixels = await scale(data.plan);
        self.postMessage({ id: data.id, result: pixels }, [pixels.buffer]);
      }
    } catch (error) {
      self.postMessage({ id: data.id, error: { kind: error.kind || 'failure', message: String(error.message || error) } });
    }
  };
};
