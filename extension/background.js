// Gives this profile's windows their icons. Automatically: the window in
// front gets the profile's icon (or the one chosen for it in the button's
// menu, or its site's icon) when it does not have it yet. By hand: the
// toolbar button and Alt+Shift+G send the current choice at once. The rules
// are in decide.js and sender.js; this file connects them to the browser.
import { BUILT_IN_ICONS, HOST_NAME, icoDataUrl } from "./icons.js";
import { generateIco, pictureToIco } from "./generator.js";
import { DEFAULT_SETTINGS, SITE_PERMISSIONS, normaliseChoice } from "./settings.js";
import {
  NO_WINDOW, chooseForWindow, forgetWindow, hostResult, keepOpenWindows, matchRestored, menuItemFor, restoreStep,
  siteIconKey, usesSiteAnywhere, windowSignature,
} from "./decide.js";
import { IconSender } from "./sender.js";

// What belongs to open windows lives as long as they do: in local storage,
// so that a reload or update of the extension keeps it, and dropped when
// the browser starts.
const WINDOW_KEYS = ["sent", "windowChoices", "hostMissing", "hostMissingAt"];
const FAVICON_SIZES = [16, 32];

// At browser start the last session's window state (its window ids mean
// nothing now) is dropped before anything is sent. Only the first worker of
// a browser session waits for that (at most half a second); a worker that
// starts again after sleeping finds the marker in session storage, which
// lasts as long as the browser session, and waits for nothing.
let startDone = () => {};
const started = (async () => {
  const { workerRan } = await chrome.storage.session.get("workerRan");
  if (workerRan) {
    return;
  }
  await chrome.storage.session.set({ workerRan: true });
  await new Promise((resolve) => {
    startDone = resolve;
    setTimeout(resolve, 500);
  });
})();

async function load() {
  await started;
  return readState();
}

async function readState() {
  const stored = await chrome.storage.local.get(["chosen", "auto", "fallback", "lastError", "windows"]);
  return {
    ...(stored.windows || {}),
    auto: stored.auto ?? DEFAULT_SETTINGS.auto,
    profileChoice: normaliseChoice(stored.chosen) || DEFAULT_SETTINGS.chosen,
    fallbackChoice: normaliseChoice(stored.fallback),
    lastError: stored.lastError || "",
    siteAllowed: await chrome.permissions.contains(SITE_PERMISSIONS),
  };
}

