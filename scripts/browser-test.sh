#!/usr/bin/env bash
# A real browser sends an icon: Debian's Chromium, headless, loads the sample
# extension (the key in its manifest fixes its id), finds the host manifest in its user
# data folder, and runs glyphwickhost.exe under Wine through it. The icon
# must land in the browser-class probe window inside the running helper.
# Runs inside the Wine session of scripts/test.sh, or starts its own.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

if ! command -v chromium >/dev/null 2>&1; then
  if ! ensure_packages chromium || ! command -v chromium >/dev/null 2>&1; then
    echo "SKIPPED: the real-browser test needs Debian's chromium package, which could not be installed."
    exit 0
  fi
fi

bin=$GLYPHWICK_ROOT/build/windows/bin
own_session=false
if [ -z "${DISPLAY:-}" ]; then
  start_wine_session
  own_session=true
fi
work=$(mktemp -d)
browser_pid=
cleanup() {
  [ -n "$browser_pid" ] && kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
  wine taskkill /f /im GlyphwickHelper.exe </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap 'cleanup; if $own_session; then stop_wine_session; fi' EXIT

# A copy of the extension without its tests in DIR/ext, and a browser profile
# folder with room for the host manifest in DIR/profile.
extension_copy() {
  mkdir -p "$1/profile/NativeMessagingHosts"
  cp -r extension "$1/ext"
  rm -rf "$1/ext/test"
}

# A windowed Chromium with DIR's profile and extension copy (browser_pid).
windowed_browser() {
  HOME="$work/home" chromium --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-quic --user-data-dir="$1/profile" \
    --load-extension="$1/ext" about:blank >"$1/chromium.log" 2>&1 &
  browser_pid=$!
}

# Waits at most SECONDS for the report STEP in the stand-in host's RECORD.
wait_for_report() {
  for _ in $(seq "$3"); do
    grep -q "\"report:{\\\\\"step\\\\\":\\\\\"$2" "$1" 2>/dev/null && return 0
    sleep 1
  done
}

log "browser test: helper with a browser-class probe window"
wine "$bin/GlyphwickHelper.exe" </dev/null >/dev/null 2>&1 &
wine "$bin/ProbeTool.exe" inject </dev/null

# The extension's id: the first 32 hex digits of the SHA-256 of the DER
# public key in its manifest, mapped 0-9a-f to a-p.
id=$(sed -n 's/^ *"key": "\([^"]*\)".*/\1/p' extension/manifest.json | base64 -d | sha256sum | head -c 32 |
  tr '0-9a-f' 'a-p')
extension_copy "$work"
# Case 1: a profile set to a generated icon in automatic mode (the settings a
# user makes in the options page, given here as the copy's defaults). The
# icon must land with no click: the window in front when the extension starts
# counts as having come to the front.
sed -i 's/chosen: { kind: "builtin", id: "blue" }/chosen: { kind: "generated", letters: "GW", colour: "#2e7d32" }/' \
  "$work/ext/settings.js"
grep -q '"generated"' "$work/ext/settings.js"
# Case 2: "Icon for this window" > Red in the button's menu, three seconds
# later, through the very function the menu item calls.
cat >>"$work/ext/background.js" <<'EOS'
chrome.runtime.onInstalled.addListener(() => setTimeout(async () => {
  globalThis.glyphwick.chooseIconForWindow(await globalThis.glyphwick.frontWindowId(), "red");
}, 3000));
EOS

cat >"$work/host.sh" <<EOS
#!/bin/sh
exec env WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all DISPLAY="$DISPLAY" wine "$bin/glyphwickhost.exe" "\$@" 2>>"$work/host.log"
EOS
chmod +x "$work/host.sh"
mkdir -p "$work/home"
cat >"$work/profile/NativeMessagingHosts/com.glyphwick.host.json" <<EOS
{
  "name": "com.glyphwick.host",
  "description": "Glyphwick (test)",
  "path": "$work/host.sh",
  "type": "stdio",
  "allowed_origins": ["chrome-extension://$id/"]
}
EOS

chromium_args=(--headless=new --no-sandbox --disable-gpu --no-first-run --disable-background-networking
  --disable-component-update --disable-sync --disable-quic --user-data-dir="$work/profile"
  --load-extension="$work/ext")

log "browser test: chromium loads the extension $id"
HOME="$work/home" chromium "${chromium_args[@]}" about:blank >"$work/chromium.log" 2>&1 &
browser_pid=$!

fail() {
  log "browser test: FAILED, $*"
  tail -20 "$work/chromium.log" >&2 || true
  cat "$work/host.log" >&2 2>/dev/null || true
  exit 1
}

wine "$bin/ProbeTool.exe" wait 1 60 </dev/null || fail "no icon arrived by itself"
wine "$bin/ProbeTool.exe" wait 2 30 </dev/null >"$work/probe.txt" || fail "the icon chosen for the window did not arrive"
# What arrived, by the hash of the 32 px image's pixels as the probe read them
# back: first the generated icon (none of the shipped ones), then the red one.
python3 - "$work/probe.txt" extension/icons <<'EOS' || fail "the icons that arrived are not the expected ones"
import re, struct, sys
report, icons = open(sys.argv[1]).read(), sys.argv[2]
received = re.findall(r"icon 32x32 pixels ([0-9a-f]{8})", report)

def pixel_hash(path):  # FNV-1a over the 32 px image's BGRA rows, as the probe computes it
    ico = open(path, "rb").read()
    for i in range(struct.unpack_from("<H", ico, 4)[0]):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        if ico[6 + 16 * i] == 32:
            h = 2166136261
            for b in ico[offset + 40:offset + 40 + 32 * 32 * 4]:
                h = ((h ^ b) * 16777619) & 0xFFFFFFFF
            return "%08x" % h

shipped = {name: pixel_hash(f"{icons}/glyph-{name}.ico") for name in ("blue", "green", "red", "purple")}
assert len(received) == 2, report
assert received[0] not in shipped.values(), f"the first icon is a shipped one: {received[0]}"
assert received[1] == shipped["red"], f"the second icon is {received[1]}, red is {shipped['red']}"
print("a generated icon arrived by itself, then the red one chosen for the window")
EOS
log "browser test: passed (automatic generated icon, then the window's own choice)"

kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=

# The sending rules in a real browser, with windows that take the focus (a
# windowed Chromium on the test display) and a stand-in host that records
# what it is sent: it takes 15 s over its first icon, longer than a send may
# last. A driver added to the extension's copy opens a second window during
# that send, later brings the first back, then sets the site's icon and opens
# a page of a local web server that has an icon; it writes what the
# extension holds through the same host ("report:" messages).
log "browser test: the window in front, a slow host and the site's icon (recording stand-in host)"
rules=$work/rules
mkdir -p "$rules/site"
extension_copy "$rules"
# The site's icon needs optional permissions, asked for when it is chosen:
# this copy has them granted at install. The shipped manifest goes along,
# for the warnings a user sees at install.
cp extension/manifest.json "$rules/ext/manifest.shipped.json"
python3 - "$rules/ext/manifest.json" <<'EOS'
import json, sys
manifest = json.load(open(sys.argv[1]))
manifest["permissions"] += manifest.pop("optional_permissions")
json.dump(manifest, open(sys.argv[1], "w"), indent=2)
EOS
python3 - "$rules/site" <<'EOS'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
rows = b"".join(b"\0" + bytes((255, 136, 0, 255)) * 32 for _ in range(32))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1] + "/orange.png", "wb").write(png)
open(sys.argv[1] + "/page.html", "w").write(
    '<!doctype html><html><head><link rel="icon" href="orange.png"><title>Orange</title></head><body>A page</body></html>')
