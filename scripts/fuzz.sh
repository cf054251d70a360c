#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 600) from fresh seeds plus the
# corpus kept in build/fuzz/corpus. Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

seconds=${1:-600}
ensure_packages cmake make clang libclang-rt-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
out=build/fuzz
mkdir -p "$out/seeds" "$out/corpus/payload" "$out/corpus/host" "$out/artifacts"
"$out/bin/make_fuzz_seeds" "$out/seeds"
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
