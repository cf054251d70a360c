// The host, started for one icon: its connection, and what its one answer
// and the browser's message at the port's close say of the send.
import { HOST_NAME, REPLY_CODES } from "./contract.js";

export const HOST_MISSING = "Specified native messaging host not found.";
export const NO_ANSWER =
  "The Glyphwick host ended without an answer: it failed, or it is older than this extension.";

// What one run of the host came to, from its one answer ({"ok":true}, or
// {"ok":false,"error":CODE,"message":TEXT}, either with "helper":ID when a
// helper answered; null when none came) and the browser's message when the
// port closed. "ok" means the helper took the icon. "focus-moved" is no
// fault and no success: the window left the front, and it is sent its icon
// when it is back. helper: the helper run that answered, "" when none said.
export function hostResult(reply, closeMessage) {
  const helper = reply && typeof reply.helper === "string" ? reply.helper : "";
  if (reply && reply.ok === true) {
    return { error: "", delivered: true, moved: false, helper };
  }
  if (reply && reply.ok === false) {
    if (reply.error === REPLY_CODES.focusMoved) {
      return { error: "", delivered: false, moved: true, helper };
    }
    return {
      error: String(reply.message || `The Glyphwick host failed (${reply.error}).`), delivered: false, moved: false,
      helper,
    };
  }
  if (closeMessage && closeMessage !== "Native host has exited.") {
    return { error: closeMessage, delivered: false, moved: false, helper };
  }
  return { error: NO_ANSWER, delivered: false, moved: false, helper };
}

// Whether an error means the host's registration was not found, which only
// installing or registering the host mends.
export function hostNotFound(error) {
  return error === HOST_MISSING;
}

// Starts the host through `runtime` (chrome.runtime) and hands it the icon.
// The host answers once and exits. Returns { done: Promise<hostResult>, abandon() }.
export function connectHost(runtime, dataUrl) {
  let port;
  const done = new Promise((resolve) => {
    try {
      port = runtime.connectNative(HOST_NAME);
    } catch (error) {
      resolve({ error: String(error.message || error), delivered: false });
      return;
    }
    let reply = null;
    port.onMessage.addListener((message) => {
      reply = reply || message;
    });
    port.onDisconnect.addListener(() => {
      resolve(hostResult(reply, runtime.lastError ? runtime.lastError.message : ""));
    });
    port.postMessage(dataUrl);
  });
  return { done, abandon: () => port && port.disconnect() };
}