EOS
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$rules/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server_pid=$!
trap 'kill $server_pid 2>/dev/null; cleanup; if $own_session; then stop_wine_session; fi' EXIT

cat >"$rules/host.py" <<EOS
#!/usr/bin/env python3
import json, os, struct, sys, time
length = struct.unpack("<I", sys.stdin.buffer.read(4))[0]
message = json.loads(sys.stdin.buffer.read(length))
started = time.time()
first = message.startswith("data:") and not os.path.exists("$rules/slow-done")
if first:
    open("$rules/slow-done", "w").close()
with open("$rules/record.txt", "a") as record:
    record.write(json.dumps({"start": started, "pid": os.getpid(), "message": message}) + "\n")
if first:
    time.sleep(15)
    with open("$rules/record.txt", "a") as record:
        record.write(json.dumps({"end": time.time(), "pid": os.getpid()}) + "\n")
# Answers as glyphwickhost does when the helper took the icon.
reply = b'{"ok":true}'
sys.stdout.buffer.write(struct.pack("<I", len(reply)) + reply)
sys.stdout.buffer.flush()
EOS
chmod +x "$rules/host.py"
sed -e "s|\"path\": \"[^\"]*\"|\"path\": \"$rules/host.py\"|" "$work/profile/NativeMessagingHosts/com.glyphwick.host.json" \
  >"$rules/profile/NativeMessagingHosts/com.glyphwick.host.json"
