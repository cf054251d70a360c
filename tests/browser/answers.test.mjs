// What the host answers, and a host that arrives later, in a windowed
// Chromium against the stand-in host.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  EXTENSION_ID, EXTENSION_URL, Profile, ROOT, cannotRunWindowed, pause, startBrowser, startServed, until,
} from "./browser.mjs";

const badge = (browser) => browser.run(() => chrome.action.getBadgeText({}));

test("a refusal is shown and leaves the window unserved; an icon that landed elsewhere is corrected",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const { profile, browser, first } = await startServed(t);

    // The toolbar button, the host refusing: shown, and the window counts as unserved.
    profile.plan("busy");
    await browser.run((id) => void globalThis.glyphwick.sender.request(id), first);
    const refused = await until("the refusal", async () => {
      const state = await browser.state();
      return state.lastError && state;
    }, 10);
    assert.deepEqual(refused.sent, {});
    assert.match(refused.lastError, /^The Glyphwick helper was busy/);
    assert.equal(await badge(browser), "!");

    // The next answer ok clears it.
    await browser.run((id) => void globalThis.glyphwick.sender.request(id), first);
    const accepted = await until("the next icon taken", async () => {
      const state = await browser.state();
      return state.sent[first] && state;
    }, 10);
    assert.deepEqual(accepted.sent, { [first]: "builtin:blue" });
    assert.equal(accepted.lastError, "");
    assert.equal(await badge(browser), "");

    // Red chosen for the first window, whose send takes 2 s; meanwhile the
    // second window comes to the front, so the red icon lands there.
    const second = await browser.openWindow();
    await until("the second window's icon", async () => (await browser.state()).sent[second]);
    await browser.focus(first);
    await pause(1000);
    profile.plan("slow");
    const sentBefore = profile.icons().length;
    await browser.run((id) => void globalThis.glyphwick.chooseIconForWindow(id, "red"), first);
    await until("the red icon on its way", () => profile.icons().length > sentBefore, 5);
    await browser.focus(second);
    const corrected = await until("the second window sent its own icon again", async () => {
      const state = await browser.state();
      return profile.icons().length > sentBefore + 1 && state.sent[second] === "builtin:blue" && state;
    }, 10);
    assert.equal(profile.icons()[sentBefore].answer, "slow");
    assert.ok(!(first in corrected.sent), `the window the red icon was meant for counts as served: ${
      JSON.stringify(corrected.sent)}`);

    // The first window gets its red icon when it comes back.
    await browser.focus(first);
    const back = await until("the first window's red icon", async () => {
      const state = await browser.state();
      return state.sent[first] && state;
    }, 10);
    assert.deepEqual(back.sent, { [first]: "builtin:red", [second]: "builtin:blue" });
  });

test("a host installed while the browser runs is found at a focus a minute after it was missing, with no click",
  { skip: cannotRunWindowed, timeout: 150000 }, async (t) => {
    const profile = new Profile(t);
    const browser = await startBrowser(profile);
    const first = await browser.frontWindow();
    const missing = await until("the host missing", async () => (await browser.state()).lastError, 10);
    assert.equal(missing, "Specified native messaging host not found.");
    const missingSince = Date.now();

    profile.installHost();
    await pause(3000);
    // A focus within the minute does not look for it again.
    const second = await browser.openWindow();
    await pause(3000);
    assert.deepEqual((await browser.state()).sent, {});
    assert.equal(profile.icons().length, 0);

    await pause(missingSince + 61000 - Date.now());
    await browser.focus(first);
    const found = await until("the icon through the host installed meanwhile", async () => {
      const state = await browser.state();
      return state.sent[first] && state;
    }, 10);
    assert.deepEqual(found.sent, { [first]: "builtin:blue" }, `second window ${second}`);
    assert.equal(found.lastError, "");
    assert.equal(profile.icons().length, 1);
  });

// No host: the tooltip points to the options page, which says what to
// install and which id to allow, with commands to copy; its "Recent
// activity" lists each send and the host's answer as it comes.
test("with no host the options page says what to do, and its recent activity shows each send as it ends",
  { skip: cannotRunWindowed, timeout: 120000 }, async (t) => {
    const profile = new Profile(t);
    const browser = await startBrowser(profile);
    const first = await browser.frontWindow();
    await until("the host missing", async () => (await browser.state()).lastError, 10);
    const title = await browser.run(() => chrome.action.getTitle({}));
    assert.match(title, /not installed.*options/, title);

    const page = await browser.browser.newPage();
    await page.setViewport({ width: 680, height: 1100 });
    await page.goto(`${EXTENSION_URL}options.html`);
    await page.waitForSelector("#last-error code");
    const advice = await page.$eval("#last-error", (element) => element.innerText);
    for (const needed of ["Install Glyphwick", "MSI", "register.cmd", EXTENSION_ID,
      `GlyphwickRegister.exe install ${EXTENSION_ID}`, "GlyphwickRegister.exe status",
      "The browser said: Specified native messaging host not found."]) {
      assert.ok(advice.includes(needed), `the options page does not say "${needed}": ${advice}`);
    }
    const rows = () => page.$$eval("#activity-rows tr", (trs) => trs.map((tr) => [...tr.cells].map((td) => td.innerText)));
    const [failed] = await until("the failed send listed", async () => (await rows()).length > 0 && rows(), 10);
    assert.equal(failed[1], String(first));
    assert.equal(failed[2], "Blue");
    assert.equal(failed[3], "Specified native messaging host not found.");
    try {
      const folder = path.join(ROOT, "build", "browser-test");
      fs.mkdirSync(folder, { recursive: true });
      await page.screenshot({ path: path.join(folder, "options-no-host.png"), fullPage: true });
      t.diagnostic(`the options page without a host in ${path.join(folder, "options-no-host.png")}`);
    } catch (error) {
      t.diagnostic(`no screenshot of the options page: ${error.message}`);
    }

    // The host installed, the button pressed: the page lists the ok on top, at once.
    profile.installHost();
    await browser.focus(first);
    await browser.run((windowId) => globalThis.glyphwick.sender.request(windowId), first);
    const listed = await until("the ok listed", async () => {
      const now = await rows();
      return now.length === 2 && now;
    }, 10);
    assert.equal(listed[0][3], "ok");
    assert.equal(listed[1][3], "Specified native messaging host not found.");
  });
