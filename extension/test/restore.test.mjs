// node --test extension/test
// Choices across a browser restart, played through Restorer against a fake
// browser with its own clock: generated last sessions and restores (windows
// alike, windows closed, opened, changed or merged while the restore runs,
// a URL's window, a crash's start window, events in any order, decisions
// asked for concurrently, the worker started again, a start that restores
// nothing) and the rules: no window ever gets a choice that was not made
// for the window it was restored from, and no window in front waits long
// for the decision. GLYPHWICK_SEED fixes the generated sessions (CI does);
// a failure prints the seed and the smallest session that breaks the rule.
import assert from "node:assert/strict";
import { test } from "node:test";
import fc from "fast-check";

import { MISSING_QUIET_MS, RESTORE_LIMIT_MS, matchRestored } from "../restore-match.js";
import { FRONT_WAIT_MS, Restorer } from "../restore.js";
import { FakeClock } from "./fake-clock.mjs";

const SEED = process.env.GLYPHWICK_SEED ? Number(process.env.GLYPHWICK_SEED) : Date.now() % 2147483647;
const RUNS = Number(process.env.GLYPHWICK_RUNS || 400);
const COLOURS = ["blue", "green", "red"];

// A window's look, from few values, so that windows alike are common.
const SCREEN = { left: 0, top: 0, width: 1280, height: 1024 };
function look({ maximised, left, tabs, pinned, active }) {
  const frame = maximised ? { ...SCREEN, state: "maximized" }
    : { left, top: 40, width: 600, height: 500, state: "normal" };
  return { ...frame, tabs, pinned: Math.min(pinned, tabs), active: Math.min(active, tabs - 1) };
}
const lookArb = fc.record({
  maximised: fc.boolean(), left: fc.constantFrom(0, 640), tabs: fc.integer({ min: 1, max: 2 }),
  pinned: fc.integer({ min: 0, max: 1 }), active: fc.integer({ min: 0, max: 1 }),
}).map(look);

const timeArb = fc.integer({ min: 0, max: 150000 });
// What became of each window of the last session: back as it was, back and
// then changed or closed, or not back (not restored, or merged into the
// crash's start window).
const fateArb = fc.oneof(
  fc.record({ kind: fc.constant("back"), at: fc.integer({ min: 0, max: 3000 }) }),
  fc.record({ kind: fc.constant("closed"), at: fc.integer({ min: 0, max: 3000 }), after: fc.integer({ min: 0, max: 1500 }) }),
  fc.record({ kind: fc.constant("back"), at: timeArb }),
  fc.record({ kind: fc.constant("changed"), at: timeArb, after: fc.integer({ min: 0, max: 60000 }), to: lookArb }),
  fc.record({ kind: fc.constant("born-changed"), at: timeArb, to: lookArb }),
  fc.record({ kind: fc.constant("closed"), at: timeArb, after: fc.integer({ min: 0, max: 60000 }) }),
  fc.record({ kind: fc.constant("absent") }),
);
// Windows that were no window of the last session: a URL's, one the user
// opened, a crash's start window (mergedFrom: a window of the last session
// whose tabs it took).
const extraArb = fc.record({ at: timeArb, look: lookArb, mergedFrom: fc.option(fc.nat(), { nil: undefined }) });

// Windows opened in the restore's first seconds, as often as later.
const earlyExtraArb = fc.record({ at: fc.integer({ min: 0, max: 3000 }), look: lookArb, mergedFrom: fc.constant(undefined) });