cat >>"$rules/ext/background.js" <<EOS
chrome.runtime.onInstalled.addListener(async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const report = async (step) => {
    const state = await globalThis.glyphwick.load();
    const port = chrome.runtime.connectNative("com.glyphwick.host");
    port.onDisconnect.addListener(() => chrome.runtime.lastError);
    port.postMessage("report:" + JSON.stringify({ step, first, second, sent: state.sent, lastError: state.lastError }));
  };
  const shipped = await (await fetch(chrome.runtime.getURL("manifest.shipped.json"))).text();
  const withTabs = JSON.parse(shipped);
  withTabs.permissions.push(...withTabs.optional_permissions);
  const warnings = {
    shipped: await chrome.management.getPermissionWarningsByManifest(shipped),
    withTabs: await chrome.management.getPermissionWarningsByManifest(JSON.stringify(withTabs)),
  };
  const first = (await chrome.windows.getLastFocused()).id;
  {
    const port = chrome.runtime.connectNative("com.glyphwick.host");
    port.onDisconnect.addListener(() => chrome.runtime.lastError);
    port.postMessage("report:" + JSON.stringify({ step: "warnings", warnings }));
  }
  await pause(2000);
  const second = (await chrome.windows.create({ url: "about:blank", focused: true })).id;
  await pause(11000);
  await report("slow send over");
  await pause(3000);
  await chrome.windows.update(first, { focused: true });
  await pause(3000);
  await report("first window back");
  await chrome.storage.local.set({ chosen: { kind: "site" } });
  const [tab] = await chrome.tabs.query({ active: true, windowId: first });
  await chrome.tabs.update(tab.id, { url: "http://127.0.0.1:$port/page.html" });
  await pause(4000);
  await report("site");
  // The options page, in the window not in front: it runs check.js below.
  await chrome.tabs.create({ windowId: second, url: chrome.runtime.getURL("options.html") });
});
EOS
# What a user does on the options page, done by a script added to the copy's
# page: letters that are no letters, a file that is no icon, a 512 px PNG,
# and an error appearing and clearing while the page is open.
sed -i 's|</body>|<script type="module" src="check.js"></script></body>|' "$rules/ext/options.html"
cat >"$rules/ext/check.js" <<'EOS'
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const checked = () => (document.querySelector('input[name="icon"]:checked') || {}).value || "";
const status = document.getElementById("status");
const said = () => ({ checked: checked(), error: status.classList.contains("error"), text: status.textContent });
const fileField = document.getElementById("own-file");
const pick = (file) => {
  const transfer = new DataTransfer();
  transfer.items.add(file);
  fileField.files = transfer.files;
  fileField.dispatchEvent(new Event("change"));
};
await pause(500);
const result = { step: "options", before: checked() };
const letters = document.getElementById("letters");
letters.value = "\u{1F600}";
letters.dispatchEvent(new Event("change"));
await pause(300);
result.emoji = said();
pick(new File([new Uint8Array([0x42, 0x4d, 1, 2, 3, 4])], "picture.bmp"));
await pause(300);
result.rejected = { ...said(), field: fileField.value };
const canvas = new OffscreenCanvas(512, 512);
const context = canvas.getContext("2d");
context.fillStyle = "#1565c0";
context.fillRect(0, 0, 512, 512);
pick(new File([await canvas.convertToBlob({ type: "image/png" })], "logo-512.png", { type: "image/png" }));
await pause(1500);
result.scaled = said();
await chrome.storage.local.set({ lastError: "A test error." });
await pause(300);
result.shown = document.getElementById("last-error").textContent;
await chrome.storage.local.set({ lastError: "" });
await pause(300);
result.cleared = document.getElementById("last-error").textContent;
const port = chrome.runtime.connectNative("com.glyphwick.host");
port.onDisconnect.addListener(() => chrome.runtime.lastError);
port.postMessage("report:" + JSON.stringify(result));
EOS
windowed_browser "$rules"
wait_for_report "$rules/record.txt" options 60
sleep 2  # the icon the options page chose, on its way
python3 - "$rules/record.txt" <<'EOS' || { cut -c1-300 "$rules/record.txt" >&2; fail "the extension did not behave as expected in the browser"; }
import base64, json, struct, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
icons = [l for l in lines if l.get("message", "").startswith("data:")]
reports = {r["step"]: r for r in (json.loads(l["message"][7:]) for l in lines if l.get("message", "").startswith("report:"))}
assert set(reports) == {"warnings", "slow send over", "first window back", "site", "options"}, f"reports: {list(reports)}"
warnings = reports["warnings"]["warnings"]
assert warnings["shipped"] == ["Communicate with cooperating native applications"], warnings
assert any("browsing history" in w for w in warnings["withTabs"]), warnings
print("installing warns only of native messaging; the site mode's permissions alone would add:",
      [w for w in warnings["withTabs"] if "native" not in w])
