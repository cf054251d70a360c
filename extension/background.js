// Sends the chosen icon to the Glyphwick host when the toolbar button is
// clicked or the keyboard command is pressed. The helper gives the icon to
// the browser window in the foreground, which is this one at that moment.
import { BUILT_IN_ICONS, HOST_NAME, icoDataUrl } from "./icons.js";

async function chosenIconDataUrl() {
  const { chosen } = await chrome.storage.local.get("chosen");
  if (chosen && chosen.dataUrl) {
    return chosen.dataUrl;
  }
  const builtIn = BUILT_IN_ICONS.find((icon) => icon.id === (chosen && chosen.id)) || BUILT_IN_ICONS[0];
  const response = await fetch(chrome.runtime.getURL(builtIn.path));
  return icoDataUrl(new Uint8Array(await response.arrayBuffer()));
}

// The host reads one message and exits without answering, so the port closes
// with "Native host has exited." on success. Anything else is an error.
function sendToHost(dataUrl) {
  return new Promise((resolve) => {
    let port;
    try {
      port = chrome.runtime.connectNative(HOST_NAME);
    } catch (error) {
      resolve(String(error.message || error));
      return;
    }
    port.onDisconnect.addListener(() => {
      const message = chrome.runtime.lastError ? chrome.runtime.lastError.message : "";
      resolve(message === "Native host has exited." ? "" : message);
    });
    port.postMessage(dataUrl);
  });
}

async function report(error) {
  await chrome.storage.local.set({ lastError: error, lastErrorAt: error ? Date.now() : 0 });
  await chrome.action.setBadgeText({ text: error ? "!" : "" });
  await chrome.action.setBadgeBackgroundColor({ color: "#c0392b" });
  await chrome.action.setTitle({
    title: error ? `Glyphwick: ${error} See the extension's options.` : "Glyphwick: give this window its icon",
  });
}

async function applyChosenIcon() {
  const error = await sendToHost(await chosenIconDataUrl());
  await report(error);
  return error;
}

globalThis.applyChosenIcon = applyChosenIcon;

chrome.action.onClicked.addListener(() => applyChosenIcon());
chrome.commands.onCommand.addListener((command) => {
  if (command === "apply-icon") {
    applyChosenIcon();
  }
});
