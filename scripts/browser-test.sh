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
# The test presses the toolbar button once, as soon as the extension is installed.
echo 'chrome.runtime.onInstalled.addListener(() => { applyChosenIcon(); });' >>"$work/ext/background.js"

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

log "browser test: chromium loads the extension $id"
HOME="$work/home" chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --disable-quic \
  --user-data-dir="$work/profile" --load-extension="$work/ext" about:blank >"$work/chromium.log" 2>&1 &
browser_pid=$!

if wine "$bin/ProbeTool.exe" wait 1 60 </dev/null; then
  log "browser test: passed"
else
  log "browser test: FAILED, no icon arrived"
  tail -20 "$work/chromium.log" >&2 || true
  cat "$work/host.log" >&2 2>/dev/null || true
  exit 1
fi
