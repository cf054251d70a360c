#!/usr/bin/env bash
# The main job, end to end under Wine: build both programs, then relay a real
# icon through glyphwickhost.exe as a browser would, and show what arrived.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages "${BUILD_PACKAGES[@]}"
prepare_wine_prefix

log "building the Windows programs"
cmake --preset windows >/dev/null
cmake --build --preset windows --target glyphwickhost IconPipeProbe >/dev/null
bin=build/windows/bin

trap stop_wine_session EXIT
start_wine_session

# A native messaging message: 32-bit little-endian length, then a JSON string
# holding a data URL of an ICO file.
icon=helper/res/GlyphwickHelper.ico
body="\"data:image/x-icon;base64,$(base64 -w0 "$icon")\""
n=${#body}
message=$(mktemp)
printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))" >"$message"
printf '%s' "$body" >>"$message"
log "message: $n bytes, icon $icon ($(stat -c %s "$icon") bytes)"

wine "$bin/IconPipeProbe.exe" </dev/null &
probe=$!
sleep 1
log "running glyphwickhost.exe with the message on its standard input"
status=0
wine "$bin/glyphwickhost.exe" <"$message" || status=$?
log "glyphwickhost.exe exited with code $status"
wait "$probe"
rm -f "$message"
