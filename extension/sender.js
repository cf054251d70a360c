// Sends icons to the host one at a time, each only to the window in front.
// The helper gives an icon to whatever browser-class window is in front when
// the icon arrives, so the only window that may be sent an icon is the one
// focused at that moment, and it counts as served only if it is still
// focused when the host has ended. Events (focus changes, tab changes, the
// button) only say "look again"; each look serves the window in front then,
// so a send due for a window that has left the front is never made late.
// An icon that the host handed over after its window had left the front
// landed on the window in front then: that window loses its mark and gets
// its own icon. Focus events are hints only (a browser may not report a
// window coming to the front): after the worker starts and after a focus
// event, the window in front is looked for every second for a bounded time,
// until a look has served it. A send that failed is tried again for its
// window only after a focus event that came after the failure (or when the
// user asks), however long the failure took: neither the lookout nor a focus
// event during the send starts a second host for it.
// The host's answer names the helper run that took the icon: one that is not
// the run that served the other windows means they lost their icons when the
// earlier one ended, and each is sent its icon again when it comes to the
// front; so is a served window once no host has run for a minute. A host
// that answers "focus-moved" for a window that is in front is started again
// for it at the next focus event, or by the lookout a minute later, not at
// once. After a browser restart a restored window that may get a choice
// back waits a few seconds at most for the restore's decision (restore.js);
// a decision that comes later gives it its own icon.
//
// The browser is reached through `platform`, so the rules run in tests:
//   now(), setTimer(fn, ms) -> handle, clearTimer(handle)
//   focusedWindow()     id of this browser's focused window, or NO_WINDOW
//   isFocused(id)       whether that window is focused now
//   activePage(id)      { url, favIconUrl, loading } of its active tab, or null
//   restorePending(id)  (optional) whether that window waits for a restore's
//                       decision before it is sent anything
//   load()              the state (decide.js)
//   update(change)      applies change(state) to the stored state, one at a time
//   iconFor(wanted)     the data URL for wantedIcon()'s answer
//   connect(dataUrl)    starts the host: { done: Promise<{ error, delivered }>, abandon() }
//                       (host.js's hostResult)
//   showError(error)    badge, tooltip and options page; "" clears them
//   noteActivity(entry) (optional) keeps what one send came to, for the
//                       options page: { at, windowId, wanted, answer, helper }
import {
  LOOKOUT_MS, LOOK_EVERY_MS, MOVED_RETRY_MS, NO_WINDOW, SEND_LIMIT_MS, UNKNOWN_RUN, afterSend, reportDue, sendDue,
  usesSite, wantedIcon,
} from "./decide.js";
import { SITE_SETTLE_MS, siteSettled } from "./site.js";

// What a look at the window in front came to: a host ran for it, or the
// named rule sent it nothing.
export const SERVED = "served";
export const SKIPPED = Object.freeze({
  noWindow: "no window of this browser in front",
  failedUntilFocus: "its last send failed; tried again when it comes to the front",
  movedRecently: "answered focus-moved while in front; tried again at a focus or a minute later",
  restorePending: "waits for the restore's decision",
  siteNotSettled: "its page has not shown its site long enough",
  notDue: "it has its icon",
  leftTheFront: "it left the front before the host ran",
});

export class IconSender {
  #platform;
  #limitMs;
  #settleMs;
  #pending = false;
  #running = null;
  #requested = new Set();
  #seen = null;
  #siteTimer = null;
  #frontServed = false;
  #lookoutUntil = 0;
  #lookoutTimer = null;
  #sent = {};
  #failed = null;        // { windowId, at }: the last send, for that window, failed then
  #moved = null;         // { windowId, at }: the last send, for that window, was answered focus-moved then
  #lastFocusAt = -Infinity;

  constructor(platform, { limitMs = SEND_LIMIT_MS, settleMs = SITE_SETTLE_MS } = {}) {
    this.#platform = platform;
    this.#limitMs = limitMs;
    this.#settleMs = settleMs;
  }

  // A new worker: the error the last one showed is shown again (the badge
  // does not outlive the browser), and the window in front is looked for.
  async start() {
    const state = await this.#platform.load();
    if (state.lastError) {
      await this.#platform.showError(state.lastError);
    }
    this.watchFront();
    return this.wake();
  }

  // Looks for the window in front every second for a while, until a look
  // has served it; then nothing polls.
  watchFront() {
    this.#lookoutUntil = this.#platform.now() + LOOKOUT_MS;
    if (this.#lookoutTimer === null) {
      this.#lookoutTimer = this.#platform.setTimer(() => this.#lookout(), LOOK_EVERY_MS);
    }
  }

  // A focus event: the window in front may be new, and a window whose send
  // failed before now is tried again.
  focusChanged() {
    this.#lastFocusAt = this.#platform.now();
    this.watchFront();
    return this.wake();
  }

  // The key of the icon a window was last known to have, as far as this
  // worker has seen.
  sentTo(windowId) {
    return this.#sent[windowId];
  }

