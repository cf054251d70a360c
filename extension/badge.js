import { HOST_MISSING } from "./host.js";

// The error shown on the toolbar button (badge and tooltip) and, through
// storage, on the options page; "" clears it.
export async function showError(error) {
  await chrome.storage.local.set({ lastError: error, lastErrorAt: error ? Date.now() : 0 });
  await chrome.action.setBadgeText({ text: error ? "!" : "" });
  await chrome.action.setBadgeBackgroundColor({ color: "#c0392b" });
  await chrome.action.setTitle({
    title: error === HOST_MISSING
      ? "Glyphwick: the Glyphwick host is not installed for this browser. Open the extension's options to set it up."
      : error ? `Glyphwick: ${error} See the extension's options.` : "Glyphwick: give this window its icon",
  });
}
