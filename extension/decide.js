// When which window gets which icon. Plain functions over a small state, so
// the rules are tested without a browser:
//   state.auto           send by itself when a window comes to the front
//   state.profileChoice  this profile's icon (options page)
//   state.windowChoices  { windowId: choice } chosen for one window (menu)
//   state.sent           { windowId: key of the choice it last got }
//   state.hostMissing    the host was not found: no more automatic sends
//                        until the user acts (button, menu, options)
//   state.reported       the error last shown, so each shows once

export const NO_WINDOW = -1;  // chrome.windows.WINDOW_ID_NONE
export const HOST_MISSING = "Specified native messaging host not found.";

export function choiceKey(choice) {
  if (!choice) {
    return "";
  }
  switch (choice.kind) {
    case "own":
      return `own:${choice.name}:${(choice.dataUrl || "").length}`;
    case "generated":
      return `generated:${choice.letters}:${String(choice.colour).toLowerCase()}`;
    default:
      return `builtin:${choice.id}`;
  }
}

// The window's own choice wins over the profile's for as long as it lives.
export function choiceFor(state, windowId) {
  return (state.windowChoices || {})[windowId] || state.profileChoice;
}

// A window has come to the front: send it its icon if it has not had this
// very icon yet in this browser session.
export function sendDueOnFocus(state, windowId) {
  if (!state.auto || state.hostMissing || windowId === NO_WINDOW || windowId === undefined) {
    return false;
  }
  return (state.sent || {})[windowId] !== choiceKey(choiceFor(state, windowId));
}

// What a send of `choice` to `windowId` leaves behind; `error` is "" on success.
export function afterSend(state, windowId, choice, error) {
  const next = { ...state, sent: { ...(state.sent || {}) } };
  if (!error) {
    next.sent[windowId] = choiceKey(choice);
    next.hostMissing = false;
  } else if (error === HOST_MISSING) {
    next.hostMissing = true;
  }
  next.reported = error;
  return next;
}

// Show `error` (or clear it) only when it differs from what is shown.
export function reportDue(state, error) {
  return (state.reported || "") !== (error || "");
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
