// Windows remembered across a browser restart: their records while the
// browser runs, and at the next start the matching of the restored windows
// once the restore has settled (decide.js: matchRestored, restoreStep).
import { chooseForWindow, matchRestored, restoreStep, windowSignature } from "./decide.js";
import { readState, update } from "./state.js";

// Called when restored windows got their choices back.
let restored = () => {};
export function onRestored(fn) {
  restored = fn;
}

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

export function rememberWindows() {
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
export function countWindowsLater() {
  clearTimeout(countTimer);
  countTimer = setTimeout(async () => {
    await chrome.storage.local.set({ sessionWindows: await normalWindowCount() });
  }, 3000);
}

let restoreTimer = null;
export async function settleRestore() {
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
  restored();
}

export async function windowMade() {
  const { restoring } = await chrome.storage.local.get("restoring");
  if (restoring) {
    await chrome.storage.local.set({ restoring: { ...restoring, lastCreatedAt: Date.now() } });
    await settleRestore();
  }
}

// A new browser session: the last one's records wait for the restore.
export async function beginRestore() {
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
}
