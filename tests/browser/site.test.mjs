// The site's icon as a user gets it: chosen on the options page, allowed at
// the browser's prompt (answered with xdotool, as the prompt is the
// browser's own window), a page's favicon sent pixel for pixel, and the
// permissions given back when another icon is chosen. Also what installing
// warns of.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import http from "node:http";
import { test } from "node:test";
import { SITE_PERMISSIONS } from "../../extension/settings.js";
import {
  EXTENSION_URL, Profile, SHIPPED_MANIFEST, cannotRunWindowed, icoSizes, pause, pixels32, solidPng, startBrowser,
  startServed, until,
} from "./browser.mjs";

function hasXdotool() {
  try {
    execFileSync("xdotool", ["version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const xdotool = (...args) => execFileSync("xdotool", args);

// A page with an orange 32 px favicon on a local web server; its address.
async function servePageWithIcon(t) {
  const icon = solidPng(32, [255, 136, 0, 255]);
  const server = http.createServer((request, response) => {
    if (request.url === "/orange.png") {
      response.writeHead(200, { "Content-Type": "image/png" }).end(icon);
    } else {
      response.writeHead(200, { "Content-Type": "text/html" }).end(
        '<!doctype html><html><head><link rel="icon" href="orange.png"><title>Orange</title></head><body>A page</body></html>');
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => server.close());
  return `http://127.0.0.1:${server.address().port}/page.html`;
}

test("installing warns only of native messaging; the site mode's permissions would add reading the history",
  { skip: cannotRunWindowed, timeout: 60000 }, async (t) => {
    const profile = new Profile(t);
    const browser = await startBrowser(profile);
    const withSitePermissions = JSON.parse(SHIPPED_MANIFEST);
    withSitePermissions.permissions.push(...withSitePermissions.optional_permissions);
    const [shipped, withSite] = await browser.run((...manifests) => Promise.all(manifests.map(
      (manifest) => chrome.management.getPermissionWarningsByManifest(manifest))),
    SHIPPED_MANIFEST, JSON.stringify(withSitePermissions));
    assert.deepEqual(shipped, ["Communicate with cooperating native applications"]);
    assert.ok(withSite.some((warning) => warning.includes("browsing history")), withSite.join("; "));
  });

test("the site's icon: allowed at the browser's prompt, the page's favicon sent, the permissions given back after",
  { skip: cannotRunWindowed || (!hasXdotool() && "xdotool, which answers the browser's prompt, is missing"),
    timeout: 120000 }, async (t) => {
    const site = await servePageWithIcon(t);
    const { profile, browser, first } = await startServed(t);

    const options = await browser.openWindow({ url: "options.html", left: 0, top: 0, width: 800, height: 700 });
    const page = await browser.page(`${EXTENSION_URL}options.html`);
    await page.waitForSelector('input[name="icon"]:checked');
    const seen = () => page.evaluate(async (sitePermissions) => ({
      granted: await chrome.permissions.contains(sitePermissions),
      checked: (document.querySelector('input[name="icon"]:checked') || {}).value || "",
    }), SITE_PERMISSIONS);
    assert.deepEqual(await seen(), { granted: false, checked: "blue" });

    // The site's icon chosen with the keyboard: the browser asks; "Allow".
    xdotool("mousemove", "400", "400");
    await page.focus("#site-choice");
    await page.keyboard.press("Space");
    await pause(2000);
    xdotool("key", "Tab", "key", "space");
    await until("the permissions granted", async () => (await seen()).granted, 20);
    assert.deepEqual(await seen(), { granted: true, checked: "site" });

    // The first window shows a page with an icon: that icon goes as a 16 and 32 px ICO.
    await browser.focus(first);
    await browser.run(async (windowId, url) => {
      const [tab] = await chrome.tabs.query({ active: true, windowId });
      await chrome.tabs.update(tab.id, { url });
    }, first, site);
    const state = await until("the site's icon sent", async () => {
      const now = await browser.state();
      return String(now.sent[first]).startsWith("site:http://127.0.0.1:") && now;
    }, 15);
    const ico = profile.icons().at(-1).ico;
    assert.deepEqual(icoSizes(ico), [16, 32]);
    assert.ok(pixels32(ico).equals(Buffer.from(Array(32 * 32).fill([0, 136, 255, 255]).flat())),
      "the 32 px image is not the page's orange icon");
    assert.equal(state.lastError, "");

    // Back on the options page, the icon above it: the permissions go.
    await browser.focus(options);
    await page.focus("#site-choice");
    await page.keyboard.press("ArrowUp");
    await until("the permissions given back", async () => !(await seen()).granted, 20);
    assert.deepEqual(await seen(), { granted: false, checked: "generated" });
  });
