#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 600) from fresh seeds plus the
# corpus kept in build/fuzz/corpus. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

seconds=${1:-600}

# Real ICO files from ImageMagick and icoutils, raw and as base64 payloads.
make_tool_seeds() {
  local dir=$1 tmp
  tmp=$(mktemp -d)
  convert -size 64x64 gradient:navy-orange "$tmp/base.png"
  convert "$tmp/base.png" -define icon:auto-resize=16,24,32,48 "$dir/magick-multi.ico"
  convert "$tmp/base.png" -resize 256x256 -define icon:auto-resize=256 "$dir/magick-256.ico"
  convert "$tmp/base.png" -resize 32x32 -colors 16 -type Palette "$dir/magick-16colours.ico"
  convert "$tmp/base.png" -resize 16x16 -monochrome "$dir/magick-mono.ico"
  convert "$tmp/base.png" -resize 16x16 "$tmp/16.png"
  convert "$tmp/base.png" -resize 32x32 "$tmp/32.png"
  convert "$tmp/base.png" -resize 48x48 -colors 256 -type Palette "$tmp/48.png"
  icotool -c -o "$dir/icotool-bitmaps.ico" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png"
  icotool -c -o "$dir/icotool-png.ico" --raw="$tmp/32.png" "$tmp/16.png"
  icotool -c --cursor --hotspot-x=1 --hotspot-y=1 -o "$dir/icotool-cursor.cur" "$tmp/32.png"
  for f in "$dir"/*.ico "$dir"/*.cur; do
    [ -f "$f" ] && base64 -w0 "$f" >"$f.b64"
  done
  rm -rf "$tmp"
}
ensure_packages cmake make clang libclang-rt-dev imagemagick icoutils
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
out=build/fuzz
mkdir -p "$out/seeds" "$out/corpus/payload" "$out/corpus/host" "$out/artifacts"
"$out/bin/make_fuzz_seeds" "$out/seeds"
make_tool_seeds "$out/seeds"
cp tests/corpus/*.ico "$out/seeds/"
for target in payload host_message; do
  corpus="$out/corpus/${target%_message}"
  log "fuzz_$target for ${seconds}s"
  "$out/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$corpus" "$out/seeds" 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|stat::new_units_added)|ERROR|SUMMARY|Done' || true
done
if ls "$out/artifacts"/* >/dev/null 2>&1; then
  log "findings in $out/artifacts"
  exit 1
fi
