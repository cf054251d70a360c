#!/usr/bin/env bash
# The main job, end to end under Wine: build both programs, start the helper
# and a browser-class window in a Wine virtual desktop, relay a real icon
# through glyphwickhost.exe as a browser would, and save screenshots of the
# window's caption before and after.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages "${BUILD_PACKAGES[@]}" imagemagick
prepare_wine_prefix

log "building the Windows programs"
cmake --preset windows >/dev/null
cmake --build --preset windows --target glyphwickhost GlyphwickHelper ProbeTool >/dev/null
bin=build/windows/bin
out=build/demo
mkdir -p "$out"

trap stop_wine_session EXIT
start_wine_session
desktop=(wine explorer /desktop=Glyphwick,640x300)

log "starting GlyphwickHelper.exe (hidden) in a Wine virtual desktop"
"${desktop[@]}" "$bin/GlyphwickHelper.exe" </dev/null >/dev/null 2>&1 &
# Wine cannot hand an icon to another process's window, so the stand-in
# browser window is opened inside the helper's own process.
wine "$bin/ProbeTool.exe" inject </dev/null
sleep 1
import -display "$DISPLAY" -window root -crop 640x300+0+0 +repage "$out/before.png"

# A native messaging message: 32-bit little-endian length, then a JSON string
# holding a data URL of an ICO file.
icon=helper/res/GlyphwickHelper.ico
body="\"data:image/x-icon;base64,$(base64 -w0 "$icon")\""
n=${#body}
message="$out/message.bin"
printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))" >"$message"
printf '%s' "$body" >>"$message"
log "relaying $icon ($(stat -c %s "$icon") bytes, a $n-byte message) through glyphwickhost.exe"
status=0
wine "$bin/glyphwickhost.exe" <"$message" >"$out/reply.bin" || status=$?
log "glyphwickhost.exe exited with code $status and answered $(tail -c +5 "$out/reply.bin")"
wine "$bin/ProbeTool.exe" wait 1 </dev/null
sleep 1
import -display "$DISPLAY" -window root -crop 640x300+0+0 +repage "$out/after.png"
convert "$out/before.png" "$out/after.png" -append "$out/glyphwick-demo.png"
log "screenshot: $out/glyphwick-demo.png (top: before, bottom: after; the caption's icon is the change)"
