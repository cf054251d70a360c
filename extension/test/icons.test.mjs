// node --test extension/test
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { iconFileToDataUrl, isIco, payloadLength, wrapPngInIco } from "../icons.js";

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

test("files become ICO data URLs, other files are refused", () => {
  const fromIco = iconFileToDataUrl(ico);
  assert.ok(fromIco.startsWith("data:image/x-icon;base64,"));
  assert.deepEqual(new Uint8Array(Buffer.from(fromIco.split(",")[1], "base64")), ico);
  const fromPng = iconFileToDataUrl(png);
  assert.equal(Buffer.from(fromPng.split(",")[1], "base64")[2], 1, "an icon file");
  assert.equal(payloadLength(fromIco), fromIco.split(",")[1].length);
  assert.throws(() => iconFileToDataUrl(new Uint8Array([0x42, 0x4d, 1, 2, 3, 4])), /\.ico or \.png/);
});

test("the key in the manifest gives the id that the installer allows", async () => {
  const { createHash } = await import("node:crypto");
  const manifest = JSON.parse(readFileSync(new URL("../manifest.json", import.meta.url), "utf8"));
  const digest = createHash("sha256").update(Buffer.from(manifest.key, "base64")).digest("hex");
  const id = [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join("");
  const registration = readFileSync(new URL("../../install/Registration.h", import.meta.url), "utf8");
  assert.match(registration, new RegExp(`kSampleExtensionId\\[\\] = "${id}"`));
});
