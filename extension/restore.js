// Windows remembered across a browser restart: a record of every normal
// window while the browser runs, and at the next start one decision, once
// the restore has settled, of which restored windows get their choices back
// (restore-match.js: matchRestored, restoreStep).
import {
  RESTLESS, matchRestored, restoreStep, restoredWindow, sameWindow, sessionStart,
} from "./restore-match.js";

// The restore of one browser session, decided once by one run. Everything
// it does goes through one queue, so concurrent events (a window made, a
// focus change, a timer, a new worker) never run two decisions or read a
// half-written state; the quiet it waits for is measured from times it
// keeps itself, not from a storage write that may not have landed.
//   restoring: { records: [{ choice, signature }], beganAt, firstWindowAt, startedAt,
//                seen: { id: [signature] }, restored: { id: true }, appearedAt: { id: time } }
//   (seen: every window open at some look since the restore began, with each look it had;
//   startedAt: the session's start as its first look with windows showed it;
//   restored: the windows seen to be restored, restoredWindow)
// The browser is reached through `platform`, so the rules run in tests:
//   now(), setTimer(fn, ms) -> handle, clearTimer(handle)
//   windows()            the normal windows open now: [{ id, signature, tabs: { oldest, active } }]
//                        (tabs: when its tabs were last in front: the earliest, the active one's)
//   readPending()        the stored restore, or null
//   savePending(value)   stores it (null: none)
//   give(matches)        gives each match's window its record's choice
//   settled()            the restore was decided or dropped
export class Restorer {
  #platform;
  #restoring = null;
  #lastChangeAt;
  #timer = null;
  #queue;

  constructor(platform) {
    this.#platform = platform;
    // A new worker has not seen the windows settle: the quiet counts from its start.
    this.#lastChangeAt = platform.now();
    this.#queue = Promise.resolve();
    this.#serial(async () => {
      this.#restoring = upgraded(await platform.readPending());
      await this.#look();
    });
  }

  // A new browser session: the last one's records wait for the restore.
  begin(records) {
    return this.#serial(async () => {
      this.#lastChangeAt = this.#platform.now();
      this.#restoring = records.length > 0 ? {
        records, beganAt: this.#platform.now(), firstWindowAt: null, startedAt: null, seen: {}, restored: {},
        appearedAt: {},
      } : null;
      await this.#platform.savePending(this.#restoring);
      await this.#look();
    });
  }

  // A window made, closed or changed (bounds, tabs): the restore is still
  // moving, and it looks again.
  changed() {
    this.#lastChangeAt = this.#platform.now();
    return this.settle();
  }

  // Looks whether the restore has settled (a focus change, a timer).
  settle() {
    return this.#serial(() => this.#look());
  }

  // Whether a restore waits for its decision.
  waiting() {
    return this.#serial(() => this.#restoring !== null);
  }

  // Whether the window in front waits for the decision before it is sent
  // anything: a restore is pending, the window was restored and looks like
  // a record with a choice, and it has waited less than FRONT_WAIT_MS since
  // it appeared. After that it is served the profile's icon; a decision
  // that comes later gives it its own.
  pending(windowId) {
    return this.#serial(async () => {
      const window = await this.#look(windowId);
      const restoring = this.#restoring;
      if (!restoring || !window || !restoring.restored[window.id]) {
        return false;
      }
      const waited = this.#platform.now() - (restoring.appearedAt[window.id] ?? -Infinity);
      return waited < FRONT_WAIT_MS && restoring.records.some((record) => record.choice &&
        sameWindow(record.signature, window.signature));
    });
  }

  #serial(step) {
    const next = this.#queue.then(step);
    this.#queue = next.catch((error) => console.error("Glyphwick:", error));
    return next;
  }

  // Looks at the windows, and decides when the restore has settled.
  // Returns the open window of id `wanted`, if asked for and open.
  async #look(wanted) {
    const platform = this.#platform;
    platform.clearTimer(this.#timer);
    this.#timer = null;
    if (!this.#restoring) {
      return undefined;
    }
    const restoring = this.#restoring;
    const windows = await platform.windows();
    const now = platform.now();
    let seenMore = false;
    if (windows.length > 0 && restoring.startedAt === null) {
      restoring.startedAt = sessionStart(windows, restoring.beganAt ?? now);
    }
    for (const window of windows) {
      if (!(window.id in restoring.appearedAt)) {
        // Made before this look (before a worker that took the records late
        // looked at all): its active tab came to the front as it came up.
        const active = window.tabs && window.tabs.active;
        restoring.appearedAt[window.id] = Number.isFinite(active) ? Math.min(now, active) : now;
        seenMore = true;
      }
      if (!restoring.restored[window.id] && restoredWindow(window, restoring.startedAt)) {
        restoring.restored[window.id] = true;
        seenMore = true;
      }
      const looks = restoring.seen[window.id] || [];
      if (!looks.some((signature) => signature === RESTLESS || sameSeen(signature, window.signature))) {
        restoring.seen[window.id] = looks.length < MAX_LOOKS ? [...looks, window.signature] : [RESTLESS];
        seenMore = true;
      }
    }
    if (windows.length > 0 && restoring.firstWindowAt === null) {
      restoring.firstWindowAt = now;
      seenMore = true;
    }
    const step = restoreStep(restoring, Object.keys(restoring.seen).length, this.#lastChangeAt, now);
    if (step.waitMs !== undefined) {
      if (seenMore) {
        await platform.savePending(restoring);
      }
      if (Number.isFinite(step.waitMs)) {
        this.#timer = platform.setTimer(() => this.settle(), step.waitMs);
      }
      return windows.find((window) => window.id === wanted);
    }
    this.#restoring = null;
    await platform.savePending(null);
    if (step.decide) {
      const matches = matchRestored(restoring.records, windows, restoring.seen, restoring.restored);
      if (matches.length > 0) {
        await platform.give(matches);
      }
    }
    platform.settled();
    return undefined;
  }
}

