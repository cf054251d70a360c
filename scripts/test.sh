#!/usr/bin/env bash
# Runs every test: the native suite (ASan + UBSan), the extension's tests,
# short fuzz runs, the Windows suite under Wine, the checks of what ships,
# and the real-browser tests with Chromium. Installs what it needs on Debian.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"
ACTION_VALIDATOR_VERSION=0.6.0  # npm's @action-validator/cli, pinned

native_tests() {
  log "native build and tests"
  cmake --preset native >/dev/null
  cmake --build --preset native
  ctest --preset native
}

extension_tests() {
  log "extension tests"
  command -v npm >/dev/null 2>&1 || ensure_packages npm
  npm ci --prefix extension/test --no-audit --no-fund >/dev/null
  # The generated sessions start from a fixed seed here; GLYPHWICK_SEED picks another.
  GLYPHWICK_SEED=${GLYPHWICK_SEED:-20261216} node --test extension/test/
  STORE_PACKAGE=$(bash scripts/store-package.sh)
  python3 tests/store-package-check.py "$STORE_PACKAGE"
}

fuzz_smoke() {
  log "fuzz smoke runs (scripts/fuzz.sh runs them longer)"
  bash scripts/fuzz.sh 15
}

windows_tests() {
  log "Windows build"
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  log "one version and one contract across the programs and the extension"
  bash tests/version-check.sh "$STORE_PACKAGE" build/windows
  python3 tests/contract-check.py
  start_wine_session "$GLYPHWICK_ROOT/build/windows/bin/DesktopKeeper.exe"
  log "Windows tests under Wine"
  ctest --preset windows
  log "signing test (throwaway certificate)"
  bash tests/signing-test.sh
}

workflow_lint() {
  log "workflow lint and check against the GitHub Actions schema"
  yamllint -d '{extends: default, rules: {line-length: {max: 120}, truthy: {check-keys: false}, document-start: disable}}' \
    .github/workflows/
  local validator=build/tools/action-validator-$ACTION_VALIDATOR_VERSION
  if [ ! -x "$validator/node_modules/.bin/action-validator" ]; then
    command -v npm >/dev/null 2>&1 || ensure_packages npm
    npm install --prefix "$validator" --no-save --no-audit --no-fund "@action-validator/cli@$ACTION_VALIDATOR_VERSION" \
      >/dev/null
  fi
  "$validator/node_modules/.bin/action-validator" .github/workflows/*.yml
}

browser_tests() {
  log "real-browser tests"
  bash scripts/browser-test.sh
}

ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-dev wixl msitools osslsigncode openssl yamllint python3 zip
command -v node >/dev/null 2>&1 || ensure_packages nodejs
prepare_wine_prefix

# GLYPHWICK_TEST_BUSY=1: the whole run on a busy machine, both cores kept
# busy by stress-ng, as a small shared CI runner may be. The suite must pass
# the same way.
STRESS_PID=
if [ "${GLYPHWICK_TEST_BUSY:-0}" = 1 ]; then
  ensure_packages stress-ng
  stress-ng --cpu "$(nproc)" --quiet </dev/null >/dev/null 2>&1 &
  STRESS_PID=$!
  log "busy machine: stress-ng --cpu $(nproc) (pid $STRESS_PID) for the whole run"
fi
end_run() {
  stop_wine_session
  [ -z "$STRESS_PID" ] || kill "$STRESS_PID" 2>/dev/null || true
}
trap end_run EXIT

STORE_PACKAGE=
native_tests
extension_tests
fuzz_smoke
windows_tests
workflow_lint
browser_tests
