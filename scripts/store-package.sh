#!/usr/bin/env bash
# The extension as a store takes it: no "key" (the store gives its own id),
# no tests, and the project's version (VERSION). Output: build/Glyphwick-extension-<version>.zip
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages python3 zip
version=$(head -n 1 VERSION)
[ -n "$version" ] || { echo "no version in VERSION" >&2; exit 1; }
stage=build/store-package
rm -rf "$stage"
mkdir -p "$stage"
cp -r extension "$stage/extension"
rm -rf "$stage/extension/test"
python3 - "$stage/extension/manifest.json" "$version" <<'EOS'
import json, sys
path, version = sys.argv[1], sys.argv[2]
with open(path) as f:
    manifest = json.load(f)
manifest.pop("key", None)
manifest["version"] = version
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
EOS
out="$GLYPHWICK_ROOT/build/Glyphwick-extension-$version.zip"
rm -f "$out"
(cd "$stage/extension" && zip -qr -X "$out" .)
echo "$out"
