// Icons for windows: the ones that ship with the extension, and files of the
// user's own. Everything ends up as a data URL of an ICO file, which is what
// the Glyphwick host expects.

import { MAX_PAYLOAD_BYTES } from "./contract.js";
import { pictureToIco } from "./generator.js";

export const BUILT_IN_ICONS = [
  { id: "blue", label: "Blue", path: "icons/glyph-blue.ico" },
  { id: "green", label: "Green", path: "icons/glyph-green.ico" },
  { id: "red", label: "Red", path: "icons/glyph-red.ico" },
  { id: "purple", label: "Purple", path: "icons/glyph-purple.ico" },
];

// What a choice is called where the user reads it (the button's menu).
export function choiceLabel(choice) {
  switch (choice && choice.kind) {
    case "builtin":
      return (BUILT_IN_ICONS.find((icon) => icon.id === choice.id) || { label: choice.id }).label;
    case "generated":
      return `letters ${choice.letters}`;
    case "own":
      return choice.name || "your file";
    case "site":
      return "the site's";
    default:
      return BUILT_IN_ICONS[0].label;
  }
}

export function bytesToBase64(bytes) {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function icoDataUrl(icoBytes) {
  return "data:image/x-icon;base64," + bytesToBase64(icoBytes);
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export function isPng(bytes) {
  return bytes.length >= 24 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

// An ICO file: reserved 0, type 1 (icon), at least one directory entry.
export function isIco(bytes) {
  return bytes.length >= 22 && bytes[0] === 0 && bytes[1] === 0 && bytes[2] === 1 && bytes[3] === 0 &&
    (bytes[4] | (bytes[5] << 8)) > 0;
}

// Wraps a PNG file into an ICO container with one PNG-form entry (valid since
// Windows Vista). Width and height come from the PNG's header; 256 and more
// are stored as 0.
// An ICO with one image: its 6-byte header and one 16-byte directory entry.
const ONE_IMAGE_HEADER_BYTES = 6 + 16;

export function wrapPngInIco(png) {
  const { width, height } = pngSize(png);
  const ico = new Uint8Array(ONE_IMAGE_HEADER_BYTES + png.length);
  const out = new DataView(ico.buffer);
  out.setUint16(0, 0, true);
  out.setUint16(2, 1, true);
  out.setUint16(4, 1, true);
  ico[6] = width >= 256 ? 0 : width;
  ico[7] = height >= 256 ? 0 : height;
  ico[8] = 0;   // colour count: true colour
  ico[9] = 0;
  out.setUint16(10, 1, true);   // planes
  out.setUint16(12, 32, true);  // bits per pixel
  out.setUint32(14, png.length, true);
  out.setUint32(18, ONE_IMAGE_HEADER_BYTES, true);
  ico.set(png, ONE_IMAGE_HEADER_BYTES);
  return ico;
}

// The helper takes at most MAX_PAYLOAD_BYTES characters of base64 text: 48,000 bytes of ICO.
export const MAX_ICO_BYTES = (MAX_PAYLOAD_BYTES / 4) * 3;

export function pngSize(png) {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

function tooLarge(bytes) {
  return `That icon has ${bytes.toLocaleString("en")} bytes; Glyphwick takes icons of at most ` +
    `${MAX_ICO_BYTES.toLocaleString("en")} bytes. Save it with fewer images, or choose a PNG.`;
}

// Turns a file the user picked into ICO bytes, or throws with a message. An
// .ico is taken as it is. A .png of at most 256 pixels is wrapped as it is;
// a larger one (or one too large to send) is scaled into the generator's
// sizes, decoded by decodePicture(bytes) -> { width, height, rgba }.
// scaledFrom tells the caller that the picture was scaled.
export async function iconFileToIco(bytes, decodePicture) {
  if (isIco(bytes)) {
    if (bytes.length > MAX_ICO_BYTES) {
      throw new Error(tooLarge(bytes.length));
    }
    return { ico: bytes, scaledFrom: null };
  }
  if (!isPng(bytes)) {
    throw new Error("That file is neither an icon (ICO) nor a PNG picture: its first bytes are neither's. " +
      "Choose an .ico or .png file.");
  }
  const { width, height } = pngSize(bytes);
  if (width <= 256 && height <= 256 && ONE_IMAGE_HEADER_BYTES + bytes.length <= MAX_ICO_BYTES) {
    return { ico: wrapPngInIco(bytes), scaledFrom: null };
  }
  let picture;
  try {
    picture = await decodePicture(bytes);
  } catch {
    throw new Error("That PNG file could not be read.");
  }
  return { ico: pictureToIco(picture.rgba, picture.width, picture.height), scaledFrom: { width, height } };
}
