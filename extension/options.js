import { BUILT_IN_ICONS, MAX_PAYLOAD_BYTES, iconFileToDataUrl, payloadLength } from "./icons.js";

const status = document.getElementById("status");
const builtIn = document.getElementById("built-in");
const ownChoice = document.getElementById("own-choice");
const ownName = document.getElementById("own-name");

async function load() {
  const { chosen, lastError } = await chrome.storage.local.get(["chosen", "lastError"]);
  for (const icon of BUILT_IN_ICONS) {
    const label = document.createElement("label");
    const input = document.createElement("input");
    input.type = "radio";
    input.name = "icon";
    input.value = icon.id;
    input.checked = !chosen || (!chosen.dataUrl && chosen.id === icon.id);
    input.addEventListener("change", () => save({ id: icon.id }));
    const image = document.createElement("img");
    image.src = icon.path.replace(/glyph-(\w+)\.ico$/, "toolbar-16.png");
    label.append(input, " ", icon.label);
    builtIn.append(label);
  }
  if (chosen && chosen.dataUrl) {
    ownChoice.disabled = false;
    ownChoice.checked = true;
    ownName.textContent = chosen.name;
  }
  ownChoice.addEventListener("change", async () => {
    const { own } = await chrome.storage.local.get("own");
    if (own) {
      await save(own);
    }
  });
  document.getElementById("last-error").textContent = lastError
    ? `The last attempt failed: ${lastError} Is the Glyphwick host installed and registered for this extension?`
    : "";
}

async function save(chosen) {
  await chrome.storage.local.set({ chosen });
  status.textContent = "Saved.";
}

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
    await save(own);
  } catch (error) {
    status.textContent = error.message;
  }
});

load();