first, second = str(reports["site"]["first"]), str(reports["site"]["second"])
slow, to_second = icons[0], icons[1]
delay = to_second["start"] - slow["start"]
assert 9 <= delay < 15, f"the second window's icon went {delay:.1f} s after the slow one, not when it was abandoned"
print(f"the second window's icon went {delay:.1f} s after the slow send began, before that 15 s host would have ended")
over = reports["slow send over"]
assert list(over["sent"]) == [second], f"served after the slow send: {over['sent']} (first {first}, second {second})"
assert over["lastError"] == "", f"error shown after the second window's icon went: {over['lastError']!r}"
ended = any(l.get("pid") == slow["pid"] and "end" in l for l in lines)
print("the first window, no longer in front when its send was abandoned, was not counted as served;",
      "the slow host ran to its end" if ended else "the browser ended the slow host when the send was abandoned")
back = reports["first window back"]
assert sorted(back["sent"]) == sorted([first, second]) and back["lastError"] == "", back
assert len(icons) == 5, f"{len(icons)} icons sent: the first window again, the site's icon, the PNG were expected"
print("the first window got its icon when it came back; the error cleared")

ico = base64.b64decode(icons[3]["message"].split(",", 1)[1])
count = struct.unpack_from("<H", ico, 4)[0]
sizes = [ico[6 + 16 * i] for i in range(count)]
assert sizes == [16, 32], f"the site's icon has images of {sizes} pixels"
offset = struct.unpack_from("<I", ico, 6 + 16 + 12)[0]
pixels = ico[offset + 40:offset + 40 + 32 * 32 * 4]
assert pixels == bytes((0, 136, 255, 255)) * (32 * 32), "the 32 px image is not the page's orange icon"
assert reports["site"]["sent"][first].startswith("site:http://127.0.0.1:"), reports["site"]["sent"]
print("the site's icon (the page's orange favicon) went as a 16 and 32 pixel ICO")

options = reports["options"]
assert options["before"] == "site", options
for case in ("emoji", "rejected"):
    assert options[case]["checked"] == "site" and options[case]["error"], f"{case}: {options[case]}"
assert options["rejected"]["field"] == "", "the refused file's name stays in the field"
assert not options["scaled"]["error"] and options["scaled"]["checked"] == "own", options["scaled"]
assert "512 x 512" in options["scaled"]["text"] and "scaled" in options["scaled"]["text"], options["scaled"]
assert "A test error." in options["shown"] and options["cleared"] == "", options
ico = base64.b64decode(icons[4]["message"].split(",", 1)[1])
assert [ico[6 + 16 * i] for i in range(ico[4])] == [16, 32, 48], "the scaled PNG's ICO"
print("options page: refused letters and files are shown as errors and change nothing; a 512 px PNG was",
      "scaled, said so, and went to the window in front as a 16, 32 and 48 pixel ICO; errors show and clear live")
