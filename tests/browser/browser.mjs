// What the browser tests share: Debian's Chromium with the extension's tree
// loaded as it is, a profile whose host manifest names the host a test
// chooses, the extension's service worker to drive it from outside, and the
// record of the stand-in host.
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";
import puppeteer from "puppeteer-core";
import { HOST_NAME } from "../../extension/contract.js";

export const ROOT = fileURLToPath(new URL("../..", import.meta.url));
export const EXTENSION = path.join(ROOT, "extension");
export const STAND_IN_HOST = fileURLToPath(new URL("stand-in-host.mjs", import.meta.url));
const CHROMIUM = process.env.GLYPHWICK_CHROMIUM || "/usr/bin/chromium";

export const SHIPPED_MANIFEST = fs.readFileSync(path.join(EXTENSION, "manifest.json"), "utf8");
// The extension's id: the SHA-256 of the public key in its manifest, its
// first 32 hex digits written with the letters a-p.
export const EXTENSION_ID = createHash("sha256").update(Buffer.from(JSON.parse(SHIPPED_MANIFEST).key, "base64"))
  .digest("hex").slice(0, 32).replace(/[0-9a-f]/g, (digit) => String.fromCharCode(97 + parseInt(digit, 16)));
export const EXTENSION_URL = `chrome-extension://${EXTENSION_ID}/`;

// Why a windowed test cannot run here, or false.
export const cannotRunWindowed = !fs.existsSync(CHROMIUM) ? `no Chromium at ${CHROMIUM}`
  : !process.env.DISPLAY ? "no display (scripts/browser-test.sh starts one)" : false;

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls CHECK until it gives something true, for at most SECONDS.
export async function until(what, check, seconds = 30) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) {
      return value;
    }
    if (Date.now() > end) {
      throw new Error(`${what}: not within ${seconds} s`);
    }
    await pause(250);
  }
}

// A browser profile in a folder of its own, with the stand-in host's folder
// beside it; removed when the test ends, after its browsers have ended.
export class Profile {
  constructor(t) {
    this.browsers = [];
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), "glyphwick-browser-"));
    this.userData = path.join(this.folder, "profile");
    this.home = path.join(this.folder, "home");
    this.hostFolder = path.join(this.folder, "host");
    for (const folder of [path.join(this.userData, "NativeMessagingHosts"), this.home, this.hostFolder]) {
      fs.mkdirSync(folder, { recursive: true });
    }
    t.after(async () => {
      for (const browser of this.browsers) {
        await browser.close();
      }
      fs.rmSync(this.folder, { recursive: true, force: true });
    });
  }

  // Registers PROGRAM as the extension's native messaging host, as the
  // installer does for Chromium on Linux.
  installHost(program = STAND_IN_HOST) {
    fs.writeFileSync(path.join(this.userData, "NativeMessagingHosts", `${HOST_NAME}.json`), JSON.stringify({
      name: HOST_NAME,
      description: "Glyphwick (test)",
      path: program,
      type: "stdio",
      allowed_origins: [EXTENSION_URL],
    }));
  }

  // The stand-in host's next answers, in order (see stand-in-host.mjs).
  plan(...answers) {
    fs.writeFileSync(path.join(this.hostFolder, "plan.txt"), answers.join(" "));
  }

  // Everything the stand-in host was sent, in order.
  record() {
    const file = path.join(this.hostFolder, "record.jsonl");
    return fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split("\n").filter(Boolean).map(JSON.parse) : [];
  }

  // The icons among it, each with its ICO.
  icons() {
    return this.record().filter((entry) => typeof entry.message === "string" && entry.message.startsWith("data:"))
      .map((entry) => ({ ...entry, ico: Buffer.from(entry.message.slice(entry.message.indexOf(",") + 1), "base64") }));
  }
}

// Chromium with the extension and PROFILE, windowed on the display unless
// HEADLESS, with ARGS (by default a blank page). Ends before the profile goes.
export async function startBrowser(profile, options = {}) {
  const browser = new ExtensionBrowser(profile);
  profile.browsers.push(browser);
  await browser.start(options);
  return browser;
}

// A windowed browser with the stand-in host, once the window in front has
// its icon: { profile, browser, first } (that window's id).
export async function startServed(t) {
  const profile = new Profile(t);
  profile.installHost();
  const browser = await startBrowser(profile);
  const first = await browser.frontWindow();
  await until("the first window's icon", async () => (await browser.state()).sent[first]);
  return { profile, browser, first };
}

class ExtensionBrowser {
  constructor(profile) {
    this.profile = profile;
    this.log = fs.createWriteStream(path.join(profile.folder, "chromium.log"), { flags: "a" });
  }

