// The site's icon: which page belongs to which site, and when a page has
// shown its site long enough to be sent that site's icon. Plain functions.

// A site's icon goes only to a tab that has shown it this long, fully loaded,
// or whose page has been loading this long (a page that never finishes).
// A loaded page without an icon is given this long for its icon to come
// before it is sent the icon it falls back to.
export const SITE_SETTLE_MS = 1000;
export const SITE_LOADING_LIMIT_MS = 5000;
export const SITE_ICON_WAIT_MS = 3000;

// The site a page belongs to, or "" for pages that have no site icon to show.
export function siteOf(url) {
  try {
    const parsed = new URL(url);
    return ["http:", "https:"].includes(parsed.protocol) ? parsed.origin : "";
  } catch {
    return "";
  }
}

// The key of a site's icon, "" for pages without one.
export function siteIconKey(url) {
  const site = siteOf(url || "");
  return site ? `site:${site}` : "";
}

// Whether a page has shown one site long enough to take its icon.
// seen: { windowId, site, since, url, loadingSince, loadedAt } from the
// last look, or null. Returns the new seen and, when not settled yet, how long to wait
// (0: until it loads). A loaded page of a site without an icon yet waits up
// to SITE_ICON_WAIT_MS from its own load (each page of a site, not only its
// first), so a page whose icon comes late is sent it once, not the fallback
// first, and a page of the same site keeps the icon it shows meanwhile.
export function siteSettled(seen, windowId, page, now, settleMs = SITE_SETTLE_MS) {
  const site = page ? siteOf(page.url) : "";
  const url = page ? page.url : "";
  const same = seen && seen.windowId === windowId && seen.site === site;
  let next = same ? seen : { windowId, site, since: now };
  if (next.url !== url) {
    next = { ...next, url, loadedAt: undefined, loadingSince: undefined };  // another page
  }
  if (page && page.loading) {
    if (next.loadingSince === undefined) {
      next = { ...next, loadedAt: undefined, loadingSince: now };  // this page loads (again)
    }
    const loadingLeft = next.loadingSince + SITE_LOADING_LIMIT_MS - now;
    if (loadingLeft > 0) {
      return { settled: false, seen: next, waitMs: loadingLeft };
    }
    return { settled: true, seen: next, waitMs: 0 };
  }
  if (next.loadedAt === undefined) {
    next = { ...next, loadedAt: now, loadingSince: undefined };
  }
  const iconDue = site && !page.favIconUrl ? next.loadedAt + SITE_ICON_WAIT_MS : 0;
  const left = Math.max(next.since + settleMs, iconDue) - now;
  return left <= 0 ? { settled: true, seen: next, waitMs: 0 } : { settled: false, seen: next, waitMs: left };
}