EOS
log "browser test: passed (the window in front, a slow host, the site's icon)"
kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=

# The host's answers and icons that landed elsewhere, in a windowed Chromium
# with a stand-in host that answers as its plan says ("busy": a refusal;
# "slow": the answer ok after 2 s; else ok at once) and records each message.
log "browser test: the host's answers, and an icon that landed on another window (answering stand-in host)"
answers=$work/answers
extension_copy "$answers"
cat >"$answers/host.py" <<EOS
#!/usr/bin/env python3
import fcntl, json, os, struct, sys, time
length = struct.unpack("<I", sys.stdin.buffer.read(4))[0]
message = json.loads(sys.stdin.buffer.read(length))
answer = "ok"
if message.startswith("plan:"):
    with open("$answers/plan.txt", "w") as plan:
        plan.write(message[5:])
elif message.startswith("data:"):
    with open("$answers/plan.txt", "r+") as plan:
        fcntl.flock(plan, fcntl.LOCK_EX)
        steps = plan.read().split()
        answer = steps[0] if steps else "ok"
        plan.seek(0)
        plan.truncate()
        plan.write(" ".join(steps[1:]))
with open("$answers/record.txt", "a") as record:
    kept = message[:60] if message.startswith("data:") else message
    record.write(json.dumps({"start": time.time(), "answer": answer, "message": kept}) + "\n")
if answer == "slow":
    time.sleep(2)
reply = {"ok": False, "error": "busy", "message": "The Glyphwick helper was busy: no connection came free in time."} \
    if answer == "busy" else {"ok": True}
data = json.dumps(reply).encode()
sys.stdout.buffer.write(struct.pack("<I", len(data)) + data)
sys.stdout.buffer.flush()
EOS
chmod +x "$answers/host.py"
: >"$answers/plan.txt"
sed -e "s|\"path\": \"[^\"]*\"|\"path\": \"$answers/host.py\"|" "$work/profile/NativeMessagingHosts/com.glyphwick.host.json" \
  >"$answers/profile/NativeMessagingHosts/com.glyphwick.host.json"
cat >>"$answers/ext/background.js" <<'EOS'
chrome.runtime.onInstalled.addListener(async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const report = async (step, extra = {}) => {
    const state = await globalThis.glyphwick.load();
    const port = chrome.runtime.connectNative("com.glyphwick.host");
    port.onDisconnect.addListener(() => chrome.runtime.lastError);
    port.postMessage("report:" + JSON.stringify({ step, sent: state.sent, lastError: state.lastError, ...extra }));
  };
  // The host's next answers, in order (then ok).
  const plan = (answers) => new Promise((resolve) => {
    const port = chrome.runtime.connectNative("com.glyphwick.host");
    port.onDisconnect.addListener(() => resolve(chrome.runtime.lastError));
    port.postMessage("plan:" + answers);
  });
  const first = (await chrome.windows.getLastFocused()).id;
  await pause(2500);  // the first window has its icon
  await plan("busy");
  globalThis.glyphwick.sender.request(first);
  await pause(1500);
  await report("refused", { badge: await chrome.action.getBadgeText({}) });
  globalThis.glyphwick.sender.request(first);
  await pause(1500);
  await report("accepted", { badge: await chrome.action.getBadgeText({}) });
  const second = (await chrome.windows.create({ url: "about:blank", focused: true })).id;
  await pause(1500);
  await chrome.windows.update(first, { focused: true });
  await pause(1000);
  await plan("slow");
  globalThis.glyphwick.chooseIconForWindow(first, "red");  // its send takes 2 s
  await pause(500);
  await chrome.windows.update(second, { focused: true });  // the red icon lands on the second window
  await pause(3500);
  await report("corrected", { first, second });
  await chrome.windows.update(first, { focused: true });
  await pause(1500);
  await report("first back", { first, second });
});
EOS
windowed_browser "$answers"
wait_for_report "$answers/record.txt" "first back" 60
python3 - "$answers/record.txt" <<'EOS' || { cut -c1-200 "$answers/record.txt" >&2; fail "the extension did not hear the host or correct the icon"; }
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
icons = [l for l in lines if l["message"].startswith("data:")]
reports = {r["step"]: r for r in (json.loads(l["message"][7:]) for l in lines if l["message"].startswith("report:"))}
assert set(reports) >= {"refused", "accepted", "corrected", "first back"}, list(reports)
refused = reports["refused"]
assert refused["sent"] == {} and refused["lastError"].startswith("The Glyphwick helper was busy"), refused
assert refused["badge"] == "!", refused
accepted = reports["accepted"]
assert list(accepted["sent"].values()) == ["builtin:blue"] and accepted["lastError"] == "", accepted
assert accepted["badge"] == "", accepted
print("a refusal by the host is shown and leaves the window unserved; the next answer ok clears it")
corrected = reports["corrected"]
first, second = str(corrected["first"]), str(corrected["second"])
assert first not in corrected["sent"], f"the window the red icon was meant for counts as served: {corrected}"
assert corrected["sent"].get(second) == "builtin:blue", corrected
slow = next(i for i, icon in enumerate(icons) if icon["answer"] == "slow")
assert len(icons) > slow + 1, "no icon went after the one that landed elsewhere"
print("the red icon meant for the first window landed on the second, which was sent its own blue one again")
back = reports["first back"]
assert back["sent"] == {first: "builtin:red", second: "builtin:blue"}, back
print("the first window got its red icon when it came back")
EOS
log "browser test: passed (the host's answers, a corrected icon)"
kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=

