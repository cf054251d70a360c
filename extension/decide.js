// When which window gets which icon. Plain functions over a small state, so
// the rules are tested without a browser:
//   state.auto            send by itself when a window comes to the front
//   state.profileChoice   this profile's icon (options page)
//   state.fallbackChoice  what the site's icon falls back to when the
//                         profile's icon is the site's and a page has none
//   state.windowChoices   { windowId: choice } chosen for one window (menu)
//   state.sent            { windowId: key of the icon the window has }
//   state.hostMissing     the host was not found (at state.hostMissingAt):
//                         automatic sends try again at most once a minute,
//                         at once when the user acts (button, menu, options)
//   state.lastError       the error shown in the badge and options, "" none
//   state.helper          the helper run that answered last ("" none yet): a
//                         reply from another run means the windows served by
//                         the earlier one have lost their icons
//   state.checkedAt       when a host last ran: a window in front is sent its
//                         icon again once no host has run for HELPER_QUIET_MS
//                         (the helper may have ended meanwhile)
// A choice is { kind: "builtin", id }, { kind: "generated", letters, colour },
// { kind: "own", name, dataUrl } or { kind: "site" } (the active tab's icon).

import { hostNotFound } from "./host.js";
import { siteOf } from "./site.js";

export const NO_WINDOW = -1;  // chrome.windows.WINDOW_ID_NONE
export const DEFAULT_CHOICE = { kind: "builtin", id: "blue" };

// A host that finds the helper running has handed the icon over within about
// a tenth of a second, one that starts the helper within about a second. One
// still running after 10 s waits for a busy or hung helper; an icon it hands
// over later would land on whatever window is in front by then.
export const SEND_LIMIT_MS = 10000;
// A host that was not found is looked for again by automatic sends at most
// this often (a missing host fails at once, so this costs nothing).
export const HOST_RETRY_MS = 60000;

// A helper can end while nothing is sent (an upgrade, stop-helper, a crash),
// and the windows then show the browser's own icons again: a served window
// that comes to the front once no host has run for this long is sent its
// icon again, so at most one host runs a minute while the user switches
// windows, and none while nothing happens.
export const HELPER_QUIET_MS = 60000;

// A host that answers "focus-moved" while its window stays in front (the
// helper saw another window in front) is not started again for that window
// by the lookout or by tab events before this long has passed; a focus
// event allows one more.
export const MOVED_RETRY_MS = 60000;

// A browser may not report a window coming to the front (one that was
// behind another program when the browser started; a return from another
// program on X11): after the worker starts and after each focus event, the
// window in front is looked for this often, for this long, until served.
export const LOOK_EVERY_MS = 1000;
export const LOOKOUT_MS = 120000;

// 53 bits of a string's hash (cyrb53): tells two files of one name and length apart.
export function hashText(text) {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(16);
}

export function choiceKey(choice) {
  if (!choice) {
    return "";
  }
  switch (choice.kind) {
    case "own":
      return `own:${hashText(choice.dataUrl || "")}`;
    case "generated":
      return `generated:${choice.letters}:${String(choice.colour).toLowerCase()}`;
    case "site":
      return "site";
    default:
      return `builtin:${choice.id}`;
  }
}

// The window's own choice wins over the profile's for as long as it lives.
export function choiceFor(state, windowId) {
  return (state.windowChoices || {})[windowId] || state.profileChoice || DEFAULT_CHOICE;
}

// What a page without an icon of its own gets when the choice is the site's.
export function fallbackFor(state, windowId) {
  const own = (state.windowChoices || {})[windowId];
  if (own && own.kind !== "site") {
    return own;
  }
  const profile = state.profileChoice;
  if (profile && profile.kind !== "site") {
    return profile;
  }
  return state.fallbackChoice && state.fallbackChoice.kind !== "site" ? state.fallbackChoice : DEFAULT_CHOICE;
}

// Whether a window takes its site's icon: its choice says so and the
// permissions the site's icon needs were granted (state.siteAllowed).
export function usesSite(state, windowId) {
  return choiceFor(state, windowId).kind === "site" && state.siteAllowed !== false;
}

// Whether the profile's icon or any window's is the site's.
export function usesSiteAnywhere(state) {
  return (state.profileChoice || DEFAULT_CHOICE).kind === "site" ||
    Object.values(state.windowChoices || {}).some((choice) => choice && choice.kind === "site");
}

