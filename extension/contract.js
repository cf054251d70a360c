// What the extension and the Glyphwick host agree on. The test run checks
// these values against the host's own (tests/contract-check.sh).

// The native messaging host's name, as registered with the browsers.
export const HOST_NAME = "com.glyphwick.host";

// The helper takes at most this many characters of base64 text in one icon.
export const MAX_PAYLOAD_BYTES = 64000;

// The host answers each run once: {"ok":true}, or
// {"ok":false,"error":CODE,"message":TEXT}, either with "helper":ID when a
// helper run answered. These are its codes.
export const REPLY_CODES = Object.freeze({
  badMessage: "bad-message",
  noHelper: "no-helper",
  otherSession: "other-session",
  busy: "busy",
  notTaken: "not-taken",
  notAnswered: "not-answered",
  focusMoved: "focus-moved",
  gaveUp: "gave-up",
});