# A host installed while the browser runs (the extension first, the MSI
# second): the first send finds no host; its manifest is added 5 s after the
# start; a focus within the minute does not look for it again, a focus a
# minute after the failure does, and the window in front gets its icon with
# no click and no restart.
log "browser test: a host installed while the browser runs is found at a later focus"
later=$work/later
extension_copy "$later"
: >"$answers/plan.txt"
: >"$answers/record.txt"
cat >>"$later/ext/background.js" <<'EOS'
chrome.runtime.onInstalled.addListener(async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const first = (await chrome.windows.getLastFocused()).id;
  await pause(4000);
  const missing = (await chrome.storage.local.get("lastError")).lastError;
  await pause(4000);  // the host's manifest is added meanwhile
  const second = (await chrome.windows.create({ url: "about:blank", focused: true })).id;
  await pause(3000);
  const early = await globalThis.glyphwick.load();
  for (let i = 0; i < 19; ++i) {  // this driver's own calls keep the worker alive meanwhile
    await pause(3000);
    await chrome.storage.local.get("lastError");
  }
  await chrome.windows.update(first, { focused: true });
  await pause(3000);
  const state = await globalThis.glyphwick.load();
  const port = chrome.runtime.connectNative("com.glyphwick.host");
  port.onDisconnect.addListener(() => chrome.runtime.lastError);
  port.postMessage("report:" + JSON.stringify({ step: "later", missing, early: early.sent, sent: state.sent,
    lastError: state.lastError, first, second }));
});
EOS
windowed_browser "$later"
sleep 5
cp "$answers/profile/NativeMessagingHosts/com.glyphwick.host.json" "$later/profile/NativeMessagingHosts/"
wait_for_report "$answers/record.txt" later 90
python3 - "$answers/record.txt" <<'EOS' || { cut -c1-200 "$answers/record.txt" >&2; fail "the host installed later was not found"; }
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
icons = [l for l in lines if l["message"].startswith("data:")]
report = next(json.loads(l["message"][7:]) for l in lines if l["message"].startswith("report:"))
assert report["missing"] == "Specified native messaging host not found.", report
assert report["early"] == {}, f"a focus within the minute looked for the host again: {report}"
assert len(icons) == 1, f"{len(icons)} icons"
assert report["sent"] == {str(report["first"]): "builtin:blue"} and report["lastError"] == "", report
print("the host installed while the browser ran was found at a focus a minute later: the icon went with no click")
EOS
log "browser test: passed (a host installed later)"
kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=

# The site mode's permissions as a user gives and takes them: on the options
# page the site's icon chosen with the keyboard (a user's gesture), the
# browser's prompt answered "Allow", then the icon above it chosen: the
# permissions are gone again, and the page shows the choice in use.
if command -v xdotool >/dev/null 2>&1 || ensure_packages xdotool; then
  log "browser test: the site mode's permissions are given back when another icon is chosen"
  perm=$work/permissions
  extension_copy "$perm"
  cp "$answers/profile/NativeMessagingHosts/com.glyphwick.host.json" "$perm/profile/NativeMessagingHosts/"
  : >"$answers/plan.txt"
  : >"$answers/record.txt"
  cat >>"$perm/ext/background.js" <<'EOS'
