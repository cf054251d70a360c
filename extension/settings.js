// What a new profile starts with: the blue icon, applied by itself to each
// window as it first comes to the front. The options page changes both.
export const DEFAULT_SETTINGS = {
  auto: true,
  chosen: { kind: "builtin", id: "blue" },
};

// Choices saved by earlier versions carried no kind.
export function normaliseChoice(chosen) {
  if (!chosen) {
    return null;
  }
  if (chosen.kind) {
    return chosen;
  }
  return chosen.dataUrl ? { kind: "own", name: chosen.name, dataUrl: chosen.dataUrl }
    : { kind: "builtin", id: chosen.id };
}

// The site's icon reads the tabs' addresses and the browser's copy of their
// icons: these optional permissions are asked for only when it is chosen.
export const SITE_PERMISSIONS = { permissions: ["tabs", "favicon"] };

// Asks for them (`permissions`: chrome.permissions); true when granted.
export async function askForSitePermissions(permissions) {
  try {
    return Boolean(await permissions.request(SITE_PERMISSIONS));
  } catch {
    return false;
  }
}
