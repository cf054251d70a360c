#!/usr/bin/env bash
# Runs every test: the native suite (ASan + UBSan), the extension's tests,
# short fuzz runs, the Windows suite under Wine, and the real-browser tests with
# Chromium. Installs what it needs on Debian.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"
ACTION_VALIDATOR_VERSION=0.6.0  # npm's @action-validator/cli, pinned

ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-dev wixl msitools osslsigncode openssl yamllint python3 zip
command -v node >/dev/null 2>&1 || ensure_packages nodejs
prepare_wine_prefix

log "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

log "extension tests"
node --test extension/test/
store=$(bash scripts/store-package.sh)
python3 - "$store" <<'EOS'
import json, sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
manifest = json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))
assert "key" not in manifest and not any(n.startswith("test/") for n in names), names
assert "tabs" not in manifest["permissions"] and manifest["minimum_chrome_version"], manifest
print(f"store package {sys.argv[1]}: {len(names)} files, version {manifest['version']}, no key, no tests")
EOS

log "fuzz smoke runs (scripts/fuzz.sh runs them longer)"
bash scripts/fuzz.sh 15

log "Windows build"
cmake --preset windows >/dev/null
cmake --build --preset windows
bash tests/version-check.sh "$store" build/windows

trap stop_wine_session EXIT
start_wine_session "$GLYPHWICK_ROOT/build/windows/bin/DesktopKeeper.exe"
log "Windows tests under Wine"
ctest --preset windows

log "signing test (throwaway certificate)"
bash tests/signing-test.sh

log "workflow lint and check against the GitHub Actions schema"
yamllint -d '{extends: default, rules: {line-length: {max: 120}, truthy: {check-keys: false}, document-start: disable}}' \
  .github/workflows/
validator=build/tools/action-validator-$ACTION_VALIDATOR_VERSION
if [ ! -x "$validator/node_modules/.bin/action-validator" ]; then
  command -v npm >/dev/null 2>&1 || ensure_packages npm
  npm install --prefix "$validator" --no-save --no-audit --no-fund "@action-validator/cli@$ACTION_VALIDATOR_VERSION" \
    >/dev/null
fi
"$validator/node_modules/.bin/action-validator" .github/workflows/*.yml

log "real-browser tests"
bash scripts/browser-test.sh
