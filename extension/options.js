import { BUILT_IN_ICONS, iconFileToIco, icoDataUrl } from "./icons.js";
import { GENERATED_SIZES, drawGlyph, generateIco, isColour, normaliseLetters } from "./generator.js";
import { DEFAULT_SETTINGS, SITE_PERMISSIONS, askForSitePermissions, normaliseChoice } from "./settings.js";
import { hostNotFound } from "./host.js";

const status = document.getElementById("status");
const lastError = document.getElementById("last-error");
const builtIn = document.getElementById("built-in");
const ownChoice = document.getElementById("own-choice");
const ownName = document.getElementById("own-name");
const ownFile = document.getElementById("own-file");
const generatedChoice = document.getElementById("generated-choice");
const siteChoice = document.getElementById("site-choice");
const letters = document.getElementById("letters");
const colour = document.getElementById("colour");
const preview = document.getElementById("preview");
const auto = document.getElementById("auto");
const siteNote = document.getElementById("site-note");

async function showSiteNote() {
  const chosen = await currentChoice();
  const granted = await chrome.permissions.contains(SITE_PERMISSIONS);
  siteNote.textContent = !granted && chosen.kind === "site"
    ? "The site's icon is not in use: it needs the permission to read your tabs' addresses and icons, which " +
      "was not granted (or was taken back). Windows get the icon chosen before it. Choose the site's icon again " +
      "to be asked."
    : "";
}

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

// A confirmation goes after a moment; a refusal stays until the next message.
const CONFIRMATION_MS = 4000;
let sayTimer = null;
function say(message, isError = false) {
  status.textContent = message;
  status.classList.toggle("error", isError);
  clearTimeout(sayTimer);
  if (!isError) {
    sayTimer = setTimeout(() => {
      status.textContent = "";
    }, CONFIRMATION_MS);
  }
}

async function currentChoice() {
  return normaliseChoice((await chrome.storage.local.get("chosen")).chosen) || DEFAULT_SETTINGS.chosen;
}

// Selects the radio button of a choice.
function showChoice(chosen) {
  for (const input of document.querySelectorAll('input[name="icon"]')) {
    input.checked = chosen.kind === "builtin" ? input.value === chosen.id : input.value === chosen.kind;
  }
}

// A new icon for the profile. The site's icon keeps the one before it for
// pages without an icon of their own.
async function choose(chosen, message = "Saved.") {
  const values = { chosen };
  const before = await currentChoice();
  if (chosen.kind === "site" && before.kind !== "site") {
    values.fallback = before;
  }
  await chrome.storage.local.set(values);
  showChoice(chosen);
  say(message);
}

async function refuse(message) {
  showChoice(await currentChoice());
  say(message, true);
}

async function saveGenerated() {
  const text = normaliseLetters(letters.value);
  if (!text || !isColour(colour.value)) {
    await refuse("Type a letter or digit (or two); the icon in use stays.");
    return;
  }
  const ico = generateIco(text, colour.value, () => document.createElement("canvas"));
  await choose({ kind: "generated", letters: text, colour: colour.value, dataUrl: icoDataUrl(ico) });
}

async function decodePicture(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  return { width: bitmap.width, height: bitmap.height, rgba: context.getImageData(0, 0, bitmap.width, bitmap.height).data };
}

// Text, and text to copy, as elements of a paragraph.
function paragraph(...parts) {
  const p = document.createElement("p");
  for (const part of parts) {
    if (typeof part === "string") {
      p.append(part);
    } else {
      const code = document.createElement("code");
      code.textContent = part.code;
      const copy = document.createElement("button");
      copy.type = "button";
      copy.textContent = "Copy";
      copy.addEventListener("click", () => navigator.clipboard.writeText(part.code).then(() => say("Copied.")));
      p.append(code, " ", copy);
    }
  }
  return p;
}

function showLastError(error) {
  lastError.replaceChildren();
  if (hostNotFound(error)) {
    const id = chrome.runtime.id;
    lastError.append(
      paragraph("The Glyphwick host is not installed for this browser, or it does not allow this extension, so " +
        "windows keep the browser's icon."),
      paragraph("1. Install Glyphwick for Windows: the MSI (Glyphwick-<version>-win64.msi), or unpack the ZIP " +
        "and run its register.cmd."),
      paragraph("2. Allow this extension's id: ", { code: id }),
      paragraph("with this command, in the folder Glyphwick is in (the MSI's is " +
        "%LOCALAPPDATA%\\Programs\\Glyphwick): ", { code: `GlyphwickRegister.exe install ${id}` }),
      paragraph("3. Restart the browser. ", { code: "GlyphwickRegister.exe status" }, " says what is set up."),
      paragraph(`The browser said: ${error}`));
    return;
  }
  lastError.textContent = error ? `The last attempt failed: ${error}` : "";
}