chrome.runtime.onInstalled.addListener(() => chrome.windows.create({ url: chrome.runtime.getURL("options.html"),
  left: 0, top: 0, width: 800, height: 700, focused: true }));
EOS
  sed -i 's|</body>|<script type="module" src="keys.js"></script></body>|' "$perm/ext/options.html"
  cat >"$perm/ext/keys.js" <<'EOS'
const report = async (step) => {
  const granted = await chrome.permissions.contains({ permissions: ["tabs", "favicon"] });
  const checked = (document.querySelector('input[name="icon"]:checked') || {}).value || "";
  const port = chrome.runtime.connectNative("com.glyphwick.host");
  port.onDisconnect.addListener(() => chrome.runtime.lastError);
  port.postMessage("report:" + JSON.stringify({ step, granted, checked }));
};
chrome.permissions.onAdded.addListener(() => setTimeout(() => report("granted"), 500));
chrome.permissions.onRemoved.addListener(() => setTimeout(() => report("given back"), 500));
setTimeout(() => {
  document.getElementById("site-choice").focus();
  document.title = "KEYS-READY";
}, 1000);
EOS
  windowed_browser "$perm"
  for _ in $(seq 30); do
    xdotool search --name "KEYS-READY" >/dev/null 2>&1 && break
    sleep 1
  done
  xdotool mousemove 400 400 key space  # the site's icon: the browser asks
  sleep 2
  xdotool key Tab key space  # "Allow"
  wait_for_report "$answers/record.txt" granted 20
  xdotool key Up  # the icon above it
  wait_for_report "$answers/record.txt" "given back" 20
  python3 - "$answers/record.txt" <<'EOS' || { cut -c1-200 "$answers/record.txt" >&2; fail "the site mode's permissions did not follow the choice"; }
import json, sys
reports = {r["step"]: r for r in (json.loads(json.loads(l)["message"][7:]) for l in open(sys.argv[1])
                                  if json.loads(l)["message"].startswith("report:"))}
assert reports.get("granted") == {"step": "granted", "granted": True, "checked": "site"}, reports
assert reports.get("given back") == {"step": "given back", "granted": False, "checked": "generated"}, reports
print("the site's icon chosen and allowed at the browser's prompt; another icon chosen: the permissions went again")
EOS
  log "browser test: passed (the site mode's permissions follow the choice)"
  kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
  browser_pid=
else
  log "browser test: SKIPPED the site mode's permissions: xdotool, which answers the browser's prompt, could not be installed"
fi

