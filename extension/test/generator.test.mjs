// node --test extension/test
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { GENERATED_SIZES, buildIco, generateIco, isColour, normaliseLetters } from "../generator.js";
import { isIco } from "../icons.js";
import { patternPixels } from "./pattern.mjs";

const fixture = new URL("./fixtures/generated.ico", import.meta.url);
const images = () => GENERATED_SIZES.map((size) => ({ size, rgba: patternPixels(size) }));

test("the generated ICO has a 16, 32 and 48 pixel 32-bit image, each where its entry says", () => {
  const ico = buildIco(images());
  const view = new DataView(ico.buffer);
  assert.ok(isIco(ico));
  assert.equal(view.getUint16(4, true), 3);
  let expectedOffset = 6 + 3 * 16;
  GENERATED_SIZES.forEach((size, i) => {
    const at = 6 + 16 * i;
    const bytes = view.getUint32(at + 8, true);
    const offset = view.getUint32(at + 12, true);
    assert.equal(ico[at], size);
    assert.equal(ico[at + 1], size);
    assert.equal(view.getUint16(at + 6, true), 32, "bits per pixel");
    assert.equal(offset, expectedOffset);
    assert.equal(bytes, 40 + size * size * 4 + Math.ceil(size / 32) * 4 * size, "header, pixels and mask");
    assert.equal(view.getUint32(offset, true), 40);
    assert.equal(view.getInt32(offset + 8, true), size * 2, "height counts the mask");
    expectedOffset += bytes;
  });
  assert.equal(ico.length, expectedOffset);
});

test("pixels are stored bottom-up as BGRA", () => {
  const ico = buildIco([{ size: 16, rgba: patternPixels(16) }]);
  const rgba = patternPixels(16);
  const firstStoredRow = 22 + 40;  // the picture's bottom row
  const source = (15 * 16 + 3) * 4;
  assert.deepEqual([...ico.subarray(firstStoredRow + 12, firstStoredRow + 16)],
    [rgba[source + 2], rgba[source + 1], rgba[source], rgba[source + 3]]);
});

test("it is byte for byte the fixture the helper's parser tests read", () => {
  assert.deepEqual(buildIco(images()), new Uint8Array(readFileSync(fixture)));
});

test("drawing goes through the canvas it is given, once per size", () => {
  const drawn = [];
  const ico = generateIco("gw", "#2e7d32", (size) => ({
    getContext: () => new Proxy({}, {
      get: (_, name) => name === "getImageData"
        ? (x, y, w) => { drawn.push(w); return { data: patternPixels(w) }; }
        : () => {},
      set: () => true,
    }),
  }));
  assert.deepEqual(drawn, GENERATED_SIZES);
  assert.deepEqual(ico, buildIco(images()));
});

test("letters and colours are checked", () => {
  assert.equal(normaliseLetters("  gw!x "), "GW");
  assert.equal(normaliseLetters("é"), "É");
  assert.equal(normaliseLetters("--"), "");
  assert.ok(isColour("#2E7d32"));
  assert.ok(!isColour("green"));
});
