#!/usr/bin/env bash
# The tests leave a user's own Glyphwick as they found it: with the MSI
# installed and its helper running in a Wine prefix, the test programs of
# the shared prefix run there and skip, saying why; the helper still runs
# (the same process) and the installed registration is unchanged. Then, with
# the helper stopped, the registration tests still skip for the installed
# copy.
# Usage: leave-alone-test.sh PREFIX BIN_DIR PACKAGE.msi
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all
bin=$(realpath "$2")
msi=$(realpath "$3")
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

keys=(
  'HKCU\Software\Glyphwick'
  'HKCU\Software\Google\Chrome\NativeMessagingHosts\com.glyphwick.host'
  'HKCU\Software\Chromium\NativeMessagingHosts\com.glyphwick.host'
  'HKCU\Software\Microsoft\Edge\NativeMessagingHosts\com.glyphwick.host'
  'HKCU\Software\BraveSoftware\Brave-Browser\NativeMessagingHosts\com.glyphwick.host'
  'HKCU\Software\Vivaldi\NativeMessagingHosts\com.glyphwick.host'
)
# What the installed copy has in the registry, as text.
registry() {
  for key in "${keys[@]}"; do
    echo "[$key]"
    wine reg query "$key" /s 2>/dev/null | tr -d '\r' | grep -v '^$' || true
  done
}
# The installed helper's processes in this prefix (not another prefix's).
helper_pids() {
  for pid in $(pgrep -f 'Programs.Glyphwick.GlyphwickHelper\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done | sort
}

# A helper of an earlier test in this prefix may still be ending.
for _ in $(seq 1 150); do [ -z "$(helper_pids)" ] && break; sleep 0.2; done
[ -z "$(helper_pids)" ] || { echo "FAIL: a helper of an earlier test still runs: $(helper_pids)"; exit 1; }
wine msiexec /i "$(winepath -w "$msi")" /qn
trap 'wine msiexec /x "$(winepath -w "$msi")" /qn LETITPASS=1 || true; rm -rf "$work"' EXIT
local_app=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
installed=$(winepath -u "$local_app\\Programs\\Glyphwick")
[ -f "$installed/GlyphwickHelper.exe" ] || { echo "FAIL: the MSI installed no helper in $installed"; exit 1; }
wine "$installed/GlyphwickHelper.exe" &
for _ in $(seq 1 300); do
  wine "$installed/GlyphwickRegister.exe" status 2>/dev/null | tr -d '\r' | grep -q '^helper: running' && break
  sleep 0.2
done
registry >"$work/before.txt"
pids=$(helper_pids)
[ -n "$pids" ] || { echo "FAIL: the installed helper did not start"; exit 1; }
grep -q 'InstallFolder' "$work/before.txt" || fail "the installed copy's keys are not there to compare"

# Every test program of the shared prefix that starts, stops or reaches a
# helper, or registers: each skips, and says why.
run_skipping() {
  local program=$1 why=$2 filter=${3:-*}
  local out="$work/$program.txt"
  if ! wine "$bin/$program.exe" --gtest_filter="$filter" >"$out" 2>&1; then
    fail "$program failed beside the installed copy"; tr -d '\r' <"$out" | tail -20
  fi
  tr -d '\r' <"$out" | grep -q "$why" || { fail "$program did not say it leaves the copy alone"; tail -5 "$out"; }
  if tr -d '\r' <"$out" | grep -q '^\[ RUN      \]'; then
    tr -d '\r' <"$out" | grep -A3 '^\[ RUN' | grep -v '^\[  SKIPPED \]' | grep -q '^\[       OK \]' &&
      fail "$program ran a test beside the installed copy"
  fi
  echo "$program: $(tr -d '\r' <"$out" | grep -m1 "$why" | cut -c1-100)"
}
for program in helper_tests host_tests listener_tests icon_tests security_tests register_tests; do
  run_skipping "$program" "a Glyphwick helper that these tests did not start runs"
done
[ "$(helper_pids)" = "$pids" ] || fail "the installed helper did not keep running (was $pids, now $(helper_pids))"
registry >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the installed copy's registration changed"

# Without its helper, the installed copy's registration is still left alone.
wine "$installed/GlyphwickRegister.exe" stop-helper >/dev/null
run_skipping register_tests "the Glyphwick installer's copy is installed for this user"
registry >"$work/after-stop.txt"
diff -u "$work/before.txt" "$work/after-stop.txt" || fail "the installed copy's registration changed"

[ "$failures" -eq 0 ] || exit 1
echo "left alone: the installed copy and its helper"