// Changes to the window state, one after the other.
let updates = Promise.resolve();
function update(change) {
  const next = updates.then(async () => {
    const state = change(await readState());
    const windows = {};
    for (const key of WINDOW_KEYS) {
      windows[key] = state[key] ?? null;
    }
    await chrome.storage.local.set({ windows });
    return state;
  });
  updates = next.catch((error) => console.error("Glyphwick:", error));
  return next;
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

// The browser's own copy of a page's icon, as a 16 and 32 pixel ICO.
async function faviconDataUrl(pageUrl) {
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

// The host answers once and exits; what it answered, and the browser's
// message when the port closed, say what came of the send.
function connect(dataUrl) {
  let port;
  const done = new Promise((resolve) => {
    try {
      port = chrome.runtime.connectNative(HOST_NAME);
    } catch (error) {
      resolve({ error: String(error.message || error), delivered: false });
      return;
    }
    let reply = null;
    port.onMessage.addListener((message) => {
      reply = reply || message;
    });
    port.onDisconnect.addListener(() => {
      resolve(hostResult(reply, chrome.runtime.lastError ? chrome.runtime.lastError.message : ""));
    });
    port.postMessage(dataUrl);
  });
  return { done, abandon: () => port && port.disconnect() };
}

async function showError(error) {
  await chrome.storage.local.set({ lastError: error, lastErrorAt: error ? Date.now() : 0 });
  await chrome.action.setBadgeText({ text: error ? "!" : "" });
  await chrome.action.setBadgeBackgroundColor({ color: "#c0392b" });
  await chrome.action.setTitle({
    title: error ? `Glyphwick: ${error} See the extension's options.` : "Glyphwick: give this window its icon",
  });
}

async function frontWindowId() {
  try {
    const front = await chrome.windows.getLastFocused();
    return front.focused ? front.id : NO_WINDOW;
  } catch {
    return NO_WINDOW;
  }
}

const sender = new IconSender({
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
  focusedWindow: frontWindowId,
  isFocused: async (windowId) => {
    try {
      return (await chrome.windows.get(windowId)).focused;
    } catch {
      return false;
    }
  },
  activePage: async (windowId) => {
    const [tab] = await chrome.tabs.query({ active: true, windowId });
    return tab ? { url: tab.url || tab.pendingUrl || "", favIconUrl: tab.favIconUrl || "", loading: tab.status === "loading" }
      : null;
  },
  load,
  update,
  iconFor: (wanted) => (wanted.pageUrl ? faviconDataUrl(wanted.pageUrl) : dataUrlFor(wanted.choice)),
  connect,
  showError,
});

// Per-window choices outlive a browser restart that restores the session:
// what identifies each window with a choice of its own is kept
// ("windowRecords"), with the number of normal windows ("sessionWindows");
// at the next start, once the restore has settled, the restored windows
// that clearly match get their choices back (decide.js, restoreStep).
let rememberTimer = null;
let remembered = null;  // what this worker last stored, to store nothing when it is the same

async function normalWindowCount() {
  return (await chrome.windows.getAll({ windowTypes: ["normal"] })).length;
}

function rememberWindows() {
  clearTimeout(rememberTimer);
  rememberTimer = setTimeout(async () => {
    const state = await readState();
    const windowRecords = {};
    for (const [id, choice] of Object.entries(state.windowChoices || {})) {
      try {
        windowRecords[id] = { choice, signature: windowSignature(await chrome.windows.get(Number(id), { populate: true })) };
      } catch {
        // closed meanwhile
      }
    }
    const sessionWindows = await normalWindowCount();
    const text = JSON.stringify({ windowRecords, sessionWindows });
    if (text !== remembered) {
      await chrome.storage.local.set({ windowRecords, sessionWindows });
      remembered = text;
    }
  }, 500);
}

// A window the user closes leaves one window fewer to wait for at the next
// restore. Counted a while later: a browser that quits closes all its
// windows and is gone by then, so the count stays what the session had.
let countTimer = null;
function countWindowsLater() {
  clearTimeout(countTimer);
  countTimer = setTimeout(async () => {
    await chrome.storage.local.set({ sessionWindows: await normalWindowCount() });
  }, 3000);
}

let restoreTimer = null;
async function settleRestore() {
  clearTimeout(restoreTimer);
  const { restoring } = await chrome.storage.local.get("restoring");
  if (!restoring) {
    return;
  }
  const windows = await chrome.windows.getAll({ populate: true, windowTypes: ["normal"] });
  const step = restoreStep(restoring, windows.length, Date.now());
  if (step.waitMs !== undefined) {
    restoreTimer = setTimeout(settleRestore, step.waitMs);
    return;
  }
  await chrome.storage.local.remove("restoring");
  if (!step.decide) {
    return;
  }
  const state = await readState();
  const candidates = windows.filter((window) => !(state.windowChoices || {})[window.id])
    .map((window) => ({ id: window.id, signature: windowSignature(window) }));
  const matches = matchRestored(restoring.records, candidates);
  if (matches.length === 0) {
    return;
  }
  await update((current) => {
    let next = current;
    for (const { windowId, record } of matches) {
      next = chooseForWindow(next, windowId, record.choice);
    }
    return next;
  });
  rememberWindows();
  sender.wake();
}

async function windowMade() {
  const { restoring } = await chrome.storage.local.get("restoring");
  if (restoring) {
    await chrome.storage.local.set({ restoring: { ...restoring, lastCreatedAt: Date.now() } });
    await settleRestore();
  }
}

const MENU_ITEMS = [
  ...BUILT_IN_ICONS.map((icon) => ({ id: `window:${icon.id}`, title: icon.label })),
  { id: "window:site", title: "The site's icon" },
  { id: "window:", title: "This profile's icon" },
];

function createMenu() {
  chrome.contextMenus.removeAll(() => {
    chrome.contextMenus.create({ id: "window", title: "Icon for this window", contexts: ["action"] });
    for (const item of MENU_ITEMS) {
      chrome.contextMenus.create({ ...item, parentId: "window", type: "radio", checked: false, contexts: ["action"] });
    }
  });
}

// The callback form: contextMenus.update returns a promise only from Chrome 123.
async function showMenuFor(windowId) {
  if (windowId === NO_WINDOW) {
    return;
  }
  const item = menuItemFor(await load(), windowId);
  await new Promise((resolve) => {
    chrome.contextMenus.update(item, { checked: true }, () => {
      void chrome.runtime.lastError;  // the menu may not exist yet
      resolve();
    });
  });
}

// The site mode's permissions were given for that mode: once neither the
// profile's icon nor any window's is the site's, they are given back.
async function dropSitePermissionsIfUnused() {
  const state = await readState();
  if (state.siteAllowed && !usesSiteAnywhere(state)) {
    await chrome.permissions.remove(SITE_PERMISSIONS).catch(() => {});  // required ones cannot go
  }
}

// Taken back some other way while in use: the profile's icon and the
// windows' choices go back to what they were before the site's.
async function sitePermissionsRemoved() {
  const state = await readState();
  const { fallback } = await chrome.storage.local.get("fallback");
  if (state.profileChoice.kind === "site") {
    await chrome.storage.local.set({ chosen: normaliseChoice(fallback) || DEFAULT_SETTINGS.chosen });
  }
  if (Object.values(state.windowChoices || {}).some((choice) => choice.kind === "site")) {
    await update((current) => {
      const windowChoices = Object.fromEntries(
        Object.entries(current.windowChoices || {}).filter(([, choice]) => choice.kind !== "site"));
      return { ...current, windowChoices };
    });
    rememberWindows();
  }
  sender.wake();
}

// From the button's menu: an icon for this window only (null: the profile's again).
async function chooseIconForWindow(windowId, itemId) {
  if (itemId === "site" && !(await chrome.permissions.contains(SITE_PERMISSIONS))) {
    // Permissions are asked for on a page the user acts on: the options page.
    await chrome.runtime.openOptionsPage();
    await showMenuFor(windowId);
    return undefined;
  }
  const choice = itemId === "site" ? { kind: "site" } : itemId ? { kind: "builtin", id: itemId } : null;
  await update((state) => chooseForWindow(state, windowId, choice));
  rememberWindows();
  await showMenuFor(windowId);
  await dropSitePermissionsIfUnused();
  return sender.request(windowId);
}

// A new browser session: the last one's window ids mean nothing now, its
// windows' choices go to the restored windows that clearly match once the
// restore has settled, and a host installed meanwhile is tried again.
async function browserStarted() {
  const { windowRecords, sessionWindows } = await chrome.storage.local.get(["windowRecords", "sessionWindows"]);
  const records = Object.values(windowRecords || {});
  const now = Date.now();
  await chrome.storage.local.set({ windowRecords: {} });
  if (records.length > 0) {
    await chrome.storage.local.set({
      restoring: { records, windows: sessionWindows || 0, startedAt: now, lastCreatedAt: now },
    });
  } else {
    await chrome.storage.local.remove("restoring");
  }
  remembered = null;
  await update((state) => ({ ...state, sent: {}, windowChoices: {}, hostMissing: false }));
  await settleRestore();
}

chrome.runtime.onStartup.addListener(async () => {
  await browserStarted();
  startDone();
  sender.wake();
});
// An extension loaded with --load-extension is installed anew at each
// browser start ("install"); a reload or an update ("update") keeps what
// belongs to the windows still open. Either way a host installed meanwhile
// is tried again.
chrome.runtime.onInstalled.addListener(async (details) => {
  createMenu();
  if (details.reason === "install") {
    await browserStarted();
  } else {
    const open = (await chrome.windows.getAll()).map((window) => window.id);
    await update((state) => ({ ...keepOpenWindows(state, open), hostMissing: false }));
  }
  startDone();
  await showMenuFor(await frontWindowId());
  sender.wake();
});
chrome.windows.onFocusChanged.addListener(async (windowId) => {
  showMenuFor(windowId);
  sender.focusChanged();
  await settleRestore();
  rememberWindows();
});
chrome.windows.onCreated.addListener(() => {
  windowMade();
  countWindowsLater();
});
chrome.windows.onBoundsChanged.addListener(() => rememberWindows());
chrome.tabs.onCreated.addListener(() => rememberWindows());
chrome.tabs.onRemoved.addListener((tabId, removeInfo) => {
  if (!removeInfo.isWindowClosing) {
    rememberWindows();  // a browser that quits closes its windows: their records stay
  }
});
chrome.windows.onRemoved.addListener((windowId) => {
  update((state) => forgetWindow(state, windowId));
  countWindowsLater();
});
chrome.tabs.onActivated.addListener(() => {
  sender.wake();
  rememberWindows();
});
chrome.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (!tab.active || !(change.url || change.status || change.favIconUrl)) {
    return;
  }
  // A site that keeps changing its icon (an unread counter) is not sent it
  // again and again: its window has its site's icon.
  if (!change.url && !change.status && sender.sentTo(tab.windowId) === siteIconKey(tab.url)) {
    return;
  }
  sender.wake();
});
chrome.contextMenus.onClicked.addListener(async (info, tab) => {
  if (String(info.menuItemId).startsWith("window:")) {
    chooseIconForWindow(tab ? tab.windowId : await frontWindowId(), String(info.menuItemId).slice(7));
  }
});
chrome.action.onClicked.addListener((tab) => sender.request(tab.windowId));
chrome.commands.onCommand.addListener(async (command, tab) => {
  if (command === "apply-icon") {
    sender.request(tab ? tab.windowId : await frontWindowId());
  }
});
// A changed choice in the options: a host that was missing may be there now,
// and the window in front gets the new icon. Leaving the site's icon gives
// its permissions back.
chrome.storage.onChanged.addListener((changes, area) => {
  if (area === "local" && (changes.chosen || changes.auto || changes.fallback)) {
    update((state) => ({ ...state, hostMissing: false })).then(() => sender.wake());
  }
  if (area === "local" && changes.chosen) {
    dropSitePermissionsIfUnused();
  }
});

// The options page was opened: a host installed meanwhile is looked for at once.
chrome.runtime.onMessage.addListener((message) => {
  if (message && message.kind === "look-for-host") {
    update((state) => ({ ...state, hostMissing: false })).then(() => sender.wake());
  }
});

// The site mode's permissions granted or taken back: the icons follow.
chrome.permissions.onAdded.addListener(() => sender.wake());
chrome.permissions.onRemoved.addListener(() => sitePermissionsRemoved());

globalThis.glyphwick = { chooseIconForWindow, frontWindowId, load, sender };

sender.start();
settleRestore();
