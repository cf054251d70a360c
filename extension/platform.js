// The browser as the rules see it: every chrome.* call, timer and clock that
// IconSender (sender.js), Restorer and WindowRecorder (restore.js) make goes
// through the objects made here, so each rule runs in tests on a fake one.
import { NO_WINDOW } from "./decide.js";
import { connectHost } from "./host.js";
import { windowSignature } from "./restore-match.js";

const clock = {
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

// This browser's focused window, or NO_WINDOW when another program is in front.
export async function frontWindowId() {
  try {
    const front = await chrome.windows.getLastFocused();
    return front.focused ? front.id : NO_WINDOW;
  } catch {
    return NO_WINDOW;
  }
}

// The normal windows open now, each with what it looks like and when its
// tabs were last in front (the earliest, the active one's; undefined where
// the browser does not say): [{ id, signature, tabs: { oldest, active } }].
async function normalWindows() {
  return (await chrome.windows.getAll({ populate: true, windowTypes: ["normal"] })).map((window) => {
    const tabs = window.tabs || [];
    const times = tabs.map((tab) => tab.lastAccessed).filter(Number.isFinite);
    const active = tabs.find((tab) => tab.active);
    return {
      id: window.id, signature: windowSignature(window),
      tabs: { oldest: times.length > 0 ? Math.min(...times) : undefined, active: active && active.lastAccessed },
    };
  });
}

// rules: { restorePending, load, update, iconFor, showError } (sender.js).
export function senderPlatform(rules) {
  return {
    ...clock,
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
      return tab ? {
        url: tab.url || tab.pendingUrl || "", favIconUrl: tab.favIconUrl || "", loading: tab.status === "loading",
      } : null;
    },
    connect: (dataUrl) => connectHost(chrome.runtime, dataUrl),
    ...rules,
  };
}

// rules: { give, settled } (restore.js's Restorer).
export function restorerPlatform(rules) {
  return {
    ...clock,
    windows: normalWindows,
    readPending: async () => (await chrome.storage.local.get("restoring")).restoring || null,
    savePending: (restoring) => (restoring ? chrome.storage.local.set({ restoring })
      : chrome.storage.local.remove("restoring")),
    ...rules,
  };
}

// rules: { paused, choices } (restore.js's WindowRecorder).
export function recorderPlatform(rules) {
  return {
    ...clock,
    windows: normalWindows,
    readRecords: async () => (await chrome.storage.local.get("windowRecords")).windowRecords,
    saveRecords: (windowRecords) => chrome.storage.local.set({ windowRecords }),
    ...rules,
  };
}