const sessionArb = fc.record({
  records: fc.array(fc.record({ look: lookArb, colour: fc.option(fc.constantFrom(...COLOURS), { nil: null }) }),
    { minLength: 1, maxLength: 5 }),
  // the browser restores the last session, or (its default start) opens a new window instead
  restores: fc.boolean(),
  // when the records are taken: at the start, or (a start the worker did not
  // hear of: the extension reloaded or updated) when a worker first looks
  takenAt: fc.oneof(fc.constant(0), fc.integer({ min: 0, max: 3000 })),
  fates: fc.array(fateArb, { minLength: 5, maxLength: 5 }),
  extras: fc.array(fc.oneof(extraArb, earlyExtraArb), { maxLength: 3 }),
  // decisions asked for (focus changes, timers), worker restarts, the delays
  // of the browser's answers and of storage writes
  nudges: fc.array(timeArb, { maxLength: 6 }),
  restarts: fc.array(timeArb, { maxLength: 2 }),
  delays: fc.array(fc.integer({ min: 0, max: 400 }), { minLength: 8, maxLength: 8 }),
});

// When a tab of the last session was last in front: before this start.
const LAST_SESSION_AT = -60000;

class FakeBrowser extends FakeClock {
  open = new Map();     // id -> look
  origin = new Map();   // id -> index of the last session's window it was restored from, or null
  madeAt = new Map();   // id -> when it was made
  waits = [];           // { windowId, at }: each time pending() said a window waits
  looks = new Map();    // id -> each look the browser's answers to windows() showed
  stored = null;        // the restore as storage has it
  given = [];           // { windowId, choice, saw }
  decisions = 0;
  #delays;
  #turn = 0;

  constructor(delays) {
    super();
    this.#delays = delays;
  }

  delay() {
    return this.#delays[this.#turn++ % this.#delays.length];
  }

  // A worker's view: once it is gone, nothing it waits for comes back.
  worker() {
    const worker = { alive: true };
    const later = (ms, value) => new Promise((resolve) => this.setTimer(() => {
      if (worker.alive) {
        resolve(typeof value === "function" ? value() : value);
      }
    }, ms, worker));
    worker.platform = {
      now: () => this.time,
      setTimer: (fn, ms) => this.setTimer(() => worker.alive && fn(), ms, worker),
      clearTimer: (id) => this.clearTimer(id),
      windows: () => later(this.delay(), () => {
        for (const [id, look] of this.open) {
          this.looks.set(id, [...(this.looks.get(id) || []), JSON.stringify(look)]);
        }
        // A restored window's tabs besides the active one were last in
        // front in the last session; every other tab since it was made.
        return [...this.open].map(([id, signature]) => ({ id, signature, tabs: {
          oldest: this.origin.get(id) !== null && signature.tabs >= 2 ? LAST_SESSION_AT : this.madeAt.get(id),
          active: this.madeAt.get(id),
        } }));
      }),
      readPending: () => later(this.delay(), () => structuredClone(this.stored)),
      savePending: (value) => {
        const copy = structuredClone(value);
        return later(this.delay(), () => {
          this.stored = copy;  // lands whether or not the worker still lives to hear it
        }).then(() => undefined);
      },
      give: async (matches) => {
        for (const { windowId, record } of matches) {
          // what the extension could have seen by the decision: every look shown so far
          this.given.push({ windowId, choice: record.choice, saw: new Map(this.looks) });
        }
      },
      settled: () => {
        ++this.decisions;
        this.decidedAt = this.time;
      },
    };
    return worker;
  }
}

// The session's records as the extension stored them at quit, and the
// browser's events at the next start, in time order.
function scenario(session) {
  const records = session.records.map((record, n) => ({
    choice: record.colour ? { kind: "builtin", id: record.colour, n } : null, signature: record.look,
  }));
  const events = [];
  let id = 100;
  session.records.forEach((record, n) => {
    const fate = session.fates[n];
    const windowId = ++id;
    if (!session.restores) {
      return;
    }
    switch (fate.kind) {
      case "back":
        events.push({ at: fate.at, make: [windowId, record.look, n] });
        break;
      case "changed":
        events.push({ at: fate.at, make: [windowId, record.look, n] });
        events.push({ at: fate.at + fate.after, change: [windowId, fate.to] });
        break;
      case "born-changed":
        events.push({ at: fate.at, make: [windowId, fate.to, n] });
        break;
      case "closed":
        events.push({ at: fate.at, make: [windowId, record.look, n] });
        events.push({ at: fate.at + fate.after, close: windowId });
        break;
      default:
        break;
    }
  });
  if (!session.restores) {
    // the default start: a window of one new tab where the last window was
    events.push({ at: 0, make: [++id, { ...records[0].signature, tabs: 1, pinned: 0, active: 0 }, null] });
  }
  for (const extra of session.extras) {
    const merged = session.restores && extra.mergedFrom !== undefined && extra.mergedFrom < records.length &&
      session.fates[extra.mergedFrom].kind === "absent" ? extra.mergedFrom : null;
    events.push({ at: extra.at, make: [++id, extra.look, merged] });
  }
  for (const at of session.nudges) {
    events.push({ at, nudge: true });
  }
  for (const at of session.restarts) {
    events.push({ at, restart: true });
  }
  events.sort((a, b) => a.at - b.at);
  return { records, events, takenAt: session.takenAt };
}

