// node --test extension/test
import assert from "node:assert/strict";
import { test } from "node:test";

import {
  choiceKey, forgetWindow, keepOpenWindows, menuItemFor, sendDue, usesSiteAnywhere,
} from "../decide.js";
import { NO_ANSWER, hostResult } from "../host.js";
import { matchRestored, windowSignature } from "../restore-match.js";
import { siteIconKey, siteOf } from "../site.js";

const red = { kind: "builtin", id: "red" };

test("an own file is told apart by its contents, not its name and length", () => {
  const a = { kind: "own", name: "logo.ico", dataUrl: "data:image/x-icon;base64,AAABAAEAEBAAAAEAIAA" };
  const b = { ...a, dataUrl: "data:image/x-icon;base64,AAABAAEAEBAAAAEAIAB" };
  assert.equal(a.dataUrl.length, b.dataUrl.length);
  assert.notEqual(choiceKey(a), choiceKey(b));
  assert.equal(choiceKey(a), choiceKey({ ...a, name: "renamed.ico" }));
  assert.equal(choiceKey({ kind: "generated", letters: "GW", colour: "#2E7D32" }), "generated:GW:#2e7d32");
});

test("after a reload, what belongs to windows still open is kept and the rest dropped", () => {
  const state = { windowChoices: { 1: red, 7: red }, sent: { 1: "builtin:red", 2: "builtin:blue", 7: "x" } };
  const kept = keepOpenWindows(state, [1, 2]);
  assert.deepEqual(kept.windowChoices, { 1: red });
  assert.deepEqual(kept.sent, { 1: "builtin:red", 2: "builtin:blue" });
  assert.deepEqual(forgetWindow(kept, 1), { windowChoices: {}, sent: { 2: "builtin:blue" } });
});

test("the menu checks the window's own choice, or the profile's icon", () => {
  const state = { windowChoices: { 1: red, 2: { kind: "site" } } };
  assert.equal(menuItemFor(state, 1), "window:red");
  assert.equal(menuItemFor(state, 2), "window:site");
  assert.equal(menuItemFor(state, 3), "window:");
});

test("only web pages have a site icon to show", () => {
  for (const [url, site] of [
    ["https://a.example/x?y", "https://a.example"],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080"],
    ["chrome://newtab/", ""],
    ["file:///C:/page.html", ""],
    ["not a url", ""],
  ]) {
    assert.equal(siteOf(url), site, url);
  }
});

test("a window not in front or unknown is never due", () => {
  assert.ok(!sendDue({ auto: true }, -1, "builtin:blue", true));
  assert.ok(!sendDue({ auto: true }, undefined, "builtin:blue", true));
  assert.ok(sendDue({ auto: false, hostMissing: true, sent: { 1: "k" } }, 1, "k", true));
});

test("the host's answer: only ok is delivered; a refusal is its message; focus-moved is neither", () => {
  const failed = (error, helper = "") => ({ error, delivered: false, moved: false, helper });
  const cases = [
    [{ ok: true }, "Native host has exited.", { error: "", delivered: true, moved: false, helper: "" }],
    [{ ok: true, helper: "42-1d" }, "Native host has exited.",
      { error: "", delivered: true, moved: false, helper: "42-1d" }],
    [{ ok: false, error: "not-taken", message: "No browser window.", helper: "42-1d" }, "",
      failed("No browser window.", "42-1d")],
    [{ ok: false, error: "busy", message: "Busy." }, "Native host has exited.", failed("Busy.")],
    [{ ok: false, error: "gave-up" }, "", failed("The Glyphwick host failed (gave-up).")],
    [{ ok: false, error: "focus-moved", message: "moved" }, "",
      { error: "", delivered: false, moved: true, helper: "" }],
    [null, "Native host has exited.", failed(NO_ANSWER)],
    [null, "Specified native messaging host not found.", failed("Specified native messaging host not found.")],
  ];
  for (const [reply, closed, expected] of cases) {
    assert.deepEqual(hostResult(reply, closed), expected, JSON.stringify(reply));
  }
});

test("a site's icon key is the page's origin, and none for pages without a site", () => {
  assert.equal(siteIconKey("https://mail.example/inbox?n=3"), "site:https://mail.example");
  assert.equal(siteIconKey("chrome://newtab/"), "");
  assert.equal(siteIconKey(undefined), "");
});

// Windows restored after a restart get back the choices of the windows they were.
test("restored windows are matched to the last session's only when they clearly are the same", () => {
  const frame = { left: 10, top: 20, width: 800, height: 600, state: "normal" };
  const tabs = (...urls) => urls.map((url, i) => ({ url, pinned: i === 0 }));
  const signature = (window) => windowSignature({ ...frame, ...window });
  const green = { kind: "builtin", id: "green" };
  const red = { kind: "builtin", id: "red" };
  const cases = [
    {
      name: "same tabs reordered",
      records: [{ choice: green, signature: signature({ tabs: tabs("https://a/", "https://b/") }) }],
      windows: [{ id: 7, signature: signature({ tabs: [{ url: "https://b/", pinned: true }, { url: "https://a/" }] }) }],
      matched: { 7: green },
    },
    {
      name: "a tab added",
      records: [{ choice: green, signature: signature({ tabs: tabs("https://a/", "https://b/") }) }],
      windows: [{ id: 7, signature: signature({ tabs: tabs("https://a/", "https://b/", "https://c/") }) }],
      matched: {},
    },
    {
      name: "two windows with the same tabs",
      records: [
        { choice: green, signature: signature({ tabs: tabs("https://a/") }) },
        { choice: red, signature: signature({ tabs: tabs("https://a/") }) },
      ],
      windows: [
        { id: 7, signature: signature({ tabs: tabs("https://a/") }) },
        { id: 8, signature: signature({ tabs: tabs("https://a/") }) },
      ],
      matched: {},
    },
    {
      name: "nothing in common",
      records: [{ choice: green, signature: signature({ tabs: tabs("https://a/") }) }],
      windows: [{ id: 7, signature: signature({ left: 300, tabs: tabs("https://z/") }) }],
      matched: {},
    },
    {
      name: "without addresses, bounds, state and tab counts decide",
      records: [
        { choice: green, signature: signature({ tabs: [{ pinned: true }, {}] }) },
        { choice: red, signature: signature({ state: "maximized", tabs: [{}, {}, {}] }) },
      ],
      windows: [
        { id: 8, signature: signature({ state: "maximized", tabs: [{}, {}, {}] }) },
        { id: 7, signature: signature({ tabs: [{ pinned: true }, {}] }) },
      ],
      matched: { 7: green, 8: red },
    },
    {
      name: "a window restored elsewhere on the screen is not the same",
      records: [{ choice: green, signature: signature({ tabs: tabs("https://a/") }) }],
      windows: [{ id: 7, signature: signature({ top: 21, tabs: tabs("https://a/") }) }],
      matched: {},
    },
  ];
  for (const c of cases) {
    const matched = Object.fromEntries(matchRestored(c.records, c.windows).map((m) => [m.windowId, m.record.choice]));
    assert.deepEqual(matched, c.matched, c.name);
  }
});

// The site mode's permissions are given back once nothing uses the site's icon.
test("the site's icon is in use while the profile's or any window's choice is the site's", () => {
  const site = { kind: "site" };
  assert.ok(usesSiteAnywhere({ profileChoice: site }));
  assert.ok(usesSiteAnywhere({ profileChoice: red, windowChoices: { 4: red, 7: site } }));
  assert.ok(!usesSiteAnywhere({ profileChoice: red, windowChoices: { 4: red } }));
  assert.ok(!usesSiteAnywhere({}));
});
