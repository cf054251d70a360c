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

log "browser test: helper with a browser-class probe window"
wine "$bin/GlyphwickHelper.exe" </dev/null >/dev/null 2>&1 &
wine "$bin/ProbeTool.exe" inject </dev/null

# The extension's id: the first 32 hex digits of the SHA-256 of the DER
# public key in its manifest, mapped 0-9a-f to a-p.
id=$(sed -n 's/^ *"key": "\([^"]*\)".*/\1/p' extension/manifest.json | base64 -d | sha256sum | head -c 32 |
  tr '0-9a-f' 'a-p')
cp -r extension "$work/ext"
rm -rf "$work/ext/test"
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
mkdir -p "$work/profile/NativeMessagingHosts" "$work/home"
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

# The options page as a user sees it, for the README.
kill "$browser_pid" 2>/dev/null && wait "$browser_pid" 2>/dev/null
browser_pid=
shot_dir=$GLYPHWICK_ROOT/build/browser-test
mkdir -p "$shot_dir"
if HOME="$work/home" timeout 60 chromium "${chromium_args[@]}" --hide-scrollbars --window-size=680,640 \
    --screenshot="$shot_dir/options-page.png" "chrome-extension://$id/options.html" >>"$work/chromium.log" 2>&1 &&
    [ -s "$shot_dir/options-page.png" ]; then
  log "browser test: options page in $shot_dir/options-page.png"
else
  log "browser test: no screenshot of the options page (not a failure)"
fi