// Plays the restore of `records` through `events` ({ at } with make: [id,
// look, origin], change: [id, look], close: id, nudge, or restart).
async function play({ records, events, delays = [0], takenAt = 0 }) {
  const browser = new FakeBrowser(delays);
  let worker = browser.worker();
  let restorer = new Restorer(worker.platform);
  let taken = false;
  const take = () => {
    if (!taken) {
      taken = true;
      restorer.begin(records);
    }
  };
  if (takenAt === 0) {
    take();
  }
  for (const event of events) {
    if (event.at >= takenAt) {
      await browser.advanceTo(takenAt);
      take();
    }
    await browser.advanceTo(event.at);
    if (event.make) {
      const [windowId, signature, origin] = event.make;
      browser.open.set(windowId, signature);
      browser.origin.set(windowId, origin);
      browser.madeAt.set(windowId, browser.time);
      restorer.changed();
      askPending(browser, restorer, windowId);  // it comes to the front
    } else if (event.change) {
      browser.open.set(event.change[0], event.change[1]);
      restorer.changed();
    } else if (event.close !== undefined) {
      browser.open.delete(event.close);
      restorer.changed();
    } else if (event.nudge) {
      restorer.settle();
      restorer.settle();
      for (const windowId of browser.open.keys()) {
        askPending(browser, restorer, windowId);
      }
    } else if (event.restart) {
      worker.alive = false;
      browser.dropTimersOf(worker);
      worker = browser.worker();
      restorer = new Restorer(worker.platform);
    }
  }
  await browser.advanceTo(takenAt);
  take();
  await browser.advanceTo((events.at(-1)?.at ?? 0) + RESTORE_LIMIT_MS + 60000);
  return { browser, records };
}

// The sender asks whether the window in front waits for the decision.
function askPending(browser, restorer, windowId) {
  restorer.pending(windowId).then((waits) => {
    if (waits) {
      browser.waits.push({ windowId, at: browser.time });
    }
  });
}

// No window waits for the decision longer than the bound after it was made
// (plus what the browser's answers, a new worker's reading of the stored
// restore and its own look take).
const WAIT_SLACK_MS = 1500;
function checkWaitsBounded({ browser }) {
  blind.waited += browser.waits.length > 0 ? 1 : 0;
  for (const { windowId, at } of browser.waits) {
    const waited = at - browser.madeAt.get(windowId);
    assert.ok(waited < FRONT_WAIT_MS + WAIT_SLACK_MS, `window ${windowId} waited ${waited} ms for the decision`);
  }
}

