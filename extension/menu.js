// The toolbar button's menu, "Icon for this window", and which of its items
// is checked for a window.
import { DEFAULT_CHOICE, NO_WINDOW, menuItemFor } from "./decide.js";
import { BUILT_IN_ICONS, choiceLabel } from "./icons.js";
import { load } from "./state.js";

const MENU_ITEMS = [
  ...BUILT_IN_ICONS.map((icon) => ({ id: `window:${icon.id}`, title: icon.label })),
  { id: "window:site", title: "The site's icon" },
  { id: "window:", title: "This profile's icon" },
];

export function createMenu() {
  chrome.contextMenus.removeAll(() => {
    chrome.contextMenus.create({ id: "window", title: "Icon for this window", contexts: ["action"] });
    for (const item of MENU_ITEMS) {
      chrome.contextMenus.create({ ...item, parentId: "window", type: "radio", checked: false, contexts: ["action"] });
    }
  });
}

// The callback form: contextMenus.update returns a promise only from Chrome 123.
export async function showMenuFor(windowId) {
  if (windowId === NO_WINDOW) {
    return;
  }
  const state = await load();
  const item = menuItemFor(state, windowId);
  // The last item names the icon it stands for: the profile's may be one of the others.
  await new Promise((resolve) => {
    chrome.contextMenus.update("window:", { title: `This profile's icon (${choiceLabel(state.profileChoice ||
      DEFAULT_CHOICE)})` }, () => {
      void chrome.runtime.lastError;  // the menu may not exist yet
      resolve();
    });
  });
  await new Promise((resolve) => {
    chrome.contextMenus.update(item, { checked: true }, () => {
      void chrome.runtime.lastError;  // the menu may not exist yet
      resolve();
    });
  });
}
