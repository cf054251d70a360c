#!/usr/bin/env bash
# The project has one version, VERSION: the extension's manifest carries it,
# and the store package, the MSI and the ZIP are made with it.
# Usage: version-check.sh STORE_PACKAGE.zip BUILD_DIR (the Windows build)
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(head -n 1 VERSION)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
manifest=$(python3 -c 'import json; print(json.load(open("extension/manifest.json"))["version"])')
[ "$manifest" = "$version" ] || fail "extension/manifest.json says $manifest, VERSION says $version"
store=$(python3 -c 'import json, sys, zipfile; print(json.loads(zipfile.ZipFile(sys.argv[1]).read("manifest.json"))["version"])' "$1")
[ "$store" = "$version" ] || fail "the store package says $store"
msi="$2/Glyphwick-$version-win64.msi"
if [ -f "$msi" ]; then
  msiinfo export "$msi" Property | tr -d '\r' >"$2/msi-properties.tsv"
  grep -q $'^ProductVersion\t'"$version"'$' "$2/msi-properties.tsv" || fail "the MSI's ProductVersion is not $version"
else
  fail "no $msi"
fi
grep -q "Glyphwick-$version-win64" "$2/CPackConfig.cmake" || fail "the ZIP is not named for $version"
[ "$failures" -eq 0 ] || exit 1
echo "one version: $version (manifest, store package, MSI, ZIP)"