// The icon a window should have now: { key, choice } or, for a site's icon,
// { key, pageUrl }. page is the window's active tab ({ url, favIconUrl,
// loading }), needed only when the choice is the site's.
export function wantedIcon(state, windowId, page) {
  const choice = choiceFor(state, windowId);
  if (choice.kind !== "site") {
    return { key: choiceKey(choice), choice };
  }
  if (!usesSite(state, windowId)) {
    const fallback = fallbackFor(state, windowId);
    return { key: choiceKey(fallback), choice: fallback };
  }
  const site = page ? siteOf(page.url) : "";
  if (site && page.favIconUrl) {
    return { key: `site:${site}`, pageUrl: page.url };
  }
  const fallback = fallbackFor(state, windowId);
  return { key: choiceKey(fallback), choice: fallback };
}

// Whether the focused window is sent `key` now. forced: the user asked.
// A host that was not found is looked for again once HOST_RETRY_MS passed.
export function sendDue(state, windowId, key, forced = false, now = Infinity) {
  if (windowId === NO_WINDOW || windowId === undefined) {
    return false;
  }
  if (forced) {
    return true;
  }
  const waitingForHost = state.hostMissing && now - (state.hostMissingAt || 0) < HOST_RETRY_MS;
  const helperQuiet = now - (state.checkedAt ?? now) > HELPER_QUIET_MS;
  return Boolean(state.auto) && !waitingForHost && ((state.sent || {})[windowId] !== key || helperQuiet);
}

// What a send of `key` to `windowId` leaves behind. error: "" when nothing
// failed; stillFocused: whether the icon was delivered and the window was
// still in front when the host ended, for only then did the icon reach it.
// landedOn: the window in front when the host ended, if the icon was handed
// over while the window it was meant for was no longer there; that window
// took it, so it no longer has its own. now: when the send ended.
// Any answer of a host shows it exists; only an icon that reached its
// window clears a shown error (one that went nowhere proves nothing).
// helper: the helper run that answered; when it is not the one that served
// the windows before, the others lost their icons when that one ended.
// UNKNOWN_RUN: a helper took the icon without saying which run it is (an
// earlier version): it may be a new one, and so may the next.
export const UNKNOWN_RUN = "?";

export function afterSend(state, windowId, key, error, stillFocused, landedOn = NO_WINDOW, now = 0, helper = "") {
  const restarted = helper === UNKNOWN_RUN || (helper !== "" && helper !== (state.helper || ""));
  const next = { ...state, sent: restarted ? {} : { ...(state.sent || {}) }, checkedAt: now };
  if (helper !== "") {
    next.helper = helper === UNKNOWN_RUN ? "" : helper;
  }
  if (landedOn !== NO_WINDOW && landedOn !== windowId) {
    delete next.sent[landedOn];
  }
  if (!error && stillFocused) {
    next.sent[windowId] = key;
  } else {
    delete next.sent[windowId];
  }
  next.hostMissing = hostNotFound(error);
  next.hostMissingAt = next.hostMissing ? now : 0;
  next.lastError = error || (stillFocused ? "" : state.lastError || "");
  return next;
}

// Whether the badge, tooltip and options page must change: a new error, or
// the first success after one, whatever was shown before.
export function reportDue(state, error) {
  return (state.lastError || "") !== (error || "");
}

// The user chose an icon for one window, or (choice null) went back to the profile's.
export function chooseForWindow(state, windowId, choice) {
  const windowChoices = { ...(state.windowChoices || {}) };
  if (choice) {
    windowChoices[windowId] = choice;
  } else {
    delete windowChoices[windowId];
  }
  return { ...state, windowChoices, hostMissing: false };
}

export function forgetWindow(state, windowId) {
  const windowChoices = { ...(state.windowChoices || {}) };
  const sent = { ...(state.sent || {}) };
  delete windowChoices[windowId];
  delete sent[windowId];
  return { ...state, windowChoices, sent };
}

// After a reload of the extension: keep what belongs to windows still open.
export function keepOpenWindows(state, openIds) {
  const open = new Set(openIds.map(String));
  const only = (map) => Object.fromEntries(Object.entries(map || {}).filter(([id]) => open.has(id)));
  return { ...state, windowChoices: only(state.windowChoices), sent: only(state.sent) };
}

// Which item of the "Icon for this window" menu is checked for a window.
export function menuItemFor(state, windowId) {
  const choice = (state.windowChoices || {})[windowId];
  if (!choice) {
    return "window:";
  }
  return choice.kind === "site" ? "window:site" : `window:${choice.id}`;
}
