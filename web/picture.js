// SPDX-License-Identifier: MIT
// Pictures in the page: the size read from the file's header before anything
// is decoded, the target sizes of fit, pad and fill (fit as `zqi encode
// --fit` has it), and the scaling worker that decodes and scales away from
// the page's thread. Pictures come back as RGBA ImageData, the layout the
// library's WebAssembly door takes.
(function (root) {
  'use strict';

  class PictureError extends Error {}

  // Larger pictures take seconds and gigabytes in a browser; the limit is
  // stated in the refusal, so that nobody takes it for a broken file.
  const MAX_SOURCE_PIXELS = 50000000;
  // Canvases take no longer side.
  const MAX_SOURCE_SIDE = 32767;
  const FORMATS = { png: 'PNG', jpg: 'JPEG', gif: 'GIF', webp: 'WebP', bmp: 'BMP' };

  // { format, width, height } as the header states them, or null for a file
  // in none of the formats the page opens.
  function headerSize(bytes) {
    try {
      const { type, width, height } = root.zqiImageSize.imageSize(bytes);
      if (!(type in FORMATS) || !(width > 0) || !(height > 0)) return null;
      return { format: FORMATS[type], width, height };
    } catch {
      return null;
    }
  }

  // Why a picture of this size is refused, or '' when it is not.
  function sizeRefusal({ format, width, height }) {
    if (width * height <= MAX_SOURCE_PIXELS && width <= MAX_SOURCE_SIDE && height <= MAX_SOURCE_SIDE) return '';
    return `the ${format} is ${width} x ${height} pixels, and this page opens pictures of at most ` +
      `${MAX_SOURCE_PIXELS.toLocaleString('en')} pixels and ${MAX_SOURCE_SIDE} pixels a side; ` +
      'make it smaller first';
  }

  // The size `zqi encode --fit` gives: shrunk to lie inside the target with
  // its aspect kept, never enlarged.
  function fitSize(width, height, targetWidth, targetHeight) {
    const shrink = Math.max(width / targetWidth, height / targetHeight, 1);
    return {
      width: Math.max(1, Math.min(targetWidth, Math.round(width / shrink))),
      height: Math.max(1, Math.min(targetHeight, Math.round(height / shrink))),
    };
  }

  // What the worker does for each mode: "fit" shrinks to fit inside the
  // target; "pad" fits and centres that on the target, the bars transparent
  // (laid over the background grey when encoded); "fill" scales to cover the
  // target and crops the middle.
  function scalePlan(width, height, targetWidth, targetHeight, mode) {
    const whole = { x: 0, y: 0, width, height };
    if (mode === 'fill') {
      const scale = Math.max(targetWidth / width, targetHeight / height);
      const cropWidth = Math.min(width, Math.max(1, Math.round(targetWidth / scale)));
      const cropHeight = Math.min(height, Math.max(1, Math.round(targetHeight / scale)));
      const crop = {
        x: Math.floor((width - cropWidth) / 2),
        y: Math.floor((height - cropHeight) / 2),
        width: cropWidth,
        height: cropHeight,
      };
      const out = { width: targetWidth, height: targetHeight };
      return { crop, inner: out, out, at: { x: 0, y: 0 } };
    }
    const inner = fitSize(width, height, targetWidth, targetHeight);
    if (mode !== 'pad') return { crop: whole, inner, out: inner, at: { x: 0, y: 0 } };
    return {
      crop: whole,
      inner,
      out: { width: targetWidth, height: targetHeight },
      at: { x: Math.floor((targetWidth - inner.width) / 2), y: Math.floor((targetHeight - inner.height) / 2) },
    };
  }

  // The worker, one picture at a time: open() decodes and keeps it, scale()
  // gives it at a plan's size.
  class PictureWorker {
    constructor() {
      const code = new Blob([`(${root.zqiScaleWorker})();`], { type: 'text/javascript' });
      this.worker = new Worker(URL.createObjectURL(code));
      this.calls = new Map();
      this.next = 0;
      this.worker.onmessage = ({ data }) => {
        const call = this.calls.get(data.id);
        this.calls.delete(data.id);
        if (data.error) call.reject(Object.assign(new PictureError(data.error.message), { kind: data.error.kind }));
        else call.resolve(data.result);
      };
      this.worker.onerror = (event) => {
        event.preventDefault();
        for (const call of this.calls.values()) call.reject(new PictureError(event.message || 'the picture worker failed'));
        this.calls.clear();
      };
    }

    call(message) {
      const id = ++this.next;
      return new Promise((resolve, reject) => {
        this.calls.set(id, { resolve, reject });
        this.worker.postMessage({ ...message, id });
      });
    }

    open(blob) {
      return this.call({ type: 'open', blob });
    }

    async scale(plan) {
      const pixels = await this.call({ type: 'scale', plan });
      return new ImageData(pixels, plan.out.width, plan.out.height);
    }
  }

  root.zqiPicture = { headerSize, sizeRefusal, fitSize, scalePlan, PictureWorker, PictureError, MAX_SOURCE_PIXELS };
})(globalThis);
