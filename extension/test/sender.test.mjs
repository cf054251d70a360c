// node --test extension/test
// The sending rules played through IconSender against a fake browser with its
// own clock: which window was in front when each icon went, what counts as
// served, and what the badge showed.
import assert from "node:assert/strict";
import { test } from "node:test";

import { NO_WINDOW, chooseForWindow } from "../decide.js";
import { HOST_MISSING, NO_ANSWER, hostResult } from "../host.js";
import { IconSender } from "../sender.js";
import { FakeClock } from "./fake-clock.mjs";

const blue = { kind: "builtin", id: "blue" };
const red = { kind: "builtin", id: "red" };
const site = { kind: "site" };
const base = { auto: true, profileChoice: blue, lastError: "", helper: "1-a" };
const TIMED_OUT = "The Glyphwick host did not finish within 10 s.";

const pageA = { url: "https://a.example/one", favIconUrl: "https://a.example/favicon.ico" };
const pageA2 = { url: "https://a.example/two", favIconUrl: "https://a.example/favicon.ico" };
const pageB = { url: "https://b.example/", favIconUrl: "https://b.example/icon.png" };
const pageC = { url: "https://c.example/", favIconUrl: "https://c.example/icon.png" };
const bare = { url: "https://bare.example/", favIconUrl: "" };

class FakeBrowser extends FakeClock {
  focused = NO_WINDOW;
  pages = {};
  sends = [];
  shown = [];
  looks = 0;

  constructor(state, hostRuns) {
    super();
    this.state = structuredClone(state);
    // per send: milliseconds, or [milliseconds, error], or [milliseconds,
    // reply] with the host's answer
    this.hostRuns = [...hostRuns];
  }

  async focusedWindow() {
    ++this.looks;
    return this.focused;
  }
  async isFocused(id) { return this.focused === id; }
  async restorePending() { return this.restoring; }
  async activePage(id) { return this.pages[id] || null; }
  async load() { return structuredClone(this.state); }
  async update(change) {
    this.state = change(structuredClone(this.state));
    return structuredClone(this.state);
  }
  async iconFor(wanted) {
    if (this.iconMs) {
      await new Promise((resolve) => this.setTimer(resolve, this.iconMs));
    }
    return wanted.key;
  }
  async showError(error) { this.shown.push(error); }
  activity = [];
  async noteActivity(entry) { this.activity.push(`${entry.at} w${entry.windowId} ${entry.wanted.key} ${entry.answer}`); }

  connect(key) {
    const [ms, outcome] = [].concat(this.hostRuns.shift() ?? 50);
    const result = typeof outcome === "object" ? hostResult(outcome, "Native host has exited.")
      : { error: outcome || "", delivered: !outcome, helper: outcome ? "" : "1-a" };
    const record = `${this.time} w${this.focused} ${key}`;
    const index = this.sends.push(record) - 1;
    return {
      done: new Promise((resolve) => this.setTimer(() => resolve(result), ms)),
      abandon: () => { this.sends[index] += " abandoned"; },
    };
  }
}

// Steps: { at } runs the clock; { focus }, { page: [window, page] },
// { press } (button or shortcut), { menu: [window, choice] } are the user's;
// { quietFocus } is a window coming to the front without an event;
// { restored: { window: choice } } a pending restore decided (restoring:
// one is pending from the start).
// start: begin as a new worker does (shown error, lookout).
async function play({
  state = base, hostRuns = [], pages = {}, focused = NO_WINDOW, iconMs = 0, start = false, restoring = false, steps,
}) {
  const browser = new FakeBrowser(state, hostRuns);
  browser.restoring = restoring;
  browser.iconMs = iconMs;
  browser.pages = { ...pages };
  browser.focused = focused;
  const sender = new IconSender(browser);
  if (start) {
    sender.start();
  } else {
    sender.wake();
  }
  for (const step of steps) {
    if (step.at !== undefined) {
      await browser.advanceTo(step.at);
    } else if (step.focus !== undefined) {
      browser.focused = step.focus;
      sender.focusChanged();
    } else if (step.quietFocus !== undefined) {
      browser.focused = step.quietFocus;
    } else if (step.page) {
      browser.pages[step.page[0]] = step.page[1];
      sender.wake();
    } else if (step.press !== undefined) {
      sender.request(step.press);
    } else if (step.restored) {
      browser.restoring = false;
      for (const [id, choice] of Object.entries(step.restored)) {
        await browser.update((s) => chooseForWindow(s, Number(id), choice));
      }
      sender.wake();
    } else if (step.menu) {
      await browser.update((s) => chooseForWindow(s, step.menu[0], step.menu[1]));
      sender.request(step.menu[0]);
    }
  }
  await browser.advanceTo(browser.time + 60000);
  await sender.whenIdle();
  return browser;
}