// The last sends, newest first.
const activityRows = document.getElementById("activity-rows");
function showActivity(activity) {
  const entries = Array.isArray(activity) ? activity : [];
  document.getElementById("activity-none").hidden = entries.length > 0;
  activityRows.parentElement.hidden = entries.length === 0;
  activityRows.replaceChildren(...entries.map((entry) => {
    const row = document.createElement("tr");
    for (const text of [new Date(entry.at).toLocaleTimeString(), String(entry.windowId), entry.icon, entry.answer,
      entry.helper || "(not named)"]) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.append(cell);
    }
    return row;
  }));
}

async function load() {
  const stored = await chrome.storage.local.get(["chosen", "own", "auto", "lastError", "activity"]);
  const chosen = normaliseChoice(stored.chosen) || DEFAULT_SETTINGS.chosen;
  for (const icon of BUILT_IN_ICONS) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "radio";
    input.name = "icon";
    input.value = icon.id;
    input.addEventListener("change", () => choose({ kind: "builtin", id: icon.id }));
    const image = document.createElement("img");
    image.src = icon.path;
    image.width = 16;
    image.height = 16;
    image.alt = "";
    label.append(input, " ", image, icon.label);
    builtIn.append(label);
  }
  if (chosen.kind === "generated") {
    letters.value = chosen.letters;
    colour.value = chosen.colour;
  }
  if (stored.own) {
    ownChoice.disabled = false;
    ownName.textContent = stored.own.name;
  }
  showChoice(chosen);
  auto.checked = stored.auto ?? DEFAULT_SETTINGS.auto;
  drawPreview();
  showLastError(stored.lastError);
  showActivity(stored.activity);
  await showSiteNote();
}

generatedChoice.addEventListener("change", saveGenerated);
siteChoice.addEventListener("change", async () => {
  // Asked while the click still counts as the user's, before anything else waits.
  if (!(await askForSitePermissions(chrome.permissions))) {
    await refuse("The site's icon needs the permission to read your tabs' addresses and icons; nothing changed.");
    return;
  }
  await choose({ kind: "site" });
  await showSiteNote();
});
chrome.permissions.onRemoved.addListener(showSiteNote);
chrome.permissions.onAdded.addListener(showSiteNote);
for (const input of [letters, colour]) {
  input.addEventListener("input", drawPreview);
  input.addEventListener("change", saveGenerated);
}
auto.addEventListener("change", async () => {
  await chrome.storage.local.set({ auto: auto.checked });
  say(auto.checked ? "Windows get their icon by themselves." : "Only the button sends icons.");
});
ownChoice.addEventListener("change", async () => {
  const { own } = await chrome.storage.local.get("own");
  if (own) {
    await choose({ kind: "own", name: own.name, dataUrl: own.dataUrl });
  }
});

ownFile.addEventListener("change", async () => {
  const file = ownFile.files[0];
  if (!file) {
    return;
  }
  try {
    const { ico, scaledFrom } = await iconFileToIco(new Uint8Array(await file.arrayBuffer()), decodePicture);
    const own = { name: file.name, dataUrl: icoDataUrl(ico) };
    await chrome.storage.local.set({ own });
    ownChoice.disabled = false;
    ownName.textContent = file.name;
    await choose({ kind: "own", ...own }, scaledFrom
      ? `Saved. The picture has ${scaledFrom.width} x ${scaledFrom.height} pixels; it was scaled to ` +
        `${GENERATED_SIZES.join(", ")} pixels.`
      : "Saved.");
  } catch (error) {
    ownFile.value = "";
    await refuse(error.message);
  }
});

// The background's errors, and their clearing, as they happen; and the
// profile's icon as it is (the site's goes back to the one before it when
// its permission is taken back).
chrome.storage.onChanged.addListener(async (changes, area) => {
  if (area === "local" && changes.lastError) {
    showLastError(changes.lastError.newValue);
  }
  if (area === "local" && changes.activity) {
    showActivity(changes.activity.newValue);
  }
  if (area === "local" && changes.chosen) {
    showChoice(await currentChoice());
    await showSiteNote();
  }
});

load();
// A host installed since it was last found missing is looked for at once.
chrome.runtime.sendMessage({ kind: "look-for-host" }, () => void chrome.runtime.lastError);
