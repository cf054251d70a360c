// node --test extension/test
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { fitInSquare } from "../generator.js";
import { MAX_ICO_BYTES, iconFileToIco, isIco, wrapPngInIco } from "../icons.js";

const png = new Uint8Array(readFileSync(new URL("../icons/toolbar-48.png", import.meta.url)));
const ico = new Uint8Array(readFileSync(new URL("../icons/glyph-green.ico", import.meta.url)));

test("a PNG is wrapped into an ICO with one PNG-form entry", () => {
  const wrapped = wrapPngInIco(png);
  const view = new DataView(wrapped.buffer);
  assert.ok(isIco(wrapped));
  assert.equal(view.getUint16(4, true), 1, "one image");
  assert.equal(wrapped[6], 48);
  assert.equal(wrapped[7], 48);
  assert.equal(view.getUint32(14, true), png.length, "size of the image");
  assert.equal(view.getUint32(18, true), 22, "offset right after the directory");
  assert.deepEqual(wrapped.subarray(22), png);
});

test("256 pixels and more are stored as 0", () => {
  const big = png.slice();
  new DataView(big.buffer).setUint32(16, 256);
  new DataView(big.buffer).setUint32(20, 512);
  const wrapped = wrapPngInIco(big);
  assert.equal(wrapped[6], 0);
  assert.equal(wrapped[7], 0);
});

// A 512 x 384 picture: a colour ramp, fully opaque, so that scaling keeps it opaque.
function picture(width, height) {
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    rgba.set([i % width % 256, Math.floor(i / width) % 256, 128, 255], i * 4);
  }
  return { width, height, rgba };
}
const noDecoder = () => { throw new Error("not to be decoded"); };
const withSize = (width, height) => {
  const bytes = png.slice();
  new DataView(bytes.buffer).setUint32(16, width);
  new DataView(bytes.buffer).setUint32(20, height);
  return bytes;
};

test("files the user picks become ICOs the helper takes, or are refused with the real limit", async () => {
  assert.deepEqual((await iconFileToIco(ico, noDecoder)).ico, ico);
  const wrapped = await iconFileToIco(png, noDecoder);
  assert.equal(wrapped.scaledFrom, null);
  assert.deepEqual(wrapped.ico.subarray(22), png);
  await assert.rejects(iconFileToIco(new Uint8Array([0x42, 0x4d, 1, 2, 3, 4]), noDecoder), /\.ico or \.png/);
  const bigIco = new Uint8Array(MAX_ICO_BYTES + 1);
  bigIco.set(ico);
  await assert.rejects(iconFileToIco(bigIco, noDecoder), /has 48,001 bytes; .* at most 48,000 bytes/);
  const justFits = new Uint8Array(MAX_ICO_BYTES);
  justFits.set(ico);
  assert.equal((await iconFileToIco(justFits, noDecoder)).ico.length, 48000);
  await assert.rejects(iconFileToIco(withSize(512, 512), () => Promise.reject(new Error("broken"))),
    /could not be read/);
});

test("a PNG over 256 pixels is scaled into 16, 32 and 48 pixel images, as the helper's parser reads them", async () => {
  const { ico: scaled, scaledFrom } = await iconFileToIco(withSize(512, 384), async () => picture(512, 384));
  assert.deepEqual(scaledFrom, { width: 512, height: 384 });
  assert.ok(scaled.length <= MAX_ICO_BYTES);
  assert.deepEqual([scaled[6], scaled[22], scaled[38]], [16, 32, 48]);
  assert.deepEqual(scaled, new Uint8Array(readFileSync(new URL("./fixtures/scaled.ico", import.meta.url))));
  const tooHeavy = withSize(200, 200);
  const padded = new Uint8Array(MAX_ICO_BYTES);
  padded.set(tooHeavy);
  assert.notEqual((await iconFileToIco(padded, async () => picture(200, 200))).scaledFrom, null,
    "a PNG too large to send is scaled too");
});

test("scaling keeps the aspect, centres the picture and averages what it covers", () => {
  const wide = fitInSquare(picture(512, 256).rgba, 512, 256, 16);
  const alphaAt = (x, y) => wide[(y * 16 + x) * 4 + 3];
  assert.equal(alphaAt(8, 3), 0, "band above");
  assert.equal(alphaAt(8, 4), 255, "first row of the picture");
  assert.equal(alphaAt(8, 11), 255, "last row of the picture");
  assert.equal(alphaAt(8, 12), 0, "band below");
  // Half opaque red, half transparent green, in one 2 x 1 source: the target
  // pixel is red at half alpha, not a dark mix.
  const mixed = fitInSquare(new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 0, 0]), 2, 1, 1);
  assert.deepEqual([...mixed], [255, 0, 0, 128]);
  // Growing a 16 px favicon to 32 repeats each pixel.
  const grown = fitInSquare(picture(16, 16).rgba, 16, 16, 32);
  assert.deepEqual([...grown.subarray((3 * 32 + 5) * 4, (3 * 32 + 5) * 4 + 4)], [2, 1, 128, 255]);
});

test("the key in the manifest gives the id that the installer allows", async () => {
  const { createHash } = await import("node:crypto");
  const manifest = JSON.parse(readFileSync(new URL("../manifest.json", import.meta.url), "utf8"));
  const digest = createHash("sha256").update(Buffer.from(manifest.key, "base64")).digest("hex");
  const id = [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
  const registration = readFileSync(new URL("../../install/Registration.h", import.meta.url), "utf8");
  assert.match(registration, new RegExp(`kSampleExtensionId\\[\\] = "${id}"`));
});

test("the menu names the icon a choice stands for", async () => {
  const { choiceLabel } = await import("../icons.js");
  assert.equal(choiceLabel({ kind: "builtin", id: "blue" }), "Blue");
  assert.equal(choiceLabel({ kind: "builtin", id: "red" }), "Red");
  assert.equal(choiceLabel({ kind: "generated", letters: "GW", colour: "#2e7d32" }), "letters GW");
  assert.equal(choiceLabel({ kind: "own", name: "logo.ico", dataUrl: "data:," }), "logo.ico");
  assert.equal(choiceLabel({ kind: "site" }), "the site's");
  assert.equal(choiceLabel(null), "Blue");
});
