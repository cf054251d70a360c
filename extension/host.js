// The host, started for one icon: its connection and what its answer says.
import { hostResult } from "./decide.js";
import { HOST_NAME } from "./icons.js";

// The host answers once and exits; what it answered, and the browser's
// message when the port closed, say what came of the send.
export function connect(dataUrl) {
  let port;
  const done = new Promise((resolve) => {
    try {
      port = chrome.runtime.connectNative(HOST_NAME);
    } catch (error) {
      resolve({ error: String(error.message || error), delivered: false });
      return;
    }
    let reply = null;
    port.onMessage.addListener((message) => {
      reply = reply || message;
    });
    port.onDisconnect.addListener(() => {
      resolve(hostResult(reply, chrome.runtime.lastError ? chrome.runtime.lastError.message : ""));
    });
    port.postMessage(dataUrl);
  });
  return { done, abandon: () => port && port.disconnect() };
}