// The rule, checked on one played session. What the extension cannot see
// is left out: a window that, whenever the extension looked, looked exactly
// like a last-session window in every respect the extension may read, while
// that window's own never did (it was not back when the restore was
// decided, or came back changed): a start window, one the user opened, or
// another window that came back already changed. Counted in `blind`.
const blind = { sessions: 0, played: 0, waited: 0 };
function checkOnlyOwnChoices({ browser, records }) {
  ++blind.played;
  for (const { windowId, choice, saw } of browser.given) {
    const origin = browser.origin.get(windowId);
    if (origin === choice.n) {
      continue;
    }
    const like = (look) => look === JSON.stringify(records[choice.n].signature);
    const ownSeenAlike = [...saw].some(([id, looks]) => browser.origin.get(id) === choice.n && looks.some(like));
    const unseeable = !ownSeenAlike && saw.get(windowId).every(like);
    assert.ok(unseeable,
      `window ${windowId} (restored from ${origin}) got the choice of the last session's window ${choice.n}`);
    ++blind.sessions;
  }
  assert.ok(browser.decisions <= 1, `${browser.decisions} decisions`);
}

// Named sessions: what users met, and what the generated sessions found.
// Windows of two tabs, which show whether they were restored.
const A_LOOK = look({ maximised: true, tabs: 2, pinned: 0, active: 0 });
const NORMAL = (left, tabs = 2) => look({ maximised: false, left, tabs, pinned: 0, active: 0 });
const NEW_TAB = (frame) => ({ ...frame, tabs: 1, pinned: 0, active: 0 });
const chosen = (colour, n) => ({ kind: "builtin", id: colour, n });
const cases = [
  {
    name: "started with a URL: its tab opens in the window with a choice, whose look-alike without one gets nothing",
    records: [{ choice: chosen("blue", 0), signature: A_LOOK }, { choice: null, signature: A_LOOK },
      { choice: chosen("green", 2), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, { ...A_LOOK, tabs: 3, active: 2 }, 0] }, { at: 0, make: [2, A_LOOK, 1] },
      { at: 0, make: [3, NORMAL(640), 2] }],
    given: { 3: "green" },
  },
  {
    name: "a window un-maximised 0.9 s into the restore: neither it nor its look-alike gets anything",
    records: [{ choice: chosen("blue", 0), signature: A_LOOK }, { choice: null, signature: A_LOOK },
      { choice: chosen("green", 2), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, A_LOOK, 0] }, { at: 0, make: [2, A_LOOK, 1] }, { at: 0, make: [3, NORMAL(640), 2] },
      { at: 900, change: [1, NORMAL(0)] }],
    given: { 3: "green" },
  },
  {
    name: "a crash restore, Restore clicked at 30 s, the first window merged into the start window",
    records: [{ choice: chosen("blue", 0), signature: A_LOOK }, { choice: null, signature: A_LOOK },
      { choice: chosen("green", 2), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, A_LOOK, null] }, { at: 30000, make: [2, A_LOOK, 1] },
      { at: 30000, make: [3, NORMAL(640), 2] }],
    given: { 3: "green" },
  },
  {
    name: "a window closed during the restore costs the others nothing",
    records: [{ choice: chosen("blue", 0), signature: NORMAL(0) }, { choice: chosen("red", 1), signature: NORMAL(640) },
      { choice: chosen("green", 2), signature: { ...A_LOOK, tabs: 3 } }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }, { at: 0, make: [2, NORMAL(640), 1] },
      { at: 0, make: [3, { ...A_LOOK, tabs: 3 }, 2] }, { at: 1000, close: 2 }],
    given: { 1: "blue", 3: "green" },
  },
  {
    // a window opened in this session shows no tab from before it, so even one alike is no look-alike
    name: "a window opened during the quiet costs the others nothing, even one that looks like one of them",
    records: [{ choice: chosen("blue", 0), signature: NORMAL(0) },
      { choice: chosen("red", 1), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }, { at: 0, make: [2, NORMAL(640), 1] },
      { at: 1500, make: [3, A_LOOK, null] }, { at: 1800, make: [4, NORMAL(640), null] }],
    given: { 1: "blue", 2: "red" },
  },
  {
    name: "the windows of a profile opened 132 s after the browser started",
    records: [{ choice: chosen("blue", 0), signature: NORMAL(0) },
      { choice: chosen("red", 1), signature: NORMAL(640) }],
    events: [{ at: 132000, make: [1, NORMAL(0), 0] }, { at: 132000, make: [2, NORMAL(640), 1] }],
    given: { 1: "blue", 2: "red" },
  },
  {
    name: "a maximised window first seen at its normal size waits until it is maximised",
    records: [{ choice: chosen("blue", 0), signature: A_LOOK },
      { choice: chosen("red", 1), signature: NORMAL(640, 2) }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }, { at: 0, make: [2, NORMAL(640, 2), 1] },
      { at: 1900, change: [1, A_LOOK] }],
    given: { 1: "blue", 2: "red" },
  },
  {
    name: "decisions asked for at once, and a new worker meanwhile, decide once",
    records: [{ choice: chosen("blue", 0), signature: NORMAL(0) }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }, { at: 2000, nudge: true }, { at: 2000, restart: true },
      { at: 2000, nudge: true }],
    delays: [300, 0, 150],
    given: { 1: "blue" },
  },
  {
    // found by the generated sessions: a window seen as one window of the
    // last session that then looks like another, whose own came back changed
    name: "a window that changes into another's look during the restore gets nothing",
    records: [{ choice: chosen("blue", 0), signature: { ...NORMAL(640), pinned: 1 } },
      { choice: null, signature: NORMAL(0) }],
    events: [{ at: 0, make: [2, NORMAL(0), 1] }, { at: 500, change: [2, { ...NORMAL(640), pinned: 1 }] },
      { at: 44000, make: [1, NORMAL(0, 3), 0] }],
    given: {},
  },
  {
    // found by the generated sessions: a new worker forgot what the last one had seen
    name: "the same when a new worker takes over after the change",
    records: [{ choice: chosen("blue", 0), signature: { ...NORMAL(640), pinned: 1 } },
      { choice: null, signature: NORMAL(0) }],
    events: [{ at: 0, make: [2, NORMAL(0), 1] }, { at: 500, change: [2, { ...NORMAL(640), pinned: 1 }] },
      { at: 600, restart: true }, { at: 44000, make: [1, NORMAL(0, 3), 0] }],
    given: {},
  },
  // What users of the browser's default start met: its window was taken for the last session's.
  {
    name: "the default start's window, where the last window with a choice was, gets nothing and waits for nothing",
    records: [{ choice: chosen("red", 0), signature: NORMAL(0, 1) }],
    events: [{ at: 0, make: [1, NEW_TAB(NORMAL(0)), null] }],
    given: {},
    waits: 0,
  },
  {
    name: "the default start after two windows with choices: its window, like the first, waits for nothing",
    records: [{ choice: chosen("red", 0), signature: NORMAL(0) }, { choice: chosen("green", 1), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, NEW_TAB(NORMAL(0)), null] }, { at: 5000, nudge: true }, { at: 30000, make: [2, NORMAL(0, 1), null] }],
    given: {},
    waits: 0,
  },
  {
    name: "a window the browser does not bring back holds the others up only briefly",
    records: Array.from({ length: 10 }, (_, n) => ({ choice: chosen(COLOURS[n % 3], n), signature: NORMAL(n * 10) })),
    events: Array.from({ length: 10 }, (_, n) => n).filter((n) => n !== 8)
      .map((n) => ({ at: n * 150, make: [n + 1, NORMAL(n * 10), n] })),
    given: Object.fromEntries([0, 1, 2, 3, 4, 5, 6, 7, 9].map((n) => [n + 1, COLOURS[n % 3]])),
    decidedBy: 9 * 150 + MISSING_QUIET_MS,
  },
  {
    name: "a window closed 0.2 s after it appears costs the others nothing",
    records: [0, 1, 2, 3, 4].map((n) => ({ choice: chosen(COLOURS[n % 3], n), signature: NORMAL(n * 100) })),
    events: [...[0, 1, 2, 3, 4].map((n) => ({ at: n * 100, make: [n + 1, NORMAL(n * 100), n] })),
      { at: 200, close: 1 }],
    given: { 2: "green", 3: "red", 4: "blue", 5: "green" },
  },
  {
    name: "a window opened 0.15 s after a restored one, where it is, costs it nothing",
    records: [{ choice: chosen("red", 0), signature: NORMAL(0) }, { choice: chosen("green", 1), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }, { at: 150, make: [3, NEW_TAB(NORMAL(0)), null] },
      { at: 200, make: [2, NORMAL(640), 1] }],
    given: { 1: "red", 2: "green" },
  },
  {
    name: "a crash's start window that took a window's place costs that window nothing",
    records: [{ choice: chosen("red", 0), signature: NORMAL(0) }, { choice: chosen("green", 1), signature: NORMAL(640) }],
    events: [{ at: 0, make: [1, NEW_TAB(NORMAL(0)), null] }, { at: 20000, make: [2, NORMAL(0), 0] },
      { at: 20000, make: [3, NORMAL(640), 1] }],
    given: { 2: "red", 3: "green" },
  },
  {
    name: "a record of an earlier version, without the active tab, is carried over",
    records: [{ choice: chosen("red", 0), signature: (({ active, ...rest }) => rest)(NORMAL(0)) }],
    events: [{ at: 0, make: [1, NORMAL(0), 0] }],
    given: { 1: "red" },
  },
];

