// SPDX-License-Identifier: MIT
// What the page takes of fast-png, bundled into one script (png.js): its
// encoder writes greyscale PNGs of bit depth 2, which a canvas cannot.
export { encode } from 'fast-png';
