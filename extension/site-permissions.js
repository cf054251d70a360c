// The site mode's optional permissions follow the choices that use them.
import { usesSiteAnywhere } from "./decide.js";
import { DEFAULT_SETTINGS, SITE_PERMISSIONS } from "./settings.js";
import { readState, update } from "./state.js";

// The site mode's permissions were given for that mode: once neither the
// profile's icon nor any window's is the site's, they are given back.
export async function dropSitePermissionsIfUnused() {
  const state = await readState();
  if (state.siteAllowed && !usesSiteAnywhere(state)) {
    await chrome.permissions.remove(SITE_PERMISSIONS).catch(() => {});  // required ones cannot go
  }
}

// Taken back some other way while in use: the profile's icon and the
// windows' choices go back to what they were before the site's (the
// caller has the windows' records follow).
export async function sitePermissionsRemoved() {
  const state = await readState();
  if (state.profileChoice.kind === "site") {
    await chrome.storage.local.set({ chosen: state.fallbackChoice || DEFAULT_SETTINGS.chosen });
  }
  if (Object.values(state.windowChoices || {}).some((choice) => choice.kind === "site")) {
    await update((current) => {
      const windowChoices = Object.fromEntries(
        Object.entries(current.windowChoices || {}).filter(([, choice]) => choice.kind !== "site"));
      return { ...current, windowChoices };
    });
  }
}
