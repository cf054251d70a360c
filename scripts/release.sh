#!/usr/bin/env bash
# The release build: the programs (signed when a certificate is given,
# see scripts/sign.sh), then the per-user MSI and the portable ZIP made from
# them, and the MSI signed too, and the extension's store package. Output:
# build/windows/Glyphwick-<version>-win64.msi and .zip, and
# build/Glyphwick-extension-<version>.zip.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/sign.sh"
cd "$GLYPHWICK_ROOT"

ensure_packages "${BUILD_PACKAGES[@]}" wixl msitools osslsigncode
cmake --preset windows >/dev/null
cmake --build --preset windows --target glyphwickhost GlyphwickHelper GlyphwickRegister GlyphwickSetup
bin=build/windows/bin
sign_files "$bin/glyphwickhost.exe" "$bin/GlyphwickHelper.exe" "$bin/GlyphwickRegister.exe" "$bin/GlyphwickSetup.exe"
cmake --build --preset windows --target installer
(cd build/windows && cpack >/dev/null)
msi=$(ls build/windows/Glyphwick-*-win64.msi)
sign_files "$msi"
store=$(bash scripts/store-package.sh)
ls -l "$msi" build/windows/Glyphwick-*-win64.zip "$store"