  async #lookout() {
    this.#lookoutTimer = null;
    if (this.#frontServed || this.#platform.now() >= this.#lookoutUntil) {
      return;
    }
    await this.wake();
    if (!this.#frontServed && this.#platform.now() < this.#lookoutUntil && this.#lookoutTimer === null) {
      this.#lookoutTimer = this.#platform.setTimer(() => this.#lookout(), LOOK_EVERY_MS);
    }
  }

  // Something changed (focus, a tab, a setting): serve the window in front.
  wake() {
    this.#pending = true;
    if (!this.#running) {
      this.#running = this.#run().finally(() => {
        this.#running = null;
        if (this.#pending) {
          this.wake();
        }
      });
    }
    return this.#running;
  }

  // The user asked for this window's icon (button, shortcut, menu): it is
  // sent even if the window has it, provided the window is still in front.
  request(windowId) {
    this.#requested.add(windowId);
    return this.wake();
  }

  // Resolves once nothing is being sent and nothing waits to be looked at.
  async whenIdle() {
    while (this.#running) {
      await this.#running;
    }
  }

  async #run() {
    while (this.#pending) {
      this.#pending = false;
      try {
        await this.#serveFront();
      } catch (error) {
        console.error("Glyphwick:", error);
      }
    }
  }

  // Serves the window in front, and says how: SERVED names a host's run,
  // SKIPPED the rule that sent nothing.
  async #serveFront() {
    this.#frontServed = false;
    const platform = this.#platform;
    const windowId = await platform.focusedWindow();
    const requested = this.#requested.has(windowId);
    this.#requested.clear();
    if (this.#moved && this.#moved.windowId !== windowId) {
      this.#moved = null;  // it left the front since: its next time there is a new one
    }
    const skipped = await this.#skipRule(windowId, requested);
    if (skipped) {
      this.#frontServed = skipped === SKIPPED.failedUntilFocus;  // as served as it gets until it is back
      return skipped;
    }
    const state = await platform.load();
    this.#sent = { ...(state.sent || {}) };
    let page = null;
    if (usesSite(state, windowId)) {
      page = await platform.activePage(windowId);
      const look = siteSettled(this.#seen, windowId, page, platform.now(), this.#settleMs);
      this.#seen = look.seen;
      if (!look.settled && !requested) {
        if (look.waitMs > 0) {
          this.#lookAgainIn(look.waitMs);
        }
        return SKIPPED.siteNotSettled;
      }
    }
    const wanted = wantedIcon(state, windowId, page);
    if (!sendDue(state, windowId, wanted.key, requested, platform.now())) {
      this.#frontServed = true;
      return SKIPPED.notDue;
    }
    const dataUrl = await platform.iconFor(wanted);
    if (!(await platform.isFocused(windowId))) {
      return SKIPPED.leftTheFront;  // its focus event or the lookout brings it back
    }
    await this.#sendAndNote(windowId, wanted, dataUrl);
    return SERVED;
  }

  // The rule that sends the window in front nothing before its state is
  // read, or none.
  async #skipRule(windowId, requested) {
    if (windowId === NO_WINDOW) {
      return SKIPPED.noWindow;
    }
    if (requested) {
      return null;
    }
    const failed = this.#failed;
    if (failed && failed.windowId === windowId && this.#lastFocusAt <= failed.at) {
      return SKIPPED.failedUntilFocus;
    }
    const moved = this.#moved;
    if (moved && moved.windowId === windowId && this.#lastFocusAt <= moved.at &&
        this.#platform.now() - moved.at < MOVED_RETRY_MS) {
      return SKIPPED.movedRecently;
    }
    if (this.#platform.restorePending && (await this.#platform.restorePending(windowId))) {
      return SKIPPED.restorePending;  // the decision wakes this again
    }
    return null;
  }

  // One run of the host for the window in front, and what it leaves behind.
  async #sendAndNote(windowId, wanted, dataUrl) {
    const platform = this.#platform;
    const { key } = wanted;
    const { error, delivered, moved: answeredMoved = false, helper = "" } = await this.#send(dataUrl);
    const stillFocused = delivered && (await platform.isFocused(windowId));
    // Handed over while another window was in front: that one took it. A
    // host that answers focus-moved may have seen it land there too.
    const landedOn = (delivered && !stillFocused) || answeredMoved ? await platform.focusedWindow() : NO_WINDOW;
    let shown = "";
    const endedAt = platform.now();
    const next = await platform.update((current) => {
      shown = current.lastError;
      return afterSend(current, windowId, key, error, stillFocused, landedOn, endedAt,
        delivered && helper === "" ? UNKNOWN_RUN : helper);
    });
    this.#sent = { ...((next && next.sent) || {}) };
    // A failed send is tried again at the next focus, not at once.
    this.#failed = error ? { windowId, at: endedAt } : null;
    this.#moved = answeredMoved ? { windowId, at: endedAt } : null;
    this.#frontServed = stillFocused || Boolean(error);
    if (landedOn !== NO_WINDOW && landedOn !== windowId) {
      this.#pending = true;  // it gets its own icon at once
    }
    if (platform.noteActivity) {
      await platform.noteActivity({
        at: endedAt, windowId, wanted, helper,
        answer: error || (answeredMoved ? "focus-moved: another window came to the front" : stillFocused ? "ok"
          : "ok, but the window had left the front: the one in front took it"),
      });
    }
    const nowShown = next ? next.lastError : error;
    if (reportDue({ lastError: shown }, nowShown)) {
      await platform.showError(nowShown);
    }
  }

  #send(dataUrl) {
    const platform = this.#platform;
    const sending = platform.connect(dataUrl);
    return new Promise((resolve) => {
      const timer = platform.setTimer(() => {
        sending.abandon();
        resolve({ error: `The Glyphwick host did not finish within ${this.#limitMs / 1000} s.`, delivered: false });
      }, this.#limitMs);
      sending.done.then((result) => {
        platform.clearTimer(timer);
        resolve(result);
      });
    });
  }

  #lookAgainIn(ms) {
    this.#platform.clearTimer(this.#siteTimer);
    this.#siteTimer = this.#platform.setTimer(() => this.wake(), ms);
  }
}
