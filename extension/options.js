import { BUILT_IN_ICONS, MAX_PAYLOAD_BYTES, icoDataUrl, iconFileToDataUrl, payloadLength } from "./icons.js";
import { GENERATED_SIZES, drawGlyph, generateIco, isColour, normaliseLetters } from "./generator.js";
import { DEFAULT_SETTINGS, normaliseChoice } from "./settings.js";

const status = document.getElementById("status");
const builtIn = document.getElementById("built-in");
const ownChoice = document.getElementById("own-choice");
const ownName = document.getElementById("own-name");
const generatedChoice = document.getElementById("generated-choice");
const letters = document.getElementById("letters");
const colour = document.getElementById("colour");
const preview = document.getElementById("preview");
const auto = document.getElementById("auto");

const previewCanvases = GENERATED_SIZES.map((size) => {
  const canvas = document.createElement("canvas");
  canvas.width = size;
  canvas.height = size;
  canvas.title = `${size} x ${size}`;
  preview.append(canvas);
  return canvas;
});

function drawPreview() {
  previewCanvases.forEach((canvas) => drawGlyph(canvas.getContext("2d"), canvas.width, letters.value, colour.value));
}

async function save(values, message = "Saved.") {
  await chrome.storage.local.set(values);
  status.textContent = message;
}

async function saveGenerated() {
  const text = normaliseLetters(letters.value);
  if (!text || !isColour(colour.value)) {
    status.textContent = "Type a letter or two.";
    return;
  }
  const ico = generateIco(text, colour.value, () => document.createElement("canvas"));
  generatedChoice.checked = true;
  await save({ chosen: { kind: "generated", letters: text, colour: colour.value, dataUrl: icoDataUrl(ico) } });
}

async function load() {
  const stored = await chrome.storage.local.get(["chosen", "own", "auto", "lastError"]);
  const chosen = normaliseChoice(stored.chosen) || DEFAULT_SETTINGS.chosen;
  for (const icon of BUILT_IN_ICONS) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "radio";
    input.name = "icon";
    input.value = icon.id;
    input.checked = chosen.kind === "builtin" && chosen.id === icon.id;
    input.addEventListener("change", () => save({ chosen: { kind: "builtin", id: icon.id } }));
    const image = document.createElement("img");
    image.src = icon.path;
    image.width = 16;
    image.height = 16;
    image.alt = "";
    label.append(input, " ", image, icon.label);
    builtIn.append(label);
  }
  if (chosen.kind === "generated") {
    generatedChoice.checked = true;
    letters.value = chosen.letters;
    colour.value = chosen.colour;
  }
  if (stored.own) {
    ownChoice.disabled = false;
    ownName.textContent = stored.own.name;
  }
  if (chosen.kind === "own") {
    ownChoice.disabled = false;
    ownChoice.checked = true;
    ownName.textContent = chosen.name;
  }
  auto.checked = stored.auto ?? DEFAULT_SETTINGS.auto;
  drawPreview();
  document.getElementById("last-error").textContent = stored.lastError
    ? `The last attempt failed: ${stored.lastError} Is the Glyphwick host installed and registered for this extension?`
    : "";
}

generatedChoice.addEventListener("change", saveGenerated);
for (const input of [letters, colour]) {
  input.addEventListener("input", drawPreview);
  input.addEventListener("change", saveGenerated);
}
auto.addEventListener("change", () =>
  save({ auto: auto.checked }, auto.checked ? "Windows get their icon by themselves." : "Only the button sends icons."));
ownChoice.addEventListener("change", async () => {
  const { own } = await chrome.storage.local.get("own");
  if (own) {
    await save({ chosen: { kind: "own", name: own.name, dataUrl: own.dataUrl } });
  }
});

document.getElementById("own-file").addEventListener("change", async (event) => {
  const file = event.target.files[0];
  if (!file) {
    return;
  }
  try {
    const dataUrl = iconFileToDataUrl(new Uint8Array(await file.arrayBuffer()));
    if (payloadLength(dataUrl) > MAX_PAYLOAD_BYTES) {
      throw new Error("That icon is too large: keep the file under 48 KB.");
    }
    const own = { name: file.name, dataUrl };
    await chrome.storage.local.set({ own });
    ownChoice.disabled = false;
    ownChoice.checked = true;
    ownName.textContent = file.name;
    await save({ chosen: { kind: "own", ...own } });
  } catch (error) {
    status.textContent = error.message;
  }
});

load();
