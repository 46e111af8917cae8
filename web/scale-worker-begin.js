// SPDX-License-Identifier: MIT
// The start of the scaling worker's source: everything up to the closing
// brace at the end of scale-worker-end.js is one function, which the page
// turns back into text to start the worker from a Blob.
globalThis.zqiScaleWorker = function () {
