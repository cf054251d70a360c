// Gives this profile's windows their icons. Automatically: the window in
// front gets the profile's icon (or the one chosen for it in the button's
// menu, or its site's icon) when it does not have it yet. By hand: the
// toolbar button and Alt+Shift+G send the current choice at once. The rules
// are in decide.js and sender.js, the restore's in restore.js; platform.js
// gives them the browser, and this file connects them to its events.
import { showError } from "./badge.js";
import { chooseForWindow, forgetWindow, keepOpenWindows } from "./decide.js";
import { choiceLabel } from "./icons.js";
import { createMenu, showMenuFor } from "./menu.js";
import { frontWindowId, recorderPlatform, restorerPlatform, senderPlatform } from "./platform.js";
import { Restorer, WindowRecorder } from "./restore.js";
import { IconSender } from "./sender.js";
import { SITE_PERMISSIONS } from "./settings.js";
import { siteIconKey, siteOf } from "./site.js";
import { dropSitePermissionsIfUnused, sitePermissionsRemoved } from "./site-permissions.js";
import { iconFor } from "./sources.js";
import { load, noteActivity, readState, sessionKnown, startupDone, update } from "./state.js";

const sender = new IconSender(senderPlatform({
  restorePending: (windowId) => restorer.pending(windowId),
  load,
  update,
  iconFor,
  showError,
  noteActivity: ({ at, windowId, wanted, answer, helper }) => noteActivity({
    at, windowId, answer, helper,
    icon: wanted.choice ? choiceLabel(wanted.choice) : `the site's (${siteOf(wanted.pageUrl)})`,
  }),
}));

// The last session's windows and this one's (restore.js).
const restorer = new Restorer(restorerPlatform({
  give: (matches) => update((state) => matches.reduce(
    (next, { windowId, record }) => chooseForWindow(next, windowId, record.choice), state)),
  settled: () => {
    recorder.remember();
    sender.wake();
  },
}));
// The last session's records are kept until this session's start took them.
async function recordsPaused() {
  await sessionKnown;
  await lastSessionTaken;
  return restorer.waiting();
}
const recorder = new WindowRecorder(recorderPlatform({
  paused: recordsPaused,
  choices: async () => (await readState()).windowChoices || {},
}));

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
  recorder.remember();
  await showMenuFor(windowId);
  await dropSitePermissionsIfUnused();
  return sender.request(windowId);
}

// A new browser session: the last one's window ids mean nothing now, its
// windows' choices go to the restored windows that clearly match once the
// restore has settled, and a host installed meanwhile is tried again.
// Taken once per worker: at the browser's start, or by any worker that
// finds the records of windows all gone (a start it did not hear of: the
// extension was reloaded or updated between the sessions, or at the start).
let lastSessionTaken = Promise.resolve(false);
function takeLastSession({ started }) {
  lastSessionTaken = lastSessionTaken.then(async (taken) => {
    if (taken || (!started && !(await recorder.leftOver()))) {
      return taken;
    }
    const records = await recorder.takeRecords();
    await update((state) => ({ ...state, sent: {}, windowChoices: {}, hostMissing: false }));
    await restorer.begin(records);
    return true;
  }).catch((error) => {
    console.error("Glyphwick:", error);
    return true;
  });
  return lastSessionTaken;
}
takeLastSession({ started: false }).then(() => sender.wake());

chrome.runtime.onStartup.addListener(async () => {
  await takeLastSession({ started: true });
  startupDone();
  sender.wake();
});
// An extension loaded with --load-extension is installed anew at each
// browser start ("install"); a reload or an update ("update") keeps what
// belongs to the windows still open. Either way a host installed meanwhile
// is tried again.
chrome.runtime.onInstalled.addListener(async (details) => {
  createMenu();
  if (details.reason === "install") {
    await takeLastSession({ started: true });
  } else {
    await takeLastSession({ started: false });
    const open = (await chrome.windows.getAll()).map((window) => window.id);
    await update((state) => ({ ...keepOpenWindows(state, open), hostMissing: false }));
  }
  startupDone();
  await showMenuFor(await frontWindowId());
  sender.wake();
});
chrome.windows.onFocusChanged.addListener((windowId) => {
  showMenuFor(windowId);
  sender.focusChanged();
  restorer.settle();
  recorder.remember();
});
// A new window (one a tab was dragged out into too) gets its icon when it
// comes to the front, reported or not.
chrome.windows.onCreated.addListener(() => {
  restorer.changed();
  recorder.remember();
  sender.focusChanged();
});
// What a window looks like changed: its record follows, and a restore still moving waits.
function windowChanged() {
  restorer.changed();
  recorder.remember();
}
chrome.windows.onBoundsChanged.addListener(windowChanged);
chrome.tabs.onCreated.addListener(windowChanged);
chrome.tabs.onMoved.addListener(windowChanged);
chrome.tabs.onDetached.addListener(windowChanged);
chrome.tabs.onAttached.addListener(() => {
  windowChanged();
  sender.focusChanged();
});
chrome.tabs.onRemoved.addListener((tabId, removeInfo) => {
  if (!removeInfo.isWindowClosing) {
    windowChanged();  // a browser that quits closes its windows: their records stay
  }
});
chrome.windows.onRemoved.addListener((windowId) => {
  update((state) => forgetWindow(state, windowId));
  restorer.changed();
  recorder.windowClosed();
});
chrome.tabs.onActivated.addListener(() => {
  sender.wake();
  windowChanged();
});
chrome.tabs.onUpdated.addListener((tabId, change, tab) => {
  if (change.url) {
    windowChanged();  // the records hold the tabs' addresses when they can be read
  }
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
chrome.permissions.onRemoved.addListener(() => sitePermissionsRemoved().then(() => {
  recorder.remember();
  sender.wake();
}));

globalThis.glyphwick = { chooseIconForWindow, frontWindowId, load, restorer, sender, sessionKnown };

sender.start();
