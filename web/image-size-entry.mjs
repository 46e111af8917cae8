// SPDX-License-Identifier: MIT
// What the page takes of image-size, bundled into one script (image-size.js).
export { imageSize } from 'image-size';
