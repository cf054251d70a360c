// The window in front, in a windowed Chromium whose windows really take the
// focus, against the stand-in host: a send that hangs is given up for the
// window now in front, and the options page's refusals and scaling.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Profile, cannotRunWindowed, icoSizes, pause, solidPng, startBrowser, startServed, until } from "./browser.mjs";

test("a send that hangs is given up for the window in front; the first window is served when it comes back",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const profile = new Profile(t);
    profile.installHost();
    profile.plan("hang");  // the first icon takes the host 15 s, longer than a send may last
    const browser = await startBrowser(profile);
    const first = await browser.frontWindow();
    await until("the first window's icon on its way", () => profile.icons().length === 1);
    await pause(2000);
    const second = await browser.openWindow();
    await until("the second window's icon", () => profile.icons().length === 2, 20);
    const [slow, toSecond] = profile.icons();
    const delay = (toSecond.at - slow.at) / 1000;
    // Its host was started before the hanging one would have answered (how
    // long that start took depends on the machine's load).
    const startedAfter = (toSecond.started - slow.at) / 1000;
    assert.ok(delay >= 9 && startedAfter < 15, `the second window's host started ${startedAfter} s after the hanging one`);
    t.diagnostic(`the second window's icon went ${delay.toFixed(1)} s after the hanging send began`);

    // Once the hanging host would have answered, the first window, no longer
    // in front when its send was given up, still does not count as served.
    await until("the hanging host's time", () => Date.now() > slow.at + 16000, 20);
    let state = await browser.state();
    assert.deepEqual(Object.keys(state.sent), [String(second)], `served: ${JSON.stringify(state.sent)}`);
    assert.equal(state.lastError, "");
    t.diagnostic(profile.record().some((entry) => entry.pid === slow.pid && entry.end)
      ? "the hanging host ran to its end" : "the browser ended the hanging host when the send was given up");

    await browser.focus(first);
    state = await until("the first window served when it came back", async () => {
      const now = await browser.state();
      return Object.keys(now.sent).length === 2 && now;
    }, 10);
    assert.deepEqual(state.sent, { [first]: "builtin:blue", [second]: "builtin:blue" });
    assert.equal(state.lastError, "");
    assert.equal(profile.icons().length, 3);
  });

test("the options page refuses what is no icon, scales a large picture and shows errors as they come and go",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const { profile, browser, first: front } = await startServed(t);
    // The page in a window that is not in front: what it chooses goes to the window in front.
    const back = await browser.openWindow();
    await until("the second window's icon", () => profile.icons().length === 2);
    await browser.run((windowId) => chrome.tabs.create({ windowId, url: "options.html" }).then(() => undefined), back);
    const page = await browser.page("/options.html");
    await page.waitForSelector('input[name="icon"]:checked');
    const said = () => page.evaluate(() => {
      const status = document.getElementById("status");
      return {
        checked: (document.querySelector('input[name="icon"]:checked') || {}).value || "",
        error: status.classList.contains("error"),
        text: status.textContent,
        file: document.getElementById("own-file").value,
      };
    });
    const saysNext = async (what, before) => until(what, async () => {
      const now = await said();
      return now.text !== before.text && now;
    }, 10);
    let before = await said();
    assert.equal(before.checked, "blue");

    await page.click("#letters", { clickCount: 3 });
    await page.keyboard.sendCharacter("\u{1F600}");
    await page.keyboard.press("Tab");
    const emoji = await saysNext("letters that are no letters refused", before);
    assert.deepEqual({ checked: emoji.checked, error: emoji.error }, { checked: "blue", error: true }, emoji.text);

    const bitmap = path.join(profile.folder, "picture.bmp");
    fs.writeFileSync(bitmap, Buffer.from([0x42, 0x4d, 1, 2, 3, 4]));
    await (await page.$("#own-file")).uploadFile(bitmap);
    const rejected = await saysNext("a file that is no icon refused", emoji);
    assert.deepEqual({ checked: rejected.checked, error: rejected.error, file: rejected.file },
      { checked: "blue", error: true, file: "" }, rejected.text);

    const large = path.join(profile.folder, "logo-512.png");
    fs.writeFileSync(large, solidPng(512, [0x15, 0x65, 0xc0, 255]));
    await browser.focus(front);  // typing on the page brought its window to the front
    assert.equal(await browser.frontWindow(), front);
    await (await page.$("#own-file")).uploadFile(large);
    const scaled = await saysNext("a 512 px PNG taken", rejected);
    assert.equal(scaled.error, false, scaled.text);
    assert.equal(scaled.checked, "own");
    assert.match(scaled.text, /512 x 512.*scaled/);
    // The host gets the icon before its answer comes back and the extension notes it as sent.
    const sent = await until("the scaled icon sent to the window in front", async () => {
      const state = await browser.state();
      return profile.icons().length === 3 && /^own:/.test(state.sent[front] || "") && state;
    }, 10);
    assert.deepEqual(icoSizes(profile.icons()[2].ico), [16, 32, 48]);
    assert.equal(sent.sent[back], "builtin:blue");

    const lastError = () => page.$eval("#last-error", (element) => element.textContent);
    await browser.run(() => chrome.storage.local.set({ lastError: "A test error." }));
    await until("the error shown", async () => (await lastError()).includes("A test error."), 5);
    await browser.run(() => chrome.storage.local.set({ lastError: "" }));
    await until("the error cleared", async () => (await lastError()) === "", 5);
  });
