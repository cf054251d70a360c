#!/usr/bin/env bash
# Prints the performance figures. Not a test: nothing here can fail on a
# slow machine. Usage: scripts/bench.sh [runs]
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages "${BUILD_PACKAGES[@]}"
prepare_wine_prefix
cmake --preset windows >/dev/null
cmake --build --preset windows --target RelayBench >/dev/null

trap stop_wine_session EXIT
start_wine_session

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(wine --version 2>/dev/null)"
echo
echo "## host relay (warm pipe server)"
wine build/windows/bin/RelayBench.exe "${1:-40}" </dev/null