const MOVED = [50, { ok: false, error: "focus-moved", message: "moved" }];
const pageA2Loading = { url: pageA2.url, favIconUrl: "", loading: true };
const pageA2Bare = { url: pageA2.url, favIconUrl: "" };

const cases = [
  {
    name: "after a restart the window in front waits for the restore and is sent only the icon it decides",
    restoring: true,
    start: true,
    focused: 1,
    steps: [{ at: 1000 }, { focus: 1 }, { at: 2600 }, { restored: { 1: red } }],
    sends: ["2600 w1 builtin:red"],
    served: { 1: "builtin:red" },
  },
  {
    name: "a restore dropped unmatched at its bound lets the profile's icon go",
    restoring: true,
    start: true,
    focused: 1,
    steps: [{ at: 120000 }, { restored: {} }],
    sends: ["120000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "the button does not wait for a restore",
    restoring: true,
    focused: 1,
    steps: [{ press: 1 }],
    sends: ["0 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "a host answering focus-moved while its window stays in front: one host a minute from the lookout, " +
      "one more at a focus event",
    hostRuns: [MOVED, MOVED, MOVED, MOVED, MOVED],
    steps: [{ focus: 1 }, { at: 70000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "61000 w1 builtin:blue", "70000 w1 builtin:blue"],
    served: {},
  },
  {
    name: "a new page of the same site keeps the site's icon while its own comes late",
    state: { ...base, profileChoice: site },
    pages: { 1: pageA },
    steps: [{ focus: 1 }, { at: 5000 }, { page: [1, pageA2Loading] }, { at: 5300 }, { page: [1, pageA2Bare] },
      { at: 7500 }, { page: [1, pageA2] }],
    sends: ["1000 w1 site:https://a.example"],
    served: { 1: "site:https://a.example" },
  },
  {
    name: "a new page of the same site whose icon never comes gets the fallback three seconds after its load",
    state: { ...base, profileChoice: site },
    pages: { 1: pageA },
    steps: [{ focus: 1 }, { at: 5000 }, { page: [1, pageA2Loading] }, { at: 5300 }, { page: [1, pageA2Bare] }],
    sends: ["1000 w1 site:https://a.example", "8300 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "each window gets its icon the first time it comes to the front, and only then",
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }, { at: 200 }, { focus: 1 }, { at: 300 }, { focus: 2 }],
    sends: ["0 w1 builtin:blue", "100 w2 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
  },
  {
    name: "nothing is sent while no window of this browser is in front",
    steps: [{ at: 100 }, { focus: NO_WINDOW }, { at: 200 }, { focus: 3 }],
    sends: ["200 w3 builtin:blue"],
    served: { 3: "builtin:blue" },
  },
  {
    name: "a window that left the front before the host ended is not served, and is sent again when back",
    hostRuns: [500],
    steps: [{ focus: 1 }, { at: 100 }, { focus: NO_WINDOW }, { at: 2000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "2000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "a window that left and came back before the host ended counts as served",
    hostRuns: [500],
    steps: [{ focus: 1 }, { at: 100 }, { focus: NO_WINDOW }, { at: 300 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "a focus change during a send waits only for that send",
    hostRuns: [500],
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }],
    sends: ["0 w1 builtin:blue", "500 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
  },
  {
    name: "a slow send is abandoned at its limit; sends due for windows no longer in front are dropped",
    hostRuns: [15000],
    steps: [{ focus: 1 }, { at: 2000 }, { focus: 2 }, { at: 4000 }, { focus: 3 }, { at: 12000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue abandoned", "10000 w3 builtin:blue", "12000 w1 builtin:blue"],
    served: { 1: "builtin:blue", 3: "builtin:blue" },
    shown: [TIMED_OUT, ""],
  },
  {
    name: "an error shown before, even in another browser session, is cleared by the first success",
    state: { ...base, lastError: HOST_MISSING },
    steps: [{ focus: 1 }],
    sends: ["0 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
    shown: [""],
  },
  {
    name: "a reply from a new helper run re-serves the windows the earlier one served, each at its next focus",
    hostRuns: [[50, { ok: true, helper: "7-a" }], [50, { ok: true, helper: "7-a" }],
      [50, { ok: true, helper: "9-b" }], [50, { ok: true, helper: "9-b" }], [50, { ok: true, helper: "9-b" }]],
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }, { at: 300 }, { focus: 3 }, { at: 400 }, { focus: 1 }, { at: 500 },
      { focus: 2 }, { at: 600 }, { focus: 3 }, { at: 700 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "100 w2 builtin:blue", "300 w3 builtin:blue", "400 w1 builtin:blue",
      "500 w2 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue", 3: "builtin:blue" },
  },
  {
    // a helper of an earlier version says no run: each ok may come from a new one
    name: "an ok that names no helper run re-serves the other windows at their next focus",
    hostRuns: [[50, { ok: true }], [50, { ok: true }], [50, { ok: true }], [50, { ok: true }]],
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }, { at: 300 }, { focus: 1 }, { at: 400 }, { focus: 1 }, { at: 500 },
      { focus: 2 }],
    sends: ["0 w1 builtin:blue", "100 w2 builtin:blue", "300 w1 builtin:blue", "500 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
  },
  {
    name: "a served window is sent again once no host has run for a minute; then not for another; idle sends nothing",
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }, { at: 30000 }, { focus: 1 }, { at: 70000 }, { focus: 2 },
      { at: 80000 }, { focus: 1 }, { at: 200000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "100 w2 builtin:blue", "70000 w2 builtin:blue", "200000 w1 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
  },
  {
    name: "a missing host is tried once, not on every focus change; the button tries again",
    hostRuns: [[20, HOST_MISSING], [20, HOST_MISSING], 20],
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }, { at: 200 }, { press: 2 }, { at: 300 }, { press: 2 }],
    sends: ["0 w1 builtin:blue", "200 w2 builtin:blue", "300 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
    shown: [HOST_MISSING, ""],
  },
  {
    name: "the host's answer decides: a refusal is shown and the window stays unserved until an ok",
    hostRuns: [[20, { ok: false, error: "busy", message: "The Glyphwick helper was busy." }],
      [20, { ok: true, helper: "1-a" }]],
    steps: [{ focus: 1 }, { at: 1000 }, { focus: 2 }, { at: 1100 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "1000 w2 builtin:blue", "1100 w1 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
    shown: ["The Glyphwick helper was busy.", ""],
    // what the options page's "Recent activity" lists
    activity: ["20 w1 builtin:blue The Glyphwick helper was busy.", "1020 w2 builtin:blue ok",
      "1150 w1 builtin:blue ok"],
  },
  {
    name: "a host that moved on because the window left the front is no error; the window is sent again",
    hostRuns: [[20, { ok: false, error: "focus-moved", message: "Another window came to the front." }]],
    steps: [{ focus: 1 }, { at: 10 }, { quietFocus: NO_WINDOW }, { at: 1000 }, { focus: 2 }, { at: 1100 },
      { focus: 1 }],
    sends: ["0 w1 builtin:blue", "1000 w2 builtin:blue", "1100 w1 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
  },
  {
    name: "a host that ends without an answer is an error",
    hostRuns: [[20, null]],
    steps: [{ focus: 1 }],
    sends: ["0 w1 builtin:blue"],
    served: {},
    shown: [NO_ANSWER],
  },
  {
    name: "an icon handed over after its window left the front is corrected on the window that took it",
    state: { ...base, sent: { 2: "builtin:blue" }, windowChoices: { 1: red } },
    hostRuns: [500],
    steps: [{ focus: 1 }, { at: 100 }, { focus: 2 }],
    sends: ["0 w1 builtin:red", "500 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
  },
  {
    name: "a host that saw another window take the icon answers focus-moved: the window in front gets its own back",
    state: { ...base, sent: { 2: "builtin:blue" }, windowChoices: { 1: red } },
    hostRuns: [[500, { ok: false, error: "focus-moved", message: "Another window came to the front." }]],
    steps: [{ focus: 1 }, { at: 100 }, { quietFocus: 2 }],
    sends: ["0 w1 builtin:red", "500 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
  },
  {
    name: "a window closed during its send: the window in front then gets its own icon back",
    state: { ...base, sent: { 2: "builtin:blue" }, windowChoices: { 1: red } },
    hostRuns: [3000],
    steps: [{ focus: 1 }, { at: 1000 }, { quietFocus: 2 }, { at: 2000 }, { focus: 2 }],
    sends: ["0 w1 builtin:red", "3000 w2 builtin:blue"],
    served: { 2: "builtin:blue" },
  },
  {
    name: "a window that comes to the front without an event is found by the lookout after start",
    start: true,
    steps: [{ at: 2500 }, { quietFocus: 1 }],
    sends: ["3000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "a window whose send the host refused because the front moved gets it when back, without an event",
    hostRuns: [[20, { ok: false, error: "focus-moved", message: "moved" }]],
    steps: [{ focus: 1 }, { at: 100 }, { quietFocus: NO_WINDOW }, { at: 4500 }, { quietFocus: 1 }],
    sends: ["0 w1 builtin:blue", "5000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "a new worker shows the error the last one showed",
    state: { ...base, lastError: HOST_MISSING, hostMissing: true },
    start: true,
    focused: 1,
    steps: [],
    sends: [],
    served: {},
    shown: [HOST_MISSING],
  },
  {
    name: "a page that never finishes loading gets its site's icon after a few seconds",
    state: { ...base, profileChoice: site },
    pages: { 1: { ...pageA, loading: true } },
    steps: [{ focus: 1 }],
    sends: ["5000 w1 site:https://a.example"],
    served: { 1: "site:https://a.example" },
  },
  {
    name: "without the site mode's permissions the site's icon is not used: the icon chosen before it is",
    state: { ...base, profileChoice: site, fallbackChoice: red, siteAllowed: false },
    pages: { 1: pageA },
    steps: [{ focus: 1 }],
    sends: ["0 w1 builtin:red"],
    served: { 1: "builtin:red" },
  },
  {
    name: "another failure is tried again at the next focus, not at once",
    hostRuns: [[20, "Native host has crashed."]],
    steps: [{ focus: 1 }, { at: 1000 }, { focus: 2 }, { at: 1100 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "1000 w2 builtin:blue", "1100 w1 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
    shown: ["Native host has crashed.", ""],
  },
  {
    name: "the button sends again to a served window; a press for a window that has left the front is dropped",
    hostRuns: [50, 50, 500],
    steps: [{ focus: 1 }, { at: 100 }, { press: 1 }, { at: 200 }, { focus: 2 }, { at: 300 }, { press: 1 }],
    sends: ["0 w1 builtin:blue", "100 w1 builtin:blue", "200 w2 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
  },
  {
    name: "a window's own choice from the menu wins over the profile's",
    steps: [{ focus: 1 }, { at: 100 }, { menu: [1, red] }, { at: 200 }, { focus: 2 }, { at: 300 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "100 w1 builtin:red", "200 w2 builtin:blue"],
    served: { 1: "builtin:red", 2: "builtin:blue" },
  },
  {
    name: "after a reload of the extension a window that has its icon is sent nothing",
    state: { ...base, sent: { 1: "builtin:red" }, windowChoices: { 1: red } },
    focused: 1,
    steps: [{ at: 100 }, { focus: 2 }],
    sends: ["100 w2 builtin:blue"],
    served: { 1: "builtin:red", 2: "builtin:blue" },
  },
  {
    name: "automatic mode off: only the button sends",
    state: { ...base, auto: false },
    steps: [{ focus: 1 }, { at: 100 }, { press: 1 }],
    sends: ["100 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "the site's icon goes once a page has shown one site for a second, not again for the same site",
    state: { ...base, profileChoice: site },
    pages: { 1: pageA },
    steps: [
      { focus: 1 }, { at: 1500 }, { page: [1, pageB] }, { at: 1800 }, { page: [1, pageC] }, { at: 4000 },
      { page: [1, { ...pageA2, url: "https://c.example/other" }] }, { at: 6000 }, { page: [1, pageA2] },
    ],
    sends: ["1000 w1 site:https://a.example", "2800 w1 site:https://c.example", "7000 w1 site:https://a.example"],
    served: { 1: "site:https://a.example" },
  },
  {
    name: "a page still loading sends nothing; a page without an icon gets the profile's once it had time for one",
    state: { ...base, windowChoices: { 1: site } },
    pages: { 1: { ...pageB, loading: true } },
    steps: [{ focus: 1 }, { at: 3000 }, { page: [1, pageB] }, { at: 5000 }, { page: [1, bare] }, { at: 8500 },
      { page: [1, { url: "chrome://newtab/", favIconUrl: "" }] }],
    sends: ["3000 w1 site:https://b.example", "8000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
  },
  {
    name: "with the site's icon as the profile's, pages without one get the icon chosen before it",
    state: { ...base, profileChoice: site, fallbackChoice: red },
    pages: { 1: bare },
    steps: [{ focus: 1 }],
    sends: ["3000 w1 builtin:red"],
    served: { 1: "builtin:red" },
  },
  {
    name: "an icon still being made when its window leaves the front is not sent",
    state: { ...base, profileChoice: site },
    pages: { 1: pageA },
    iconMs: 300,
    steps: [{ focus: 1 }, { at: 1100 }, { focus: NO_WINDOW }],
    sends: [],
    served: {},
  },
  {
    name: "the site's icon goes only to the window in front",
    state: { ...base, profileChoice: site },
    pages: { 1: pageA, 2: pageB },
    steps: [{ focus: 1 }, { at: 500 }, { focus: 2 }, { at: 1200 }, { page: [1, pageC] }],
    sends: ["1500 w2 site:https://b.example"],
    served: { 2: "site:https://b.example" },
  },
  {
    name: "a page whose icon comes a while after it loaded is sent its icon once, not the fallback first",
    state: { ...base, profileChoice: site, fallbackChoice: red },
    pages: { 1: { ...pageA, favIconUrl: "" } },
    steps: [{ focus: 1 }, { at: 2200 }, { page: [1, pageA] }],
    sends: ["2200 w1 site:https://a.example"],
    served: { 1: "site:https://a.example" },
  },
  {
    name: "a slow failure is tried again at the next focus, not by the lookout or a focus event during it",
    hostRuns: [[3000, "Native host has crashed."], 20],
    steps: [{ focus: 1 }, { at: 1500 }, { focus: 1 }, { at: 8000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "8000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
    shown: ["Native host has crashed.", ""],
  },
  {
    name: "a send abandoned at its limit starts no second host for its window until it comes to the front again",
    hostRuns: [30000, 20],
    steps: [{ focus: 1 }, { at: 25000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue abandoned", "25000 w1 builtin:blue"],
    served: { 1: "builtin:blue" },
    shown: [TIMED_OUT, ""],
  },
  {
    name: "a missing host is looked for again at a focus a minute later, and after another error at once",
    hostRuns: [[20, HOST_MISSING], 20, [20, "Native host has crashed."], 20],
    steps: [{ focus: 1 }, { at: 30000 }, { focus: 2 }, { at: 61000 }, { focus: 2 }, { at: 62000 }, { focus: 3 },
      { at: 63000 }, { focus: 1 }],
    sends: ["0 w1 builtin:blue", "61000 w2 builtin:blue", "62000 w3 builtin:blue", "63000 w1 builtin:blue"],
    served: { 1: "builtin:blue", 2: "builtin:blue" },
    shown: [HOST_MISSING, "", "Native host has crashed.", ""],
  },
  {
    name: "an error stays shown through a focus-moved answer",
    state: { ...base, lastError: "The Glyphwick helper was busy." },
    hostRuns: [[20, { ok: false, error: "focus-moved", message: "moved" }]],
    steps: [{ focus: 1 }, { at: 10 }, { quietFocus: NO_WINDOW }],
    sends: ["0 w1 builtin:blue"],
    served: {},
    shown: [],
    lastError: "The Glyphwick helper was busy.",
  },
  {
    name: "an error stays shown through an icon handed over after its window left the front",
    state: { ...base, lastError: "The Glyphwick helper was busy." },
    hostRuns: [500],
    steps: [{ focus: 1 }, { at: 100 }, { quietFocus: NO_WINDOW }],
    sends: ["0 w1 builtin:blue"],
    served: {},
    shown: [],
    lastError: "The Glyphwick helper was busy.",
  },
];

// Nothing polls once the window in front is served: the lookout after a
// start stops at its first look; with no window of this browser in front it
// stops after its bound.
test("the lookout stops once the window in front is served, and after its bound when none is", async () => {
  const served = await play({ start: true, focused: 1, steps: [{ at: 5000 }] });
  assert.deepEqual(served.sends, ["0 w1 builtin:blue"]);
  const looks = served.looks;
  await served.advanceTo(200000);
  assert.equal(served.looks, looks);
  assert.equal(served.pendingTimers(), 0);

  const nobody = await play({ start: true, steps: [] });
  await nobody.advanceTo(300000);
  assert.ok(nobody.looks >= 100 && nobody.looks <= 125, `${nobody.looks} looks`);
  assert.equal(nobody.pendingTimers(), 0);
});

for (const c of cases) {
  test(c.name, async () => {
    const browser = await play(c);
    assert.deepEqual(browser.sends, c.sends);
    assert.deepEqual(browser.state.sent || {}, c.served);
    if (c.shown) {
      assert.deepEqual(browser.shown, c.shown);
    }
    if (c.lastError !== undefined) {
      assert.equal(browser.state.lastError, c.lastError);
    }
    if (c.activity) {
      assert.deepEqual(browser.activity, c.activity);
    }
  });
}