// A window seen in more looks than this during the restore is kept as
// restless: it gets nothing and stands in the way of every record.
const MAX_LOOKS = 64;

// How long the window in front waits for the restore's decision at most.
export const FRONT_WAIT_MS = 3000;

function sameSeen(before, now) {
  return JSON.stringify(before) === JSON.stringify(now);
}

// A restore stored by an earlier version goes on under these rules: one
// that did not tell restored windows from new ones ({ records,
// firstWindowAt, seen }, or the first { records, windows, startedAt,
// lastCreatedAt }) sees its windows anew at its next look.
function upgraded(restoring) {
  if (!restoring || !Array.isArray(restoring.records)) {
    return null;
  }
  const current = restoring.restored && typeof restoring.restored === "object";
  return {
    records: restoring.records,
    beganAt: restoring.beganAt ?? null,
    firstWindowAt: restoring.firstWindowAt ?? (Number.isFinite(restoring.startedAt) ? restoring.startedAt : null),
    startedAt: current ? restoring.startedAt ?? null : null,
    seen: current && Object.values(restoring.seen || {}).every(Array.isArray) ? restoring.seen || {} : {},
    restored: current ? restoring.restored : {},
    appearedAt: current ? restoring.appearedAt || {} : {},
  };
}

const CLOSE_HOLD_MS = 3000;

// The records of this session's windows, stored a moment after each change
// (bounds, tabs, focus, a choice) so that they are what the session had when
// the browser quits. A window the user closes goes from them a while later:
// a browser that quits closes all its windows and is gone by then.
// The browser is reached through `platform`, so the rules run in tests:
//   now(), setTimer(fn, ms) -> handle, clearTimer(handle)
//   windows()          the normal windows open now: [{ id, signature }]
//   paused()           whether a restore is pending (its records are not replaced meanwhile)
//   choices()          the windows' choices now, { windowId: choice }
//   readRecords()      the stored records, { windowId: { choice, signature } } (or nothing)
//   saveRecords(value) stores them
export class WindowRecorder {
  #platform;
  #timer = null;
  #holdUntil = 0;
  #stored = null;  // what this worker last stored, to store nothing when it is the same

  constructor(platform) {
    this.#platform = platform;
  }

  remember() {
    const platform = this.#platform;
    platform.clearTimer(this.#timer);
    this.#timer = platform.setTimer(() => this.#store(), Math.max(500, this.#holdUntil - platform.now()));
  }

  // A window closed: nothing is stored for a while, whatever else happens
  // (a browser that quits moves the focus as it closes its windows one by
  // one), so the records stay what the session had if the browser is quitting.
  windowClosed() {
    this.#holdUntil = this.#platform.now() + CLOSE_HOLD_MS;
    this.remember();
  }

  async #store() {
    const platform = this.#platform;
    if (await platform.paused()) {
      return;
    }
    const choices = await platform.choices();
    const before = this.#stored === null ? (await platform.readRecords()) || {} : JSON.parse(this.#stored);
    const windowRecords = {};
    for (const window of await platform.windows()) {
      windowRecords[window.id] = {
        choice: choices[window.id] || null, signature: comingBack(window.signature, before[window.id]),
      };
    }
    const text = JSON.stringify(windowRecords);
    if (text !== this.#stored) {
      await platform.saveRecords(windowRecords);
      this.#stored = text;
    }
  }

  // A new browser session: the last one's records, taken out of storage.
  async takeRecords() {
    const windowRecords = await this.#platform.readRecords();
    await this.#platform.saveRecords({});
    this.#stored = null;
    return Object.values(windowRecords || {});
  }

  // Whether the stored records are a session's whose windows are all gone:
  // those of the last browser session, when this one's start was not
  // heard (the extension reloaded or updated between the two, or at the
  // start). Window ids are not used again by a browser.
  async leftOver() {
    const windowRecords = (await this.#platform.readRecords()) || {};
    const ids = Object.keys(windowRecords);
    if (ids.length === 0) {
      return false;
    }
    const open = new Set((await this.#platform.windows()).map((window) => String(window.id)));
    return !ids.some((id) => open.has(id));
  }
}

// A window in fullscreen comes back as it was before: its record keeps the
// frame of its last record (its tabs are what they are now).
function comingBack(signature, record) {
  if (signature.state !== "fullscreen" || !record || record.signature.state === "fullscreen") {
    return signature;
  }
  const { left, top, width, height, state } = record.signature;
  return { ...signature, left, top, width, height, state };
}