  async start({ headless = false, args = ["about:blank"] } = {}) {
    // Only these arguments, none of puppeteer's (which would disable
    // extensions). The extension is installed the way puppeteer documents
    // (Extensions.loadUnpacked over the pipe, which needs
    // --enable-unsafe-extension-debugging), not with --load-extension, which
    // branded Chrome ignores from version 137. It lives for one run of the
    // browser: each start installs it again, keeping its storage.
    this.browser = await puppeteer.launch({
      executablePath: CHROMIUM,
      headless: false,
      ignoreDefaultArgs: true,
      pipe: true,
      defaultViewport: null,
      protocolTimeout: 60000,
      env: { ...process.env, HOME: this.profile.home, GLYPHWICK_STAND_IN: this.profile.hostFolder },
      args: [
        ...(headless ? ["--headless=new", "--hide-scrollbars"] : []),
        "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-quic", `--user-data-dir=${this.profile.userData}`,
        "--enable-unsafe-extension-debugging", ...args,
      ],
    });
    this.browser.process().stderr.on("data", (chunk) => this.log.write(chunk));
    let installed;
    try {
      installed = await this.browser.installExtension(EXTENSION);
    } catch (error) {
      throw new Error(`the browser did not load the extension from ${EXTENSION}: ${error.message}`);
    }
    if (installed !== EXTENSION_ID) {
      throw new Error(`the browser loaded the extension as ${installed}, not as ${EXTENSION_ID}`);
    }
    await until("the extension's service worker", () => this.run(() => Boolean(globalThis.glyphwick)));
  }

  // The extension's service worker (a new one when the browser started another).
  async worker() {
    const target = await this.browser.waitForTarget((candidate) => candidate.type() === "service_worker" &&
      candidate.url() === `${EXTENSION_URL}background.js`, { timeout: 30000 });
    return target.worker();
  }

  // Runs FN in the service worker with ARGS, as the extension's own code.
  async run(fn, ...args) {
    return (await this.worker()).evaluate(fn, ...args);
  }

  // What the extension has stored.
  state() {
    return this.run(() => globalThis.glyphwick.load());
  }

  frontWindow() {
    return this.run(() => globalThis.glyphwick.frontWindowId());
  }

  focus(windowId) {
    return this.run((id) => chrome.windows.update(id, { focused: true }).then(() => undefined), windowId);
  }

  // A new window in front; its id.
  openWindow(options = {}) {
    return this.run((created) => chrome.windows.create(created).then((window) => window.id),
      { url: "about:blank", focused: true, ...options });
  }

  // "Icon for this window" in the button's menu: ITEM for WINDOW (null: the profile's).
  chooseIconForWindow(windowId, item) {
    return this.run((id, chosen) => globalThis.glyphwick.chooseIconForWindow(id, chosen).then(() => undefined),
      windowId, item);
  }

  // The page whose address ends with SUFFIX, once the browser has it.
  async page(suffix) {
    const target = await this.browser.waitForTarget((candidate) => candidate.type() === "page" &&
      candidate.url().endsWith(suffix), { timeout: 30000 });
    return target.page();
  }

  // Quits as a user does (SIGTERM: the session is saved) and waits.
  async quit() {
    const chromium = this.browser.process();
    const exited = new Promise((resolve) => chromium.once("exit", resolve));
    chromium.kill("SIGTERM");
    await exited;
    await this.browser.disconnect();
    chromium.stdio.forEach((stream) => stream?.destroy());
  }

  // Ends the browser; the hosts it started may outlive it, holding its output.
  async close() {
    const chromium = this.browser && this.browser.process();
    if (chromium && chromium.exitCode === null && chromium.signalCode === null) {
      const exited = new Promise((resolve) => chromium.once("exit", resolve));
      this.browser.close().catch(() => {});
      if (await Promise.race([exited.then(() => true), pause(5000)]) !== true) {
        chromium.kill("SIGKILL");
        await exited;
      }
    }
    chromium?.stdio.forEach((stream) => stream?.destroy());
    this.log.end();
  }
}

// The sizes of an ICO's images, in pixels.
export function icoSizes(ico) {
  return Array.from({ length: ico.readUInt16LE(4) }, (_, i) => ico[6 + 16 * i] || 256);
}

// The BGRA rows of an ICO's 32 px image (a 32-bit DIB).
export function pixels32(ico) {
  const entry = icoSizes(ico).indexOf(32);
  const offset = ico.readUInt32LE(6 + 16 * entry + 12);
  return ico.subarray(offset + 40, offset + 40 + 32 * 32 * 4);
}

// A one-colour PNG of SIZE pixels, RGBA.
export function solidPng(size, rgba) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) {
      c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return c >>> 0;
  });
  const crc = (bytes) => (bytes.reduce((c, b) => crcTable[(c ^ b) & 0xff] ^ (c >>> 8), 0xffffffff) ^ 0xffffffff) >>> 0;
  const chunk = (kind, data) => {
    const body = Buffer.concat([Buffer.from(kind, "latin1"), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const check = Buffer.alloc(4);
    check.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, check]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array(size).fill(rgba).flat())]);
  return Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(Array(size).fill(row)))), chunk("IEND", Buffer.alloc(0))]);
}
