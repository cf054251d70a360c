// Which restored window gets which record's choice after a browser
// restart, and when the restore has settled enough to decide. Plain
// functions; restore.js runs them against the browser.

// Per-window choices across a browser restart. At quit the extension has a
// record of every normal window of the profile, with or without a choice:
// its bounds, its state, its number of tabs and of pinned tabs, the index of
// its active tab and (seen only with the site mode's permissions) its tabs'
// addresses. A restored window keeps all of these. At the next start a
// choice moves from a record to a window only along a match no other
// assignment could make: the window matches that record alone, and no other
// window seen during the restore (open, or closed meanwhile) matches it. A
// window like a record without a choice, or like two records, gets nothing,
// and so does its look-alike: rather the profile's icon than another
// window's.
// A signature: { left, top, width, height, state, tabs, pinned, active, urls? }.
export function windowSignature(window) {
  const tabs = window.tabs || [];
  const urls = tabs.map((tab) => tab.url).filter((url) => typeof url === "string");
  const signature = {
    left: window.left, top: window.top, width: window.width, height: window.height, state: window.state,
    tabs: tabs.length, pinned: tabs.filter((tab) => tab.pinned).length, active: tabs.findIndex((tab) => tab.active),
  };
  if (tabs.length > 0 && urls.length === tabs.length) {
    signature.urls = [...urls].sort();
  }
  return signature;
}

const SIGNATURE_KEYS = ["left", "top", "width", "height", "state", "tabs", "pinned"];

// a: a record's signature, b: a window's. A record stored by an earlier
// version has no active tab: the rest of it must match.
export function sameWindow(a, b) {
  if (!SIGNATURE_KEYS.every((key) => a[key] === b[key])) {
    return false;
  }
  if ("active" in a && a.active !== b.active) {
    return false;
  }
  return !a.urls || !b.urls || (a.urls.length === b.urls.length && a.urls.every((url, i) => url === b.urls[i]));
}

// Which windows the browser restored from the last session. A restored
// tab keeps the time it was last in front in the last session until it is
// in front again, and the browser brings each window's active tab to the
// front as it opens it; a tab the browser made in this session was in
// front, or made, after the session's first window came up. So a window
// with a tab last in front well before the first of this session's active
// tabs was restored, and only such a window takes a choice or stands in
// the way of one: a window of one tab, which shows no tab from before,
// counts as new (the default start's, a URL's, one the user opened).
// window.tabs: { oldest, active } (lastAccessed, ms; undefined when the
// browser does not say). sessionStart: the session's start as the restore
// sees it, the earliest active tab of its first look with windows (or
// `fallback`, the records' taking, when that is earlier).
export const RESTORED_BEFORE_MS = 1000;

export function sessionStart(windows, fallback) {
  const active = windows.map((window) => window.tabs && window.tabs.active).filter(Number.isFinite);
  return Math.min(fallback, ...active);
}

export function restoredWindow(window, startedAt) {
  return Boolean(window.tabs) && Number.isFinite(window.tabs.oldest) &&
    window.tabs.oldest < startedAt - RESTORED_BEFORE_MS;
}

// A record can be given only to a window that shows it was restored: one with a tab besides its active one.
export function givable(record) {
  return Boolean(record.choice) && record.signature.tabs >= 2;
}

// When the restored windows are matched: once the restore has settled, that
// is, no window has been made, closed or changed for RESTORE_QUIET_MS and
// every record has had a window (open now, or closed since it appeared),
// or, when a record has none, MISSING_QUIET_MS have passed since the last
// change: a window the browser does not bring back holds the others up
// only briefly. Then all of them are matched at once, by one decision, and
// the records go, matched or not: no window made later, and no window that
// changes or whose look-alike closes later, gets a choice. Until a
// restored window comes the records wait (a crash restore comes when the
// user asks for it), at most RESTORE_LIMIT_MS after the profile's first
// window; no window waits for them meanwhile. Records no window could take
// are dropped at once.
// restoring: { records, firstWindowAt (null: no window yet), restored: { id: true } };
// seen: how many windows were seen during the restore; lastChangeAt: the
// last window made, closed or changed, as this worker saw it.
// Returns { decide: true }, { drop: true } or { waitMs } (Infinity: until a window comes).
export const RESTORE_QUIET_MS = 2000;
export const MISSING_QUIET_MS = 4000;
export const RESTORE_LIMIT_MS = 120000;

export function restoreStep(restoring, seen, lastChangeAt, now) {
  if (!restoring.records.some(givable)) {
    return { drop: true };
  }
  if (restoring.firstWindowAt === null || restoring.firstWindowAt === undefined) {
    return { waitMs: Infinity };
  }
  const limitLeft = restoring.firstWindowAt + RESTORE_LIMIT_MS - now;
  if (limitLeft <= 0) {
    return { drop: true };
  }
  if (Object.keys(restoring.restored || {}).length === 0) {
    return { waitMs: limitLeft };  // a window made meanwhile looks again
  }
  const quietMs = seen < restoring.records.length ? MISSING_QUIET_MS : RESTORE_QUIET_MS;
  const quietLeft = lastChangeAt + quietMs - now;
  return quietLeft <= 0 ? { decide: true } : { waitMs: Math.min(quietLeft, limitLeft) };
}

// records: [{ choice, signature }] of the last session (choice null: none);
// open: [{ id, signature }] the windows open now; seen: { id: [signature] }
// each look of each window seen during the restore, closed ones too (a
// window that changed too often to keep all: RESTLESS among them, like
// every record). Returns [{ windowId, record }] for the matches no other
// assignment could make: the window matches that one record, never looked
// like another during the restore, and no other window seen during the
// restore ever looked like the record.
export const RESTLESS = "restless";

export function matchRestored(records, open, seen = {}, restored = null) {
  const like = (record, look) => look === RESTLESS || sameWindow(record.signature, look);
  const counts = (id) => restored === null || Boolean(restored[id]);
  const history = new Map(Object.entries(seen).filter(([id]) => counts(id)));
  open = open.filter((window) => counts(String(window.id)));
  for (const window of open) {
    const id = String(window.id);
    history.set(id, [...(history.get(id) || []), window.signature]);
  }
  const matches = [];
  for (const window of open) {
    const alike = records.filter((record) => like(record, window.signature));
    if (alike.length !== 1 || !alike[0].choice) {
      continue;
    }
    const record = alike[0];
    const own = history.get(String(window.id));
    if (own.some((look) => records.some((other) => other !== record && like(other, look)))) {
      continue;  // during the restore it looked like another window of the last session
    }
    const rivals = [...history].filter(([id, looks]) => id !== String(window.id) &&
      looks.some((look) => like(record, look)));
    if (rivals.length === 0) {
      matches.push({ windowId: window.id, record });
    }
  }
  return matches;
}
