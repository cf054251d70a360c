// The extension's stored state: the settings the options page writes and
// what belongs to the windows open now, read and changed one change at a
// time. decide.js describes its fields.
import { DEFAULT_SETTINGS, SITE_PERMISSIONS, normaliseChoice } from "./settings.js";

// What belongs to open windows lives as long as they do: in local storage,
// so that a reload or update of the extension keeps it, and dropped when
// the browser starts.
const WINDOW_KEYS = ["sent", "windowChoices", "hostMissing", "hostMissingAt", "helper", "checkedAt"];

// At browser start the last session's window state (its window ids mean
// nothing now) is dropped before anything is sent. Only the first worker of
// a browser session waits for that (at most half a second); a worker that
// starts again after sleeping finds the marker in session storage, which
// lasts as long as the browser session, and waits for nothing.
let startDone = () => {};
let startKnown = () => {};
// The first worker of a session has dropped the last session's state.
export function startupDone() {
  startDone();
  startKnown();
}
const started = (async () => {
  const { workerRan } = await chrome.storage.session.get("workerRan");
  if (workerRan) {
    startKnown();
    return;
  }
  await chrome.storage.session.set({ workerRan: true });
  await new Promise((resolve) => {
    startDone = resolve;
    setTimeout(resolve, 500);
  });
})();

// Resolves once this worker knows whether the browser session is new and,
// if it is, the last session's records have been taken; at most 10 s (an
// extension turned on while the browser runs hears of no start).
export const sessionKnown = new Promise((resolve) => {
  startKnown = resolve;
  setTimeout(resolve, 10000);
});

export async function load() {
  await started;
  return readState();
}

export async function readState() {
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

// The last sends, newest first, for the options page's "Recent activity":
// [{ at, windowId, icon, answer, helper }]. Kept in local storage: a
// restart of the browser keeps them.
export const ACTIVITY_LIMIT = 20;
let activityWrites = Promise.resolve();
export function noteActivity(entry) {
  const next = activityWrites.then(async () => {
    const { activity } = await chrome.storage.local.get("activity");
    await chrome.storage.local.set({ activity: [entry, ...(Array.isArray(activity) ? activity : [])]
      .slice(0, ACTIVITY_LIMIT) });
  });
  activityWrites = next.catch((error) => console.error("Glyphwick:", error));
  return next;
}

// Changes to the window state, one after the other.
let updates = Promise.resolve();
export function update(change) {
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