for (const c of cases) {
  test(`named session: ${c.name}`, async () => {
    const { browser } = await play(c);
    const given = Object.fromEntries(browser.given.map(({ windowId, choice }) => [windowId, choice.id]));
    assert.deepEqual(given, c.given);
    assert.equal(browser.decisions, 1);
    if (c.waits !== undefined) {
      assert.equal(browser.waits.length, c.waits, "times a window waited for the decision");
    }
    if (c.decidedBy !== undefined) {
      assert.ok(browser.decidedAt <= c.decidedBy, `decided at ${browser.decidedAt} ms`);
    }
    checkWaitsBounded({ browser });
  });
}

const seedNote = () => `seed ${SEED} (GLYPHWICK_SEED=${SEED} repeats it)`;

test(`no restored window gets another window's choice (${RUNS} generated sessions)`, async (t) => {
  await fc.assert(fc.asyncProperty(sessionArb, async (session) => {
    const played = await play({ ...scenario(session), delays: session.delays });
    checkOnlyOwnChoices(played);
    checkWaitsBounded(played);
  }),
    { seed: SEED, numRuns: RUNS })
    .catch((error) => {
      error.message = `${seedNote()}\n${error.message}\n${error.cause ? error.cause.message : ""}`;
      throw error;
    });
  t.diagnostic(`${seedNote()}; ${blind.played} sessions played, shrinking included; in ${blind.sessions} a ` +
    "window took the choice of a last-session window it looked exactly like, whose own never looked so; in " +
    `${blind.waited} a window waited for the decision`);
});

