// node --test extension/test
// WindowRecorder against a fake browser with its own clock: the records
// follow the windows a moment after each change, a close holds them for a
// while (a quitting browser closes its windows one by one), a pending
// restore keeps the last session's, and the next start takes them once.
import assert from "node:assert/strict";
import { test } from "node:test";

import { WindowRecorder } from "../restore.js";
import { FakeClock } from "./fake-clock.mjs";

const look = (left, tabs = 1) => ({ left, top: 0, width: 800, height: 600, state: "normal", tabs, pinned: 0, active: 0 });

class FakeBrowser extends FakeClock {
  open = new Map();  // id -> signature
  choices = {};
  stored = undefined;
  saves = 0;
  paused = false;

  platform() {
    return {
      now: () => this.now(),
      setTimer: (fn, ms) => this.setTimer(fn, ms),
      clearTimer: (id) => this.clearTimer(id),
      windows: async () => [...this.open].map(([id, signature]) => ({ id, signature })),
      paused: async () => this.paused,
      choices: async () => ({ ...this.choices }),
      readRecords: async () => structuredClone(this.stored),
      saveRecords: async (records) => {
        this.stored = structuredClone(records);
        ++this.saves;
      },
    };
  }
}

test("a change is stored half a second later, once, and only when something changed", async () => {
  const browser = new FakeBrowser();
  const recorder = new WindowRecorder(browser.platform());
  browser.open.set(1, look(0));
  browser.choices = { 1: { kind: "builtin", id: "red" } };
  recorder.remember();
  recorder.remember();
  await browser.advanceTo(499);
  assert.equal(browser.saves, 0);
  await browser.advanceTo(500);
  assert.deepEqual(browser.stored, { 1: { choice: { kind: "builtin", id: "red" }, signature: look(0) } });
  recorder.remember();
  await browser.advanceTo(2000);
  assert.equal(browser.saves, 1, "nothing changed: nothing stored");
});

test("a closed window holds the records for 3 s whatever else happens, so a quit keeps the session", async () => {
  const browser = new FakeBrowser();
  const recorder = new WindowRecorder(browser.platform());
  browser.open.set(1, look(0)).set(2, look(100));
  recorder.remember();
  await browser.advanceTo(1000);
  assert.deepEqual(Object.keys(browser.stored), ["1", "2"]);

  // The browser quits: it closes its windows one by one and moves the focus meanwhile.
  browser.open.delete(1);
  recorder.windowClosed();
  await browser.advanceTo(1500);
  recorder.remember();
  browser.open.delete(2);
  await browser.advanceTo(3999);
  assert.deepEqual(Object.keys(browser.stored), ["1", "2"], "held for 3 s from the first close");

  // The user closed one window and the browser goes on: the records follow once the hold is over.
  browser.open.set(3, look(200));
  await browser.advanceTo(4000);
  assert.deepEqual(Object.keys(browser.stored), ["3"]);
});

test("while a restore is pending the last session's records stay; the next start takes them once", async () => {
  const browser = new FakeBrowser();
  browser.stored = { 7: { choice: null, signature: look(0) } };
  browser.paused = true;
  const recorder = new WindowRecorder(browser.platform());
  browser.open.set(1, look(50));
  recorder.remember();
  await browser.advanceTo(1000);
  assert.deepEqual(Object.keys(browser.stored), ["7"]);

  assert.deepEqual(await recorder.takeRecords(), [{ choice: null, signature: look(0) }]);
  assert.deepEqual(browser.stored, {});
  assert.deepEqual(await recorder.takeRecords(), []);
  browser.paused = false;
  recorder.remember();
  await browser.advanceTo(2000);
  assert.deepEqual(Object.keys(browser.stored), ["1"]);
});

test("a window in fullscreen is recorded as it comes back: the frame it had before", async () => {
  const browser = new FakeBrowser();
  const recorder = new WindowRecorder(browser.platform());
  browser.open.set(1, look(40, 2));
  recorder.remember();
  await browser.advanceTo(1000);
  browser.open.set(1, { ...look(0, 3), width: 1920, height: 1080, state: "fullscreen" });
  recorder.remember();
  await browser.advanceTo(2000);
  assert.deepEqual(browser.stored[1].signature, look(40, 3), "the frame from before, the tabs of now");

  // A new worker reads the frame from the stored record.
  const next = new WindowRecorder(browser.platform());
  browser.open.set(1, { ...look(0, 4), width: 1920, height: 1080, state: "fullscreen" });
  next.remember();
  await browser.advanceTo(3000);
  assert.deepEqual(browser.stored[1].signature, look(40, 4));
});

test("records of windows all gone are left over from the last session; one open window makes them this one's",
  async () => {
    const browser = new FakeBrowser();
    const recorder = new WindowRecorder(browser.platform());
    assert.equal(await recorder.leftOver(), false, "no records");
    browser.stored = { 7: { choice: null, signature: look(0) }, 8: { choice: null, signature: look(10) } };
    assert.equal(await recorder.leftOver(), true, "no window open yet");
    browser.open.set(9, look(0));
    assert.equal(await recorder.leftOver(), true);
    browser.open.set(8, look(10));
    assert.equal(await recorder.leftOver(), false);
  });