# Per-window choices across a restart that restores the session: three
# windows (1, 2 and 3 tabs, one pinned, each where it was put) get green, red
# and purple of their own, and a look-alike pair (same place, size and tabs)
# blue and green; the browser ends; started again with
# --restore-last-session, the three get theirs back, the pair nothing, also
# after one of the pair is closed.
log "browser test: per-window choices outlive a restart with the session restored"
restore=$work/restore
extension_copy "$restore"
echo "" >"$answers/plan.txt"
cp "$answers/profile/NativeMessagingHosts/com.glyphwick.host.json" "$restore/profile/NativeMessagingHosts/"
: >"$answers/record.txt"
cat >>"$restore/ext/background.js" <<'EOS'
chrome.runtime.onInstalled.addListener(async () => {
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const describe = async () => {
    const state = await globalThis.glyphwick.load();
    const windows = await chrome.windows.getAll({ populate: true, windowTypes: ["normal"] });
    return windows.map((w) => ({ tabs: w.tabs.length, left: w.left, id: w.id,
      choice: ((state.windowChoices || {})[w.id] || {}).id || "" }));
  };
  const report = async (step) => {
    const port = chrome.runtime.connectNative("com.glyphwick.host");
    port.onDisconnect.addListener(() => chrome.runtime.lastError);
    port.postMessage("report:" + JSON.stringify({ step, windows: await describe() }));
  };
  const { restarted } = await chrome.storage.local.get("restarted");
  if (restarted) {
    await pause(6000);  // the choices come back once the restore has settled (2 s without a new window)
    await report("after restart");
    const pair = (await describe()).filter((w) => w.left === 640);
    await chrome.windows.remove(pair[0].id);
    await pause(4000);
    await report("after closing one of the pair");
    return;
  }
  await chrome.storage.local.set({ restarted: true });
  const first = (await chrome.windows.getLastFocused()).id;
  await chrome.windows.update(first, { left: 0, top: 0, width: 500, height: 400 });
  const second = await chrome.windows.create({ url: ["about:blank", "about:blank"], left: 520, top: 0, width: 500,
    height: 400, focused: true });
  const third = await chrome.windows.create({ url: ["about:blank", "about:blank", "about:blank"], left: 0, top: 420,
    width: 600, height: 380, focused: true });
  await chrome.tabs.update(third.tabs[0].id, { pinned: true });
  const alike = { url: "about:blank", left: 640, top: 420, width: 500, height: 380, focused: true };
  const pairA = await chrome.windows.create(alike);
  const pairB = await chrome.windows.create(alike);
  await pause(1000);
  for (const [id, colour] of [[first, "green"], [second.id, "red"], [third.id, "purple"], [pairA.id, "blue"],
    [pairB.id, "green"]]) {
    await chrome.windows.update(id, { focused: true });
    await pause(500);
    await globalThis.glyphwick.chooseIconForWindow(id, colour);
  }
  await pause(2000);
  await report("before restart");
});
EOS
restore_args=(--no-sandbox --disable-gpu --no-first-run --disable-background-networking --disable-component-update
  --disable-sync --disable-quic --user-data-dir="$restore/profile" --load-extension="$restore/ext")
HOME="$work/home" chromium "${restore_args[@]}" about:blank >"$restore/chromium.log" 2>&1 &
browser_pid=$!
for _ in $(seq 60); do
  grep -q 'before restart' "$answers/record.txt" 2>/dev/null && break
  sleep 1
done
grep -q 'before restart' "$answers/record.txt" || fail "the windows were not set up before the restart"
sleep 1
kill -TERM "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
HOME="$work/home" chromium "${restore_args[@]}" --restore-last-session >>"$restore/chromium.log" 2>&1 &
browser_pid=$!
for _ in $(seq 60); do
  grep -q 'after closing one of the pair' "$answers/record.txt" 2>/dev/null && break
  sleep 1
done
python3 - "$answers/record.txt" <<'EOS' || { cut -c1-300 "$answers/record.txt" >&2; fail "the restored windows did not get their choices back"; }
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
reports = {r["step"]: r for r in (json.loads(l["message"][7:]) for l in lines if l["message"].startswith("report:"))}
def seen(step):
    return sorted((w["left"] == 640, w["tabs"], w["choice"]) for w in reports[step]["windows"])
before, after, closed = seen("before restart"), seen("after restart"), seen("after closing one of the pair")
assert before == [(False, 1, "green"), (False, 2, "red"), (False, 3, "purple"), (True, 1, "blue"),
                  (True, 1, "green")], before
assert after == [(False, 1, "green"), (False, 2, "red"), (False, 3, "purple"), (True, 1, ""), (True, 1, "")], after
assert closed == [(False, 1, "green"), (False, 2, "red"), (False, 3, "purple"), (True, 1, "")], closed
print("after a restart with the session restored, each window has its own choice again, the look-alike pair",
      "none, also after one of them was closed:", after)
EOS
log "browser test: passed (per-window choices across a restart)"
kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=

# The options page as a user sees it, for the README.
shot_dir=$GLYPHWICK_ROOT/build/browser-test
mkdir -p "$shot_dir"
if HOME="$work/home" timeout 60 chromium "${chromium_args[@]}" --hide-scrollbars --window-size=680,640 \
    --screenshot="$shot_dir/options-page.png" "chrome-extension://$id/options.html" >>"$work/chromium.log" 2>&1 &&
    [ -s "$shot_dir/options-page.png" ]; then
  log "browser test: options page in $shot_dir/options-page.png"
else
  log "browser test: no screenshot of the options page (not a failure)"
fi