// Restored exactly as it was (each window back at once, nothing else): each
// window unlike every other that shows it was restored (a tab besides its
// active one) gets its own choice, the rest nothing.
test(`a restore that is exactly the last session gives every window unlike the others its own (${RUNS} sessions)`,
  async () => {
    const exactArb = sessionArb.map((session) => ({
      ...session, extras: [], restarts: [], restores: true,
      fates: session.fates.map((fate, n) => ({ kind: "back", at: (n * 137) % 2000 })),
    }));
    await fc.assert(fc.asyncProperty(exactArb, async (session) => {
      const played = await play({ ...scenario(session), delays: session.delays });
      checkOnlyOwnChoices(played);
      const expected = played.records.map((record, n) => [n, record]).filter(([, record]) => record.choice &&
        record.signature.tabs >= 2 && played.records.filter((other) => JSON.stringify(other.signature) === JSON.stringify(record.signature))
          .length === 1).map(([n]) => n).sort();
      const got = played.browser.given.map(({ choice }) => choice.n).sort();
      assert.deepEqual(got, expected);
    }), { seed: SEED, numRuns: RUNS })
      .catch((error) => {
        error.message = `${seedNote()}\n${error.message}\n${error.cause ? error.cause.message : ""}`;
        throw error;
      });
  });
