// Per-window choices across a restart, in a windowed Chromium quit as a
// user quits it: with the session restored, and with the browser's default
// start, which opens a new window instead.
import assert from "node:assert/strict";
import { test } from "node:test";
import { cannotRunWindowed, pause, startServed, until } from "./browser.mjs";

// A second tab, once in front and now behind the first: a restored window
// shows by it that it was restored (a tab never in front in the last
// session shows nothing).
function addTab(browser, windowId) {
  return browser.run(async (id) => {
    const [front] = await chrome.tabs.query({ windowId: id, active: true });
    await chrome.tabs.create({ windowId: id, url: "about:blank", active: true });
    await new Promise((resolve) => setTimeout(resolve, 200));
    await chrome.tabs.update(front.id, { active: true });
  }, windowId);
}

const PAIR_LEFT = 640;

// Each normal window: whether it is one of the look-alike pair, its tabs, its choice.
async function describe(browser) {
  const windows = await browser.run(async () => {
    const state = await globalThis.glyphwick.load();
    const open = await chrome.windows.getAll({ populate: true, windowTypes: ["normal"] });
    return open.map((window) => ({ id: window.id, left: window.left, tabs: window.tabs.length,
      choice: ((state.windowChoices || {})[window.id] || {}).id || "" }));
  });
  return { windows, seen: windows.map((w) => [w.left === PAIR_LEFT, w.tabs, w.choice]).sort() };
}

test("after a restart with the session restored each window has its own choice again, a look-alike pair none",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const { profile, browser, first } = await startServed(t);
    // Three windows of 2, 2 and 3 tabs (one pinned), each where it was put,
    // and a pair alike in place, size and tabs.
    await browser.run((id) => chrome.windows.update(id, { left: 0, top: 0, width: 500, height: 400 })
      .then(() => undefined), first);
    await addTab(browser, first);
    const second = await browser.openWindow({ url: ["about:blank", "about:blank"], left: 520, top: 0, width: 500,
      height: 400 });
    const third = await browser.openWindow({ url: ["about:blank", "about:blank", "about:blank"], left: 0, top: 420,
      width: 600, height: 380 });
    await browser.run(async (windowId) => {
      const [tab] = await chrome.tabs.query({ windowId, index: 0 });
      await chrome.tabs.update(tab.id, { pinned: true });
    }, third);
    const alike = { left: PAIR_LEFT, top: 420, width: 500, height: 380 };
    const pairA = await browser.openWindow(alike);
    const pairB = await browser.openWindow(alike);
    await addTab(browser, pairA);
    await addTab(browser, pairB);
    await pause(1000);
    for (const [id, colour] of [[first, "green"], [second, "red"], [third, "purple"], [pairA, "blue"],
      [pairB, "green"]]) {
      await browser.focus(id);
      await pause(500);
      await browser.chooseIconForWindow(id, colour);
    }
    await pause(2000);
    assert.deepEqual((await describe(browser)).seen, [[false, 2, "green"], [false, 2, "red"], [false, 3, "purple"],
      [true, 2, "blue"], [true, 2, "green"]]);

    await browser.quit();
    await browser.start({ args: ["--restore-last-session"] });
    // The choices come back at once when the restore has settled.
    const after = await until("the restored windows' choices", async () => {
      const now = await describe(browser);
      return now.windows.some((w) => w.choice) && now;
    }, 20);
    assert.deepEqual(after.seen, [[false, 2, "green"], [false, 2, "red"], [false, 3, "purple"], [true, 2, ""],
      [true, 2, ""]]);

    await browser.run((id) => chrome.windows.remove(id), after.windows.find((w) => w.left === PAIR_LEFT).id);
    await pause(4000);  // a closed window is counted off after 3 s
    assert.deepEqual((await describe(browser)).seen, [[false, 2, "green"], [false, 2, "red"], [false, 3, "purple"],
      [true, 2, ""]]);
  });

// Started with a URL: the URL's tab opens in a restored window, so the
// window with a choice comes back changed and its look-alike, which had no
// choice, is the only window like either of them. It never gets the other's
// choice; the window unlike any other gets its own.
test("after a restart with a URL, a window without a choice never gets its look-alike's",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const { browser, first } = await startServed(t);
    await browser.run((id) => chrome.windows.update(id, { left: 0, top: 0, width: 500, height: 400 })
      .then(() => undefined), first);
    await addTab(browser, first);
    // Alike as two maximised windows are (this display has no window manager to maximise them).
    const alike = { left: PAIR_LEFT, top: 420, width: 500, height: 380 };
    const chosen = await browser.openWindow(alike);
    const without = await browser.openWindow(alike);
    await pause(1000);
    const looks = await browser.run(async (ids) => Promise.all(ids.map(async (id) => {
      const window = await chrome.windows.get(id, { populate: true });
      return `${window.state} ${window.left},${window.top} ${window.width}x${window.height} ${window.tabs.length}`;
    })), [chosen, without]);
    assert.equal(looks[0], looks[1], "the pair looks alike");
    await browser.chooseIconForWindow(first, "green");
    await browser.chooseIconForWindow(chosen, "blue");
    await pause(2000);

    await browser.quit();
    await browser.start({ args: ["--restore-last-session", "data:text/html,started with a URL"] });
    await until("the restore decided", () => browser.run(async () => {
      await globalThis.glyphwick.sessionKnown;
      return !(await globalThis.glyphwick.restorer.waiting());
    }), 60);
    for (let look = 0; look < 5; ++look) {
      const windows = await browser.run(async () => {
        const state = await globalThis.glyphwick.load();
        const open = await chrome.windows.getAll({ populate: true, windowTypes: ["normal"] });
        return open.map((window) => ({ left: window.left, tabs: window.tabs.length,
          choice: ((state.windowChoices || {})[window.id] || {}).id || "" }));
      });
      t.diagnostic(JSON.stringify(windows));
      assert.equal(windows.length, 3);
      assert.deepEqual(windows.filter((window) => window.choice).map((window) => [window.left, window.choice]),
        [[0, "green"]], "only the window unlike the others has a choice");
      await pause(1000);
    }
  });

// The browser's default start opens the New Tab page in a new window where
// the last window was: it is no restored window, so it never takes the
// last window's choice, and it gets the profile's icon at once.
test("after a restart with the default start, the new window gets the profile's icon, never the last window's choice",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const { browser, first } = await startServed(t);
    await browser.run((id) => chrome.windows.update(id, { left: 0, top: 0, width: 800, height: 600 })
      .then(() => undefined), first);
    await browser.chooseIconForWindow(first, "red");
    await until("the red icon sent", async () => (await browser.state()).sent[first] === "builtin:red");
    await pause(2000);

    await browser.quit();
    const startedAt = Date.now();
    await browser.start({ args: [] });
    const front = await browser.frontWindow();
    const served = await until("the new window's icon", async () => (await browser.state()).sent[front], 10);
    t.diagnostic(`served ${served} ${Date.now() - startedAt} ms after the start`);
    assert.equal(served, "builtin:blue");
    for (let look = 0; look < 4; ++look) {
      const state = await browser.state();
      assert.deepEqual(state.windowChoices, {}, "no window took a choice");
      assert.equal(state.sent[front], "builtin:blue");
      await pause(1000);
    }
  });
