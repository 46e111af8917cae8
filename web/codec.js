// SPDX-License-Identifier: MIT
// The library's WebAssembly exports as plain JavaScript: RGBA pictures in,
// .zqi bytes, previews, BMPs and the device formats out. Loads as a classic script in the page
// (file:// refuses modules) and with require() in node, for the benchmark.
(function (root) {
  'use strict';

  class ZqiError extends Error {}

  class Codec {
    constructor(module) {
      this.m = module;
      // The library's methods, codings, level greys, limits and table of
      // options, so that the page names none of them itself.
      this.facts = JSON.parse(module.UTF8ToString(module._page_facts()));
      this.methods = this.facts.methods;
      this.codings = this.facts.codings;
      // What the library uses when no method is named.
      this.defaultMethod = this.methods[this.facts.defaultMethod];
      // One input buffer, grown as needed and reused across calls.
      this.input = 0;
      this.inputSize = 0;
    }

    copyIn(bytes) {
      if (bytes.length > this.inputSize) {
        if (this.input) this.m._free(this.input);
        this.input = this.m._malloc(bytes.length);
        if (!this.input) throw new ZqiError('out of memory');
        this.inputSize = bytes.length;
      }
      this.m.HEAPU8.set(bytes, this.input);
      return this.input;
    }

    copyOut(pointer, size) {
      return this.m.HEAPU8.slice(pointer, pointer + size);
    }

    // `call` given each text as a C string in the module's memory, freed after.
    withTexts(texts, call) {
      const m = this.m;
      const pointers = texts.map((text) => {
        const size = 4 * text.length + 1;
        const pointer = m._malloc(size);
        m.stringToUTF8(text, pointer, size);
        return pointer;
      });
      try {
        return call(...pointers);
      } finally {
        for (const pointer of pointers) m._free(pointer);
      }
    }

    fail() {
      throw new ZqiError(this.m.UTF8ToString(this.m._page_error()));
    }

    // Whether the named method takes the named control's option, as the
    // library's table of options says.
    takes(method, name) {
      const m = this.m;
      const size = 4 * name.length + 1;
      const text = m._malloc(size);
      m.stringToUTF8(name, text, size);
      const result = m._page_method_takes(this.methods.indexOf(method), text) === 1;
      m._free(text);
      return result;
    }

    // `options` maps option names to numbers; names the library does not know
    // are refused, so that a control can never be silently ignored.
    setOptions(options) {
      const m = this.m;
      m._page_reset_options();
      for (const [name, value] of Object.entries(options || {})) {
        const size = 4 * name.length + 1;
        const text = m._malloc(size);
        m.stringToUTF8(name, text, size);
        const known = m._page_set_option(text, Number(value));
        m._free(text);
        if (!known) throw new ZqiError(`option ${name} cannot be ${value}`);
      }
    }

    // Encodes with the named method. Gives the file bytes, its coding, an
    // RGBA preview of what the file holds and how close it looks to the
    // picture (HVS PSNR in dB, as bench/quality measures it).
    encode(image, method, options) {
      const m = this.m;
      const index = this.methods.indexOf(method);
      if (index < 0) throw new ZqiError(`unknown method ${method}`);
      this.setOptions(options);
      const pixels = this.copyIn(image.data);
      if (m._page_encode(pixels, image.width, image.height, index) !== 0) this.fail();
      const size = m._page_file_size();
      const file = this.copyOut(m._page_file_data(), size);
      // Decoding the file just written draws exactly what a display shows,
      // in the greys of the levels option (the panel's).
      if (m._page_decode(m._page_file_data(), size) !== 0) this.fail();
      return {
        method,
        file,
        coding: this.codings[m._page_coding()],
        preview: this.copyOut(m._page_preview_data(), image.width * image.height * 4),
        hvsPsnr: m._page_hvs_psnr(pixels, image.width, image.height, index),
      };
    }

    // The levels of a picture too large for a .zqi (up to facts'
    // maxOutputPixels), as an RGBA preview in the level greys, and its HVS PSNR.
    dither(image, method, options) {
      const m = this.m;
      const index = this.methods.indexOf(method);
      if (index < 0) throw new ZqiError(`unknown method ${method}`);
      this.setOptions(options);
      const pixels = this.copyIn(image.data);
      if (m._page_dither(pixels, image.width, image.height, index) !== 0) this.fail();
      return {
        method,
        preview: this.copyOut(m._page_preview_data(), image.width * image.height * 4),
        hvsPsnr: m._page_hvs_psnr(pixels, image.width, image.height, index),
      };
    }

    // The picture in one of the formats of facts.formats, zqi encode
    // --format's, the same bytes (a PNG's rows, for one with a pngDepth); the
    // C formats are named from `name`, the file name without extension.
    output(image, method, options, format, name) {
      const m = this.m;
      const index = this.methods.indexOf(method);
      if (index < 0) throw new ZqiError(`unknown method ${method}`);
      this.setOptions(options);
      const pixels = this.copyIn(image.data);
      const size = this.withTexts([format, name], (...texts) =>
        m._page_output(pixels, image.width, image.height, index, ...texts));
      if (size < 0) this.fail();
      return this.copyOut(m._page_output_data(), size);
    }

    // The picture in a palette's inks (one of facts.palettes, or
    // #RRGGBB,...), as zqi encode --palette places them: { preview, frame },
    // the RGBA preview in the colours the panel shows and the driver's frame
    // (zqi encode --format raw's bytes).
    inks(image, method, palette) {
      const m = this.m;
      const index = this.methods.indexOf(method);
      if (index < 0) throw new ZqiError(`unknown method ${method}`);
      const pixels = this.copyIn(image.data);
      const size = 4 * palette.length + 1;
      const pointer = m._malloc(size);
      m.stringToUTF8(palette, pointer, size);
      const frameSize = m._page_inks(pixels, image.width, image.height, index, pointer);
      m._free(pointer);
      if (frameSize < 0) this.fail();
      return {
        palette,
        preview: this.copyOut(m._page_preview_data(), image.width * image.height * 4),
        frame: this.copyOut(m._page_output_data(), frameSize),
      };
    }

    // The picture in a palette's inks in one of facts.inkFormats, as zqi
    // encode --palette --format writes it: { bytes } for a frame (raw, c,
    // named from `name`), or { indices, colours } for an indexed PNG (one
    // index a pixel, the PLTE's [r, g, b]s).
    inkFile(image, method, palette, format, name) {
      const m = this.m;
      const index = this.methods.indexOf(method);
      if (index < 0) throw new ZqiError(`unknown method ${method}`);
      const pixels = this.copyIn(image.data);
      const size = this.withTexts([palette, format, name], (...texts) =>
        m._page_ink_file(pixels, image.width, image.height, index, ...texts));
      if (size < 0) this.fail();
      const bytes = this.copyOut(m._page_output_data(), size);
      const count = m._page_ink_colour_count();
      if (count === 0) return { bytes };
      const plte = this.copyOut(m._page_preview_data(), 3 * count);
      const colours = [];
      for (let i = 0; i < count; ++i) colours.push(Array.from(plte.subarray(3 * i, 3 * i + 3)));
      return { indices: bytes, colours };
    }

    // A panel profile, the text of a zqi --panel file: { method, palette,
    // keys, values }, the method and the palette it names (or null), the
    // keys it gives, and the
    // values of the controls it sets, named as setOptions takes them. A bad
    // profile throws the library's message, which names the line.
    readPanel(text) {
      const m = this.m;
      const size = 4 * text.length + 1;
      const pointer = m._malloc(size);
      m.stringToUTF8(text, pointer, size);
      const result = m._page_read_panel(pointer);
      m._free(pointer);
      if (!result) this.fail();
      return JSON.parse(m.UTF8ToString(result));
    }

    // A .zqi file's information and its picture, each level drawn in the
    // grey that `levels` ({ level0: 255, ... }, the panel's) gives it, else
    // in the level table's.
    decode(bytes, levels) {
      const m = this.m;
      this.setOptions(levels);
      if (m._page_decode(this.copyIn(bytes), bytes.length) !== 0) this.fail();
      const width = m._page_decoded_width();
      const height = m._page_decoded_height();
      return {
        width,
        height,
        coding: this.codings[m._page_decoded_coding()],
        fill: m._page_decoded_fill(),
        payloadSize: m._page_decoded_payload_size(),
        fileSize: bytes.length,
        levelCounts: [0, 1, 2, 3].map((level) => m._page_decoded_level_count(level)),
        preview: this.copyOut(m._page_preview_data(), width * height * 4),
      };
    }

    // The 24-bit BMP that bmp2zqi converts to the same bytes.
    bmp(image, options) {
      this.setOptions(options);
      const size = this.m._page_bmp(this.copyIn(image.data), image.width, image.height);
      if (!size) throw new ZqiError('the picture cannot be written as a BMP');
      return this.copyOut(this.m._page_bmp_data(), size);
    }
  }

  async function loadCodec(createModule) {
    return new Codec(await createModule());
  }

  const api = { loadCodec, ZqiError };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.zqiCodec = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
