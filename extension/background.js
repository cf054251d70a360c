// Gives this profile's windows their icons. Automatically: each window gets
// the profile's icon (or the one chosen for it in the button's menu) the
// first time it comes to the front in a browser session. By hand: the
// toolbar button and Alt+Shift+G send the current choice at once. The helper
// gives the icon to the window in the foreground, so an icon is only ever
// sent for a window that has just come to the front or that the user is in.
import { BUILT_IN_ICONS, HOST_NAME, icoDataUrl } from "./icons.js";
import { generateIco } from "./generator.js";
import { DEFAULT_SETTINGS, normaliseChoice } from "./settings.js";
import {
  NO_WINDOW, afterSend, chooseForWindow, choiceFor, forgetWindow, reportDue, sendDueOnFocus,
} from "./decide.js";

const SESSION_KEYS = ["sent", "windowChoices", "hostMissing", "reported"];

async function loadState() {
  const local = await chrome.storage.local.get(["chosen", "auto"]);
  const session = await chrome.storage.session.get(SESSION_KEYS);
  return {
    ...session,
    auto: local.auto ?? DEFAULT_SETTINGS.auto,
    profileChoice: normaliseChoice(local.chosen) || DEFAULT_SETTINGS.chosen,
  };
}

async function saveState(state) {
  const session = {};
  for (const key of SESSION_KEYS) {
    session[key] = state[key] ?? null;
  }
  await chrome.storage.session.set(session);
}

// Events come fast (focus changes); each is handled after the one before.
let queue = Promise.resolve();
function serially(task) {
  queue = queue.then(task).catch((error) => console.error("Glyphwick:", error));
  return queue;
}

async function dataUrlFor(choice) {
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

async function showError(error) {
  await chrome.storage.local.set({ lastError: error, lastErrorAt: error ? Date.now() : 0 });
  await chrome.action.setBadgeText({ text: error ? "!" : "" });
  await chrome.action.setBadgeBackgroundColor({ color: "#c0392b" });
  await chrome.action.setTitle({
    title: error ? `Glyphwick: ${error} See the extension's options.` : "Glyphwick: give this window its icon",
  });
}

async function send(state, windowId) {
  const choice = choiceFor(state, windowId);
  const error = await sendToHost(await dataUrlFor(choice));
  if (reportDue(state, error)) {
    await showError(error);
  }
  const next = afterSend(state, windowId, choice, error);
  await saveState(next);
  return next;
}

// A window of this profile has come to the front.
function windowCameForward(windowId) {
  return serially(async () => {
    const state = await loadState();
    if (sendDueOnFocus(state, windowId)) {
      await send(state, windowId);
    }
  });
}

// The user acts in a window: its icon goes now, whatever was sent before.
function applyNow(windowId) {
  return serially(async () => {
    const state = await loadState();
    await send({ ...state, hostMissing: false }, windowId);
  });
}

// From the button's menu: an icon for this window only (null: the profile's again).
function chooseIconForWindow(windowId, iconId) {
  return serially(async () => {
    const choice = iconId ? { kind: "builtin", id: iconId } : null;
    const state = chooseForWindow(await loadState(), windowId, choice);
    await saveState(state);
    await send(state, windowId);
  });
}

async function frontWindowId() {
  try {
    return (await chrome.windows.getLastFocused()).id;
  } catch {
    return NO_WINDOW;
  }
}

async function frontWindowCameForward() {
  windowCameForward(await frontWindowId());
}

function createMenu() {
  chrome.contextMenus.removeAll(() => {
    chrome.contextMenus.create({ id: "window", title: "Icon for this window", contexts: ["action"] });
    for (const icon of BUILT_IN_ICONS) {
      chrome.contextMenus.create({ id: `window:${icon.id}`, parentId: "window", title: icon.label, contexts: ["action"] });
    }
    chrome.contextMenus.create({ id: "window:", parentId: "window", title: "This profile's icon", contexts: ["action"] });
  });
}

chrome.runtime.onInstalled.addListener(() => {
  createMenu();
  frontWindowCameForward();
});
chrome.runtime.onStartup.addListener(() => frontWindowCameForward());
chrome.windows.onFocusChanged.addListener((windowId) => windowCameForward(windowId));
chrome.windows.onRemoved.addListener((windowId) =>
  serially(async () => saveState(forgetWindow(await loadState(), windowId))));
chrome.contextMenus.onClicked.addListener(async (info, tab) => {
  if (String(info.menuItemId).startsWith("window:")) {
    chooseIconForWindow(tab ? tab.windowId : await frontWindowId(), String(info.menuItemId).slice(7));
  }
});
chrome.action.onClicked.addListener((tab) => applyNow(tab.windowId));
chrome.commands.onCommand.addListener(async (command, tab) => {
  if (command === "apply-icon") {
    applyNow(tab ? tab.windowId : await frontWindowId());
  }
});
// A changed choice in the options: windows get it as they come to the front;
// a host that was missing may be there now.
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local" && (changes.chosen || changes.auto)) {
    serially(async () => saveState({ ...(await loadState()), hostMissing: false }));
  }
});

globalThis.glyphwick = { applyNow, chooseIconForWindow, frontWindowCameForward, frontWindowId };
