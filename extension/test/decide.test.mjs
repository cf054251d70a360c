// node --test extension/test
import assert from "node:assert/strict";
import { test } from "node:test";

import { choiceKey, forgetWindow, keepOpenWindows, menuItemFor, sendDue, siteOf } from "../decide.js";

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
