#!/usr/bin/env bash
# Prints the performance figures. Not a test: nothing here can fail on a
# slow machine. Usage: scripts/bench.sh [soak-icons]
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev
prepare_wine_prefix
cmake --preset windows >/dev/null
cmake --build --preset windows --target RelayBench HelperBench DesktopKeeper >/dev/null

trap stop_wine_session EXIT
start_wine_session "$GLYPHWICK_ROOT/build/windows/bin/DesktopKeeper.exe"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(wine --version 2>/dev/null)"
echo
echo "## host relay (warm pipe server)"
wine build/windows/bin/RelayBench.exe 40 </dev/null
echo
echo "## the whole relay with the real helper (soak: ${1:-10000} icons)"
wine build/windows/bin/HelperBench.exe "${1:-10000}" </dev/null

echo
echo "## decode + parse of a 64000-byte payload (native, Release)"
cmake --preset bench >/dev/null
cmake --build --preset bench --target decode_bench >/dev/null
build/bench/bin/decode_bench --benchmark_min_time=1 2>/dev/null | grep -E '^(Benchmark|DecodeAndParse|Memcpy)'
