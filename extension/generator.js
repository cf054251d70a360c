// Icons the extension draws itself: a letter or two on a coloured tile, in
// 16, 32 and 48 pixels, packed into an ICO file of 32-bit bitmap images.
// buildIco is plain JavaScript; drawing needs a canvas (the options page's,
// or an OffscreenCanvas in the service worker).

export const GENERATED_SIZES = [16, 32, 48];

// Up to two letters or digits, upper case.
export function normaliseLetters(text) {
  return [...String(text || "").trim()].filter((c) => /[\p{L}\p{N}]/u.test(c)).slice(0, 2).join("")
    .toUpperCase();
}

export function isColour(text) {
  return /^#[0-9a-f]{6}$/i.test(String(text || ""));
}

// Draws the tile on a 2D context of size x size.
export function drawGlyph(context, size, letters, colour) {
  const radius = Math.max(2, Math.round(size / 6));
  context.clearRect(0, 0, size, size);
  context.fillStyle = colour;
  context.beginPath();
  context.moveTo(radius, 0);
  context.arcTo(size, 0, size, size, radius);
  context.arcTo(size, size, 0, size, radius);
  context.arcTo(0, size, 0, 0, radius);
  context.arcTo(0, 0, size, 0, radius);
  context.closePath();
  context.fill();
  const text = normaliseLetters(letters);
  if (text) {
    context.fillStyle = "#ffffff";
    context.textAlign = "center";
    context.textBaseline = "middle";
    context.font = `bold ${Math.round(size * (text.length > 1 ? 0.5 : 0.68))}px sans-serif`;
    context.fillText(text, size / 2, size / 2 + size * 0.04);
  }
}

// images: [{ size, rgba }] with rgba the size x size pixels, top row first,
// 4 bytes each (as a canvas gives them). Each becomes a bottom-up 32-bit
// BGRA bitmap with its AND mask (all zero: the alpha channel draws it).
export function buildIco(images) {
  const entries = images.map(({ size, rgba }) => {
    const maskStride = Math.ceil(size / 32) * 4;
    const bytes = new Uint8Array(40 + size * size * 4 + maskStride * size);
    const view = new DataView(bytes.buffer);
    view.setUint32(0, 40, true);
    view.setInt32(4, size, true);
    view.setInt32(8, size * 2, true);
    view.setUint16(12, 1, true);
    view.setUint16(14, 32, true);
    view.setUint32(20, size * size * 4 + maskStride * size, true);
    for (let y = 0; y < size; ++y) {
      const row = 40 + (size - 1 - y) * size * 4;
      for (let x = 0; x < size; ++x) {
        const from = (y * size + x) * 4;
        bytes[row + x * 4] = rgba[from + 2];
        bytes[row + x * 4 + 1] = rgba[from + 1];
        bytes[row + x * 4 + 2] = rgba[from];
        bytes[row + x * 4 + 3] = rgba[from + 3];
      }
    }
    return { size, bytes };
  });
  const total = 6 + 16 * entries.length + entries.reduce((n, e) => n + e.bytes.length, 0);
  const ico = new Uint8Array(total);
  const view = new DataView(ico.buffer);
  view.setUint16(2, 1, true);
  view.setUint16(4, entries.length, true);
  let offset = 6 + 16 * entries.length;
  entries.forEach(({ size, bytes }, i) => {
    const at = 6 + 16 * i;
    ico[at] = size >= 256 ? 0 : size;
    ico[at + 1] = size >= 256 ? 0 : size;
    view.setUint16(at + 4, 1, true);
    view.setUint16(at + 6, 32, true);
    view.setUint32(at + 8, bytes.length, true);
    view.setUint32(at + 12, offset, true);
    ico.set(bytes, offset);
    offset += bytes.length;
  });
  return ico;
}

// The ICO for letters and colour, drawn on canvases that makeCanvas(size)
// returns (document.createElement("canvas") or new OffscreenCanvas).
export function generateIco(letters, colour, makeCanvas) {
  return buildIco(GENERATED_SIZES.map((size) => {
    const canvas = makeCanvas(size);
    canvas.width = size;
    canvas.height = size;
    const context = canvas.getContext("2d");
    drawGlyph(context, size, letters, colour);
    return { size, rgba: context.getImageData(0, 0, size, size).data };
  }));
}

// Source pixels that cover target pixel i when n source pixels are shrunk or
// grown by `scale` (source pixels per target pixel): [index, weight] pairs.
function coverage(i, scale, n) {
  const from = i * scale;
  const to = Math.min(n, from + scale);
  const pairs = [];
  for (let s = Math.floor(from); s < to; ++s) {
    pairs.push([s, Math.min(to, s + 1) - Math.max(from, s)]);
  }
  return pairs;
}

// A picture of width x height RGBA pixels fitted into a size x size square:
// aspect kept, centred, the rest transparent. Each target pixel is the
// coverage-weighted mean of the source pixels under it, colours weighted by
// their alpha so that transparent pixels add no dark fringe.
export function fitInSquare(rgba, width, height, size) {
  const scale = Math.max(width, height) / size;
  const fitWidth = Math.max(1, Math.round(width / scale));
  const fitHeight = Math.max(1, Math.round(height / scale));
  const left = Math.floor((size - fitWidth) / 2);
  const top = Math.floor((size - fitHeight) / 2);
  const columns = Array.from({ length: fitWidth }, (_, x) => coverage(x, width / fitWidth, width));
  const out = new Uint8ClampedArray(size * size * 4);
  for (let y = 0; y < fitHeight; ++y) {
    const rows = coverage(y, height / fitHeight, height);
    for (let x = 0; x < fitWidth; ++x) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      let area = 0;
      for (const [sy, wy] of rows) {
        for (const [sx, wx] of columns[x]) {
          const at = (sy * width + sx) * 4;
          const weight = wy * wx;
          const alpha = rgba[at + 3] * weight;
          r += rgba[at] * alpha;
          g += rgba[at + 1] * alpha;
          b += rgba[at + 2] * alpha;
          a += alpha;
          area += weight;
        }
      }
      const to = ((top + y) * size + left + x) * 4;
      if (a > 0) {
        out[to] = Math.round(r / a);
        out[to + 1] = Math.round(g / a);
        out[to + 2] = Math.round(b / a);
        out[to + 3] = Math.round(a / area);
      }
    }
  }
  return out;
}

// An ICO with one 32-bit image per size, the picture fitted into each.
export function pictureToIco(rgba, width, height, sizes = GENERATED_SIZES) {
  return buildIco(sizes.map((size) => ({ size, rgba: fitInSquare(rgba, width, height, size) })));
}
