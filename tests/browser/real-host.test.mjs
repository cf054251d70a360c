// The whole way in a real browser: headless Chromium finds the host manifest
// in its user data folder and runs glyphwickhost.exe under Wine, which
// hands the icon to the running helper; the icon must land in the
// browser-class probe window that the test opens inside the helper (Wine
// cannot hand an icon to a window of another process).
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { BUILT_IN_ICONS } from "../../extension/icons.js";
import {
  EXTENSION, EXTENSION_URL, Profile, ROOT, cannotRunWindowed, pause, pixels32, startBrowser, until,
} from "./browser.mjs";

const BIN = path.join(ROOT, "build", "windows", "bin");
const WINE_HOST = new URL("wine-host.sh", import.meta.url).pathname;

function cannotRunWithWine() {
  if (cannotRunWindowed) {
    return cannotRunWindowed;
  }
  if (!fs.existsSync(path.join(BIN, "glyphwickhost.exe"))) {
    return "no Windows build (cmake --preset windows && cmake --build --preset windows)";
  }
  try {
    execFileSync("wine", ["--version"], { stdio: "ignore" });
    return false;
  } catch {
    return "no Wine";
  }
}

// ProbeTool in the helper: ARGS, what it printed.
async function probe(...args) {
  const { stdout } = await promisify(execFile)("wine", [path.join(BIN, "ProbeTool.exe"), ...args]);
  return stdout;
}

// FNV-1a over the 32 px image's BGRA rows, as the probe reports what it received.
function pixelHash(ico) {
  let hash = 2166136261;
  for (const byte of pixels32(ico)) {
    hash = Math.imul(hash ^ byte, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

const SHIPPED = Object.fromEntries(BUILT_IN_ICONS.map((icon) =>
  [icon.id, pixelHash(fs.readFileSync(path.join(EXTENSION, icon.path)))]));

test("icons reach a browser-class window through the real host and helper: by themselves, then a window's own",
  { skip: cannotRunWithWine(), timeout: 180000 }, async (t) => {
    const helper = spawn("wine", [path.join(BIN, "GlyphwickHelper.exe")], { stdio: "ignore" });
    t.after(async () => {
      await promisify(execFile)("wine", ["taskkill", "/f", "/im", "GlyphwickHelper.exe"]).catch(() => {});
      helper.kill();
    });
    t.diagnostic((await probe("inject")).trim());

    const profile = new Profile(t);
    profile.installHost(WINE_HOST);
    const browser = await startBrowser(profile, { headless: true });
    // The window in front when the extension starts gets the profile's icon with no click.
    await probe("wait", "1", "60");
    // Letters on a colour chosen, as on the options page: the window gets them.
    await browser.run(() => chrome.storage.local.set({ chosen: { kind: "generated", letters: "GW", colour: "#2e7d32" } }));
    await probe("wait", "2", "30");
    // Red from "Icon for this window" in the button's menu.
    await browser.chooseIconForWindow(await browser.frontWindow(), "red");
    const report = await probe("wait", "3", "30");

    const received = [...report.matchAll(/icon 32x32 pixels ([0-9a-f]{8})/g)].map((match) => match[1]);
    assert.equal(received.length, 3, report);
    assert.equal(received[0], SHIPPED.blue, "the first icon is not the profile's blue one");
    assert.ok(!Object.values(SHIPPED).includes(received[1]), `the generated icon is a shipped one: ${received[1]}`);
    assert.equal(received[2], SHIPPED.red, "the third icon is not the red one");

    // The options page as a user sees it, for the README (not a failure when it cannot be taken).
    try {
      const page = await browser.browser.newPage();
      await page.setViewport({ width: 680, height: 640 });
      await page.goto(`${EXTENSION_URL}options.html`);
      await page.waitForSelector('input[name="icon"]:checked');
      const folder = path.join(ROOT, "build", "browser-test");
      fs.mkdirSync(folder, { recursive: true });
      await page.screenshot({ path: path.join(folder, "options-page.png") });
      t.diagnostic(`the options page in ${path.join(folder, "options-page.png")}`);
    } catch (error) {
      t.diagnostic(`no screenshot of the options page: ${error.message}`);
    }
  });

// The helper ends while the browser runs (stop-helper, as an upgrade does):
// the windows show the browser's own icons again, and each gets its icon
// back when it next comes to the front, with no click: the first after a
// minute without a host run, which meets the new helper run; the other then
// because a new run answered. The probe in each helper answers its
// foreground lookup, so the windowed browser's focus stays the extension's.
test("after the helper is stopped, each window gets its icon back at its next focus, with no click",
  { skip: cannotRunWithWine(), timeout: 600000 }, async (t) => {
    // Each step waits with a ceiling of its own; the whole may take minutes on a busy machine.
    const began = Date.now();
    const step = (what) => console.error(`${((Date.now() - began) / 1000).toFixed(1)} s: ${what}`);
    const helpers = [];
    const startHelper = async () => {
      helpers.push(spawn("wine", [path.join(BIN, "GlyphwickHelper.exe")], {
        stdio: "ignore", env: { ...process.env, GLYPHWICK_PROBE_FRONT: "1" },
      }));
      t.diagnostic((await probe("inject")).trim());
    };
    t.after(async () => {
      await promisify(execFile)("wine", ["taskkill", "/f", "/im", "GlyphwickHelper.exe"]).catch(() => {});
      helpers.forEach((helper) => helper.kill());
    });
    await startHelper();

    const profile = new Profile(t);
    profile.installHost(WINE_HOST);
    const browser = await startBrowser(profile);
    step("browser started");
    const first = await browser.frontWindow();
    await until("the first window's icon", async () => (await browser.state()).sent[first], 60);
    step("first window served");
    const second = await browser.openWindow();
    await until("the second window's icon", async () => (await browser.state()).sent[second], 60);
    await browser.focus(first);
    const served = await until("both windows' icons", async () => {
      const state = await browser.state();
      return state.sent[first] && state.sent[second] && state;
    }, 60);
    step("both windows served");
    const stopped = served.helper;
    assert.match(stopped, /^\d+-[0-9a-f]+$/);

    await promisify(execFile)("wine", [path.join(BIN, "GlyphwickRegister.exe"), "stop-helper"]);
    await until("the helper's end", () => helpers[0].exitCode !== null || helpers[0].signalCode !== null, 30);
    await startHelper();  // as the next host would; with the probe window in it
    step("helper stopped and a new one started");

    // A minute after the last host ran, the first window's focus sends again.
    const quietFor = served.checkedAt + 61000 - Date.now();
    await pause(Math.max(0, quietFor));
    await browser.focus(first);
    const renewed = await until("the first window's icon from the new helper", async () => {
      const state = await browser.state();
      return state.helper !== stopped && state.sent[first] && state;
    }, 60);
    step("first window served by the new helper");
    assert.deepEqual(renewed.sent, { [first]: "builtin:blue" }, "the other window lost its icon with the old helper");
    await browser.focus(second);
    await until("the second window's icon back", async () => (await browser.state()).sent[second], 60);
    const report = await probe("wait", "2", "30");
    assert.equal([...report.matchAll(/icon 32x32 pixels ([0-9a-f]{8})/g)].filter((m) => m[1] === SHIPPED.blue).length,
      2, report);
  });
