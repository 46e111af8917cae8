// SPDX-License-Identifier: MIT
// The page: open a picture, scale it to the target size, show every method's
// result side by side, download the chosen one; or open a .zqi file and show
// what it holds. Pictures are decoded and scaled by a worker, so that the
// page answers while a large one is read. body[data-state] and
// body[data-updates] tell scripts (and the tests) when the page has settled.
(function () {
  'use strict';

  const { headerSize, sizeRefusal, scalePlan, PictureWorker, PictureError } = globalThis.zqiPicture;
  const { loadCodec, ZqiError } = globalThis.zqiCodec;

  const PRESETS = [
    [320, 240],
    [240, 320],
    [160, 120],
    // Common e-paper panels; too many pixels for a .zqi, so made only in the
    // device formats.
    [800, 480],
  ];
  // The formats of zqi encode --format beside .zqi, from the library's table
  // (its facts): name, label, the extension of the name it gives them, and
  // `holdsZqi` for those that hold a .zqi, which holds at most maxPixels.
  // zqi's PNG is its own writer's; the page's has the same pixels, its rows
  // from the library and its chunks from fast-png.
  let FORMATS = [];
  const BAD_FILE =
    'not a picture this browser can read (PNG, JPEG, GIF, WebP or BMP) and not a .zqi file';

  const $ = (id) => document.getElementById(id);
  const body = document.body;

  let codec = null;
  // The library's limits, from its facts once it is loaded.
  let MAX_PIXELS = 0;
  let MAX_SIDE = 0;
  let MAX_OUTPUT_PIXELS = 0; // the device formats' limit, above a .zqi's
  // The options of the methods, one control each: a number (min, max, step)
  // or, with `type: 'checkbox'`, a switch passed on as 1 or 0; made from the
  // library's table of options. Each method is given, and each control shown
  // for the chosen method, only the options the table says it takes; the
  // library refuses a name it does not know, so a control can never be
  // silently ignored.
  let OPTION_CONTROLS = [];
  let pictures = null; // the worker that decodes and scales
  let source = null; // { name, width, height }: the picture the worker holds
  let scaled = null; // ImageData at the target size
  let results = []; // per method: { method, file, coding, preview }; no file above MAX_PIXELS
  let chosen = null;
  let generation = 0; // drops the results of a superseded update

  function setState(state) {
    body.dataset.state = state;
  }

  function showMessage(text) {
    $('message').textContent = text;
    $('message').hidden = false;
  }

  function clearMessage() {
    $('message').hidden = true;
    $('message').textContent = '';
  }

  // Every event handler runs through here: a failure becomes a message in the
  // page, never a console error or a half-drawn page.
  function guarded(handler) {
    return async (...args) => {
      try {
        await handler(...args);
      } catch (error) {
        setState('error');
        showMessage(error instanceof PictureError || error instanceof ZqiError
          ? error.message : `Something went wrong: ${error.message || error}`);
      }
    };
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) || 'picture';
  }

  function save(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function draw(canvas, width, height, rgba) {
    canvas.width = width;
    canvas.height = height;
    // An empty picture (0 x 0) is an empty canvas: ImageData takes no such size.
    if (width > 0 && height > 0) {
      canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, height), 0, 0);
    }
    applyZoom(canvas);
  }

  function zoom() {
    return Number($('zoom').value);
  }

  function applyZoom(canvas) {
    canvas.style.width = `${canvas.width * zoom()}px`;
    canvas.style.height = `${canvas.height * zoom()}px`;
  }

  // ---- Opening files ----

  function isZqi(name, bytes) {
    const magic = bytes.length >= 4 && String.fromCharCode(...bytes.subarray(0, 4)) === 'zqim';
    return magic || /\.zqi$/i.test(name);
  }

  // What the page showed for the file before: gone as soon as another file
  // is opened, so that nothing of it is taken for the new file's.
  function forgetShown() {
    source = null;
    shownZqi = null;
    clearResults();
    $('controls').hidden = true;
    $('results').hidden = true;
    $('zqi-view').hidden = true;
    $('zqi-info').replaceChildren();
    $('zqi-name').textContent = '';
    $('source-info').textContent = '';
  }

  async function openFile(file) {
    clearMessage();
    setState('busy');
    ++generation;
    forgetShown();
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (isZqi(file.name, bytes)) {
      showZqi(file.name, bytes);
      return;
    }
    const cannot = (reason) => new PictureError(`“${file.name}” cannot be opened: ${reason}.`);
    // The header first: a picture too large to decode is refused for its
    // size, before the browser spends seconds and gigabytes on it.
    const header = headerSize(bytes);
    if (!header) throw cannot(BAD_FILE);
    const refusal = sizeRefusal(header);
    if (refusal) throw cannot(refusal);
    let size;
    try {
      size = await pictures.open(new Blob([bytes]));
    } catch (error) {
      if (!(error instanceof PictureError)) throw error;
      throw cannot(error.kind === 'unreadable'
        ? `the ${header.format} is damaged, or in a form this browser cannot decode`
        : error.message);
    }
    source = { name: file.name, ...size };
    $('source-info').textContent = `${file.name}: ${size.width} x ${size.height} pixels`;
    fillSizes();
    $('controls').hidden = false;
    $('results').hidden = false;
    await rescale();
  }

  // The greys of the level controls, the panel's, for drawing a .zqi file.
  function shownLevels() {
    const levels = {};
    for (const control of OPTION_CONTROLS) {
      if (!/^level\d$/.test(control.name)) continue;
      const value = Number($(`option-${control.name}`).value);
      if (value >= control.min && value <= control.max) levels[control.name] = value;
    }
    return levels;
  }

  let shownZqi = null; // { name, bytes } of the .zqi file on show

  function showZqi(name, bytes) {
    let info;
    try {
      info = codec.decode(bytes, shownLevels());
      shownZqi = { name, bytes };
    } catch (error) {
      if (!(error instanceof ZqiError)) throw error;
      throw new ZqiError(`“${name}” is not a valid .zqi file: ${error.message}.`);
    }
    $('zqi-view').hidden = false;
    $('zqi-name').textContent = name;
    const names = ['0 white', '1 light grey', '2 dark grey', '3 black'];
    const empty = info.width * info.height === 0;
    const rows = [
      ['size', 'Size', `${info.width} x ${info.height} pixels${empty ? ' (an empty picture)' : ''}`],
      ['coding', 'Method', info.coding],
      ['fill', 'Fill', `0x${info.fill.toString(16).toUpperCase().padStart(2, '0')}`],
      ['bytes', 'Bytes', `${info.fileSize} (header 20, payload ${info.payloadSize})`],
      ['levels', 'Level counts', info.levelCounts.map((count, level) => `${names[level]}: ${count}`).join(', ')],
    ];
    const list = $('zqi-info');
    list.replaceChildren();
    for (const [key, term, value] of rows) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.id = `zqi-${key}`;
      dd.textContent = value;
      list.append(dt, dd);
    }
    $('zqi-levels').dataset.counts = info.levelCounts.join(',');
    $('zqi-coding').dataset.coding = info.coding;
    $('zqi-fill').dataset.fill = String(info.fill);
    $('zqi-bytes').dataset.bytes = String(info.fileSize);
    draw($('zqi-canvas'), info.width, info.height, info.preview);
    settled();
  }

  // ---- Size ----

  function fillSizes() {
    const { width, height } = source;
    const select = $('size');
    select.replaceChildren();
    const ownFits = width * height <= MAX_PIXELS;
    const ownMade = width * height <= MAX_OUTPUT_PIXELS && width <= MAX_SIDE && height <= MAX_SIDE;
    const note = ownFits ? '' : ownMade ? ' (device formats only)' : ` (more than ${MAX_OUTPUT_PIXELS} pixels)`;
    const own = new Option(`own size, ${width} x ${height}${note}`, 'own');
    own.disabled = !ownMade;
    select.append(own);
    for (const [w, h] of PRESETS) select.append(new Option(`${w} x ${h}`, `${w}x${h}`));
    select.append(new Option('custom', 'custom'));
    // A picture too big for a .zqi starts at a preset: every method's preview
    // of a photo at its own size would keep the page busy for long.
    select.value = ownFits ? 'own' : width >= height ? '320x240' : '240x320';
    $('custom').hidden = true;
  }

  function targetSize() {
    const value = $('size').value;
    if (value === 'own') return [source.width, source.height];
    if (value === 'custom') {
      const width = Number($('custom-width').value);
      const height = Number($('custom-height').value);
      if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
        throw new PictureError('The custom size needs a whole width and height of at least 1.');
      }
      if (width > MAX_SIDE || height > MAX_SIDE) {
        throw new PictureError(`A picture has sides of at most ${MAX_SIDE} pixels.`);
      }
      // Above a .zqi's limit, the device formats are made and the .zqi is
      // refused with the reason, as for the 800 x 480 preset.
      if (width * height > MAX_OUTPUT_PIXELS) {
        throw new PictureError(`${width} x ${height} is more than ${MAX_OUTPUT_PIXELS} pixels; choose a smaller size.`);
      }
      return [width, height];
    }
    return value.split('x').map(Number);
  }

  async function rescale() {
    if (!source) return;
    clearMessage();
    setState('busy');
    const ticket = ++generation;
    let width;
    let height;
    try {
      [width, height] = targetSize();
    } catch (error) {
      // No preview or download may stand for a size that was refused.
      clearResults();
      throw error;
    }
    const mode = document.querySelector('input[name="fit"]:checked').value;
    const start = performance.now();
    const image = await pictures.scale(scalePlan(source.width, source.height, width, height, mode));
    if (ticket !== generation) return;
    scaled = image;
    body.dataset.scaleMs = (performance.now() - start).toFixed(1);
    encodeAll();
  }

  // ---- Methods ----

  function optionValues(method) {
    const values = {};
    for (const control of OPTION_CONTROLS) {
      if (!codec.takes(method, control.name)) continue;
      const input = $(`option-${control.name}`);
      if (control.type === 'checkbox') {
        values[control.name] = input.checked ? 1 : 0;
        continue;
      }
      const value = Number(input.value);
      if (input.value === '' || !(value >= control.min && value <= control.max)) {
        throw new PictureError(`${control.label} must be from ${control.min} to ${control.max}.`);
      }
      values[control.name] = value;
    }
    return values;
  }

  // One control for each value of each option but the method, which the
  // previews choose; four greys are four controls, "level0" to "level3".
  function optionControls(options) {
    const controls = [];
    for (const option of options) {
      const { name, label, min, max, defaults } = option;
      if (option.kind === 'method') continue;
      if (option.kind === 'switch') {
        controls.push({ name, label, type: 'checkbox', value: defaults[0] });
      } else if (option.kind === 'greys') {
        defaults.forEach((value, i) => {
          const end = i === 0 ? ' (lightest)' : i === defaults.length - 1 ? ' (darkest)' : '';
          controls.push({ name: `${option.each}${i}`, label: `${label} ${i}${end}`, min, max, step: 1, value });
        });
      } else if (option.kind === 'pair') {
        // Each value under its own name, as a panel profile keys it ("dpi").
        const scale = option.scale || 1;
        defaults.forEach((value, i) => {
          const part = option.parts[i];
          controls.push({ name: part, label: `${label}: ${part}`, min: min / scale, max: max / scale, step: 1 / scale, value: value / scale });
        });
      } else {
        // Values as a user writes them: the table holds a gamma of 1.8 as 180.
        const scale = option.scale || 1;
        controls.push({ name, label, min: min / scale, max: max / scale, step: 1 / scale, value: defaults[0] / scale });
      }
    }
    return controls;
  }

  function buildOptions() {
    OPTION_CONTROLS = optionControls(codec.facts.options);
    const fieldset = $('options');
    for (const control of OPTION_CONTROLS) {
      // Label and input together, so that they stay side by side however the row wraps.
      const pair = document.createElement('span');
      pair.className = 'pair option';
      pair.dataset.option = control.name;
      const label = document.createElement('label');
      label.htmlFor = `option-${control.name}`;
      label.textContent = control.label;
      const input = document.createElement('input');
      input.id = `option-${control.name}`;
      if (control.type === 'checkbox') {
        Object.assign(input, { type: 'checkbox', checked: Boolean(control.value) });
      } else {
        Object.assign(input, { type: 'number', min: control.min, max: control.max, step: control.step, value: control.value });
      }
      input.addEventListener('input', guarded(() => encodeAllSoon()));
      pair.append(label, input);
      fieldset.append(pair);
    }
  }

  function buildPreviews() {
    const container = $('previews');
    for (const method of codec.methods) {
      const card = document.createElement('label');
      card.className = 'preview';
      card.dataset.method = method;
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'method';
      radio.value = method;
      radio.className = 'visually-hidden';
      radio.addEventListener('change', () => choose(method));
      const frame = document.createElement('div');
      frame.className = 'frame';
      frame.append(document.createElement('canvas'));
      const caption = document.createElement('span');
      caption.className = 'caption';
      // How close it looks to the picture, by the project's measure.
      const figure = document.createElement('span');
      figure.className = 'figure';
      card.append(radio, frame, caption, figure);
      container.append(card);
    }
    // The library's default, which keeps the picture's tone.
    chosen = codec.defaultMethod;
    container.querySelector(`input[value="${chosen}"]`).checked = true;
    choose(chosen);
  }

  // The picture on a colour panel: the chosen palette's inks by each method
  // that places them (the library's facts), side by side, as zqi encode
  // --palette places them. They are worked out only while their section is
  // open, and only for the chosen palette: an update then costs a few
  // previews more, not a row for every palette, and a grey panel's user
  // pays nothing.
  function buildInks() {
    const select = $('palette');
    for (const name of codec.facts.palettes) select.append(new Option(name, name));
    // The six inks of the panels sold now, where the library has them.
    select.value = codec.facts.palettes.includes('spectra6') ? 'spectra6' : codec.facts.palettes[0];
    const row = $('ink-previews');
    for (const method of codec.facts.inkMethods) {
      const figure = document.createElement('figure');
      figure.className = 'ink';
      figure.dataset.method = method;
      const frame = document.createElement('div');
      frame.className = 'frame';
      frame.append(document.createElement('canvas'));
      figure.append(frame, document.createElement('figcaption'));
      row.append(figure);
    }
    for (const method of codec.facts.inkMethods) $('ink-method').append(new Option(method, method));
    for (const name of codec.facts.inkFormats) {
      const format = codec.facts.formats.find((item) => item.name === name);
      $('ink-format').append(new Option(`${name}: ${format.label}`, name));
    }
    const redraw = guarded(() => {
      drawInks();
      settled();
    });
    select.addEventListener('change', redraw);
    $('ink-method').addEventListener('change', offerInkDownload);
    $('save-inks').addEventListener('click', guarded(saveInks));
    $('inks').addEventListener('toggle', redraw);
  }

  const inksShown = () => $('inks').open;

  // A palette coded as levels (bw, grey4) is written by the grey formats.
  function offerInkDownload() {
    const button = $('save-inks');
    const levels = codec.facts.levelPalettes.includes($('palette').value);
    button.disabled = !scaled || levels;
    button.textContent = levels
      ? `${$('palette').value}: its levels go as the grey formats above`
      : `Download ${$('ink-method').value} for the colour panel`;
  }

  // The chosen method's result in the chosen format, as zqi encode
  // --palette --format writes it; an indexed PNG at the smallest depth that
  // holds the inks, packed as PNG rows are.
  function saveInks() {
    if (!scaled || !source) return;
    const [method, format, palette] = [$('ink-method').value, $('ink-format').value, $('palette').value];
    const name = `${stem(source.name)}-${palette.startsWith('#') ? 'panel' : palette}-${method}`;
    const info = codec.facts.formats.find((item) => item.name === format);
    const result = codec.inkFile(scaled, method, palette, format, name);
    if (result.bytes) {
      save(new Blob([result.bytes]), `${name}${info.extension}`);
      return;
    }
    const count = result.colours.length;
    const depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
    const perByte = 8 / depth;
    const rowBytes = Math.ceil(scaled.width / perByte);
    const rows = new Uint8Array(rowBytes * scaled.height);
    for (let y = 0; y < scaled.height; ++y) {
      for (let x = 0; x < scaled.width; ++x) {
        const shift = 8 - depth * ((x % perByte) + 1);
        rows[y * rowBytes + Math.floor(x / perByte)] |= result.indices[y * scaled.width + x] << shift;
      }
    }
    const png = globalThis.zqiPng.encode({
      width: scaled.width, height: scaled.height, data: rows, depth, channels: 1, palette: result.colours,
    });
    save(new Blob([png], { type: 'image/png' }), `${name}${info.extension}`);
  }

  function drawInks() {
    offerInkDownload();
    const palette = $('palette').value;
    const row = $('ink-previews');
    row.dataset.palette = palette;
    for (const figure of row.querySelectorAll('figure')) {
      const { method } = figure.dataset;
      const canvas = figure.querySelector('canvas');
      const caption = figure.querySelector('figcaption');
      if (!scaled || !inksShown()) {
        draw(canvas, 0, 0, new Uint8Array(0));
        caption.textContent = `${method}: no result`;
        delete figure.dataset.frameBytes;
        continue;
      }
      const result = codec.inks(scaled, method, palette);
      draw(canvas, scaled.width, scaled.height, result.preview);
      figure.dataset.frameBytes = String(result.frame.length);
      caption.textContent = `${method}: ${result.frame.length} bytes for the panel`;
    }
  }

  function choose(method) {
    chosen = method;
    $('save-zqi').textContent = `Download ${method} .zqi`;
    $('save-format').textContent = `Download ${method} for the device`;
    offerFormats();
    $('save-png').textContent = `Download ${method} preview (PNG)`;
    for (const card of document.querySelectorAll('.preview')) {
      card.classList.toggle('chosen', card.dataset.method === method);
    }
    // Only the options that the chosen method takes.
    for (const pair of document.querySelectorAll('#options .option')) {
      pair.hidden = !codec.takes(method, pair.dataset.option);
    }
    $('options-legend').textContent = `Options of ${method}`;
  }

  // No previews and no downloads: after a refused size or option, nothing
  // may be taken for the result of the settings now shown.
  function clearResults() {
    results = [];
    scaled = null;
    for (const card of document.querySelectorAll('.preview')) {
      const canvas = card.querySelector('canvas');
      canvas.width = 0;
      canvas.height = 0;
      applyZoom(canvas);
      card.querySelector('.caption').textContent = `${card.dataset.method}: no result`;
      card.querySelector('.figure').textContent = '';
      delete card.dataset.coding;
      delete card.dataset.bytes;
      delete card.dataset.hvsPsnr;
    }
    $('timing').textContent = '';
    drawInks();
    for (const button of document.querySelectorAll('#downloads button')) button.disabled = true;
  }

  let pending = false;

  // Several option keystrokes in one frame make one update.
  function encodeAllSoon() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(guarded(() => {
      pending = false;
      encodeAll();
    }));
  }

  function encodeAll() {
    if (!scaled) return;
    clearMessage();
    const start = performance.now();
    const methods = codec.methods;
    try {
      // Above a .zqi's pixels the previews are the levels themselves.
      const large = !holdsZqi();
      results = methods.map((method) =>
        large ? codec.dither(scaled, method, optionValues(method)) : codec.encode(scaled, method, optionValues(method)));
    } catch (error) {
      const picture = scaled;
      clearResults();
      scaled = picture; // still the picture at the target size: an option fixed later encodes it
      throw error;
    }
    for (const result of results) {
      const card = document.querySelector(`.preview[data-method="${result.method}"]`);
      draw(card.querySelector('canvas'), scaled.width, scaled.height, result.preview);
      showFigure(card, result.hvsPsnr, panelGreys(result.method));
      if (!result.file) {
        card.querySelector('.caption').textContent = `${result.method}: no .zqi (${noZqi()})`;
        delete card.dataset.coding;
        delete card.dataset.bytes;
        continue;
      }
      card.querySelector('.caption').textContent =
        `${result.method}: ${result.coding}, ${result.file.length} bytes`;
      card.dataset.coding = result.coding;
      card.dataset.bytes = String(result.file.length);
    }
    drawInks();
    const took = performance.now() - start;
    body.dataset.previewMs = took.toFixed(2);
    const inks = inksShown() ? ` and ${codec.facts.inkMethods.length} in ${$('palette').value}'s inks` : '';
    $('timing').textContent = `${scaled.width} x ${scaled.height}: ${methods.length} previews${inks} in ${took.toFixed(1)} ms`;
    for (const button of document.querySelectorAll('#downloads button')) button.disabled = false;
    choose(chosen);
    settled();
  }

  // Whether a method's levels are drawn in greys other than the default ones
  // (a panel profile's, say): its figure is then measured against those.
  function panelGreys(method) {
    return OPTION_CONTROLS.some((control) => /^level\d$/.test(control.name) &&
      codec.takes(method, control.name) && Number($(`option-${control.name}`).value) !== control.value);
  }

  // The HVS PSNR under a preview: the eye's error at 150 dpi seen from 12
  // inches, in linear light (bench/quality's figure, docs/QUALITY.md's table).
  function showFigure(card, hvsPsnr, inPanelGreys) {
    const figure = card.querySelector('.figure');
    if (Number.isNaN(hvsPsnr)) {
      figure.textContent = '';
      delete card.dataset.hvsPsnr;
      return;
    }
    card.dataset.hvsPsnr = hvsPsnr.toFixed(3);
    const shown = Number.isFinite(hvsPsnr) ? hvsPsnr.toFixed(2) : '∞';
    figure.textContent = `HVS PSNR ${shown} dB${inPanelGreys ? ' in the panel’s greys' : ''}`;
    figure.title = 'How close it looks: the error the eye sees at 150 dpi from 12 inches (more is better)' +
      (inPanelGreys ? ', the levels shown as the panel’s greys against the picture' : '');
  }

  // Whether the picture now shown fits in a .zqi.
  function holdsZqi() {
    return !scaled || scaled.width * scaled.height <= MAX_PIXELS;
  }

  function noZqi() {
    return `more than ${MAX_PIXELS} pixels`;
  }

  // The .zqi, the formats holding one and the BMP are offered only for
  // pictures a .zqi holds, with the reason shown where they are not.
  function offerFormats() {
    const fits = holdsZqi();
    const select = $('format');
    for (const option of select.options) {
      const format = FORMATS.find((item) => item.name === option.value);
      option.disabled = format.holdsZqi && !fits;
      option.textContent = option.disabled ? `${format.label} (no .zqi: ${noZqi()})` : format.label;
    }
    if (select.selectedOptions[0]?.disabled) select.value = FORMATS.find((item) => !item.holdsZqi).name;
    // The BMP too: the library writes only what bmp2zqi takes.
    const bmp = $('save-bmp');
    bmp.dataset.label ??= bmp.textContent;
    bmp.textContent = fits ? bmp.dataset.label : `No BMP for bmp2zqi: ${noZqi()}`;
    if (!fits) {
      $('save-zqi').disabled = true;
      $('save-zqi').textContent = `No .zqi: ${noZqi()}`;
      bmp.disabled = true;
    }
  }

  function settled() {
    body.dataset.updates = String(Number(body.dataset.updates || 0) + 1);
    setState('ready');
  }

  // ---- Downloads ----

  function chosenResult() {
    return results.find((result) => result.method === chosen);
  }

  // ---- The panel's profile ----

  // A zqi --panel file, loaded or pasted: its values go into the controls
  // and its method is chosen, so that the previews and the .zqi file on show
  // are drawn as the panel shows them.
  function applyPanel() {
    const text = $('panel-text').value;
    let profile;
    try {
      profile = codec.readPanel(text);
    } catch (error) {
      if (!(error instanceof ZqiError)) throw error;
      $('panel-status').textContent = '';
      throw new ZqiError(`The panel profile is refused: ${error.message}.`);
    }
    clearMessage();
    for (const [name, value] of Object.entries(profile.values)) {
      const input = $(`option-${name}`);
      if (!input) continue;
      if (input.type === 'checkbox') input.checked = Boolean(value);
      else input.value = String(value);
    }
    if (profile.palette) {
      // A measured palette is offered beside the built-ins, and chosen.
      const select = $('palette');
      if (![...select.options].some((option) => option.value === profile.palette)) {
        const label = profile.palette.startsWith('#') ? `panel profile: ${profile.palette}` : profile.palette;
        select.append(new Option(label, profile.palette));
      }
      select.value = profile.palette;
    }
    if (profile.method) {
      chosen = profile.method;
      const radio = document.querySelector(`#previews input[value="${chosen}"]`);
      if (radio) radio.checked = true;
      choose(chosen);
    }
    $('panel-status').textContent = profile.keys.length
      ? `Profile applied: ${profile.keys.join(', ')}.`
      : 'The profile sets nothing.';
    if (shownZqi) {
      showZqi(shownZqi.name, shownZqi.bytes);
    } else if (scaled) {
      encodeAll();
    } else {
      settled();
    }
  }

  function bind() {
    $('panel-apply').addEventListener('click', guarded(applyPanel));
    $('panel-file').addEventListener('change', guarded(async (event) => {
      const [file] = event.target.files;
      event.target.value = '';
      if (!file) return;
      $('panel-text').value = await file.text();
      applyPanel();
    }));
    $('file').addEventListener('change', guarded(async (event) => {
      const [file] = event.target.files;
      // Cleared, so that choosing the same file again opens it again.
      event.target.value = '';
      if (file) await openFile(file);
    }));
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => body.classList.remove('dragging'));
    document.addEventListener('drop', guarded(async (event) => {
      event.preventDefault();
      body.classList.remove('dragging');
      const [file] = event.dataTransfer.files;
      if (file) await openFile(file);
    }));
    document.addEventListener('paste', guarded(async (event) => {
      const [file] = event.clipboardData.files;
      if (file) await openFile(file);
    }));

    $('size').addEventListener('change', guarded(async () => {
      $('custom').hidden = $('size').value !== 'custom';
      await rescale();
    }));
    for (const id of ['custom-width', 'custom-height']) $(id).addEventListener('input', guarded(rescale));
    for (const radio of document.querySelectorAll('input[name="fit"]')) {
      radio.addEventListener('change', guarded(rescale));
    }
    $('zoom').addEventListener('input', () => {
      $('zoom-value').textContent = `${zoom()}x`;
      $('previews').classList.toggle('zoomed', zoom() > 1);
      $('ink-previews').classList.toggle('zoomed', zoom() > 1);
      for (const canvas of document.querySelectorAll('canvas')) applyZoom(canvas);
    });

    $('save-zqi').addEventListener('click', guarded(() => {
      const result = chosenResult();
      if (result && source) save(new Blob([result.file]), `${stem(source.name)}-${result.method}.zqi`);
    }));
    $('save-format').addEventListener('click', guarded(() => {
      const result = chosenResult();
      const format = FORMATS.find((item) => item.name === $('format').value);
      if (!result || !scaled || !format) return;
      const name = `${stem(source.name)}-${result.method}`;
      // The C formats' names come from the file's name, as zqi encode -o gives them.
      const bytes = codec.output(scaled, result.method, optionValues(result.method), format.name, name);
      const file = format.pngDepth
        ? globalThis.zqiPng.encode({ width: scaled.width, height: scaled.height, data: bytes, depth: format.pngDepth, channels: 1 })
        : bytes;
      save(new Blob([file]), `${name}${format.extension}`);
    }));
    $('save-bmp').addEventListener('click', guarded(() => {
      if (!scaled || !results.length) return;
      const bmp = codec.bmp(scaled, optionValues(chosen));
      save(new Blob([bmp], { type: 'image/bmp' }), `${stem(source.name)}-${scaled.width}x${scaled.height}.bmp`);
    }));
    $('save-png').addEventListener('click', guarded(() => {
      const card = document.querySelector(`.preview[data-method="${chosen}"]`);
      if (!card || !scaled || !results.length) return;
      card.querySelector('canvas').toBlob((blob) => save(blob, `${stem(source.name)}-${chosen}.png`), 'image/png');
    }));
  }

  guarded(async () => {
    codec = await loadCodec(globalThis.createZqiModule);
    ({ maxPixels: MAX_PIXELS, maxSide: MAX_SIDE, maxOutputPixels: MAX_OUTPUT_PIXELS } = codec.facts);
    pictures = new PictureWorker();
    // The .zqi has a button of its own.
    FORMATS = codec.facts.formats
      .filter((format) => format.name !== 'zqi')
      .map((format) => ({ ...format, label: `${format.name}: ${format.label}` }));
    for (const format of FORMATS) $('format').append(new Option(format.label, format.name));
    buildOptions();
    buildPreviews();
    buildInks();
    bind();
    setState('ready');
  })();
})();
