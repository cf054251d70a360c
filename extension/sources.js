// Where an icon's data URL comes from: a choice (a shipped icon, letters on
// a colour, a file of the user's own) or the browser's copy of a page's icon.
import { BUILT_IN_ICONS, icoDataUrl } from "./icons.js";
import { generateIco, pictureToIco } from "./generator.js";

const FAVICON_SIZES = [16, 32];

export async function dataUrlFor(choice) {
  if (choice.kind === "own" || (choice.kind === "generated" && choice.dataUrl)) {
    return choice.dataUrl;
  }
  if (choice.kind === "generated") {
    return icoDataUrl(generateIco(choice.letters, choice.colour, (size) => new OffscreenCanvas(size, size)));
  }
  const builtIn = BUILT_IN_ICONS.find((icon) => icon.id === choice.id) || BUILT_IN_ICONS[0];
  const response = await fetch(chrome.runtime.getURL(builtIn.path));
  return icoDataUrl(new Uint8Array(await response.arrayBuffer()));
}

// The browser's own copy of a page's icon, as a 16 and 32 pixel ICO.
export async function faviconDataUrl(pageUrl) {
  const url = new URL(chrome.runtime.getURL("/_favicon/"));
  url.searchParams.set("pageUrl", pageUrl);
  url.searchParams.set("size", "32");
  const bitmap = await createImageBitmap(await (await fetch(url)).blob());
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
  return icoDataUrl(pictureToIco(data, bitmap.width, bitmap.height, FAVICON_SIZES));
}

// The icon sender.js asks for: wantedIcon()'s answer made into a data URL.
export function iconFor(wanted) {
  return wanted.pageUrl ? faviconDataUrl(wanted.pageUrl) : dataUrlFor(wanted.choice);
}
