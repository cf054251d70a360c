#!/usr/bin/env bash
# Signing as the release build does it, with a throwaway self-signed
# certificate: every program and the MSI verify against that certificate, a
# tampered copy does not, and a wrong password fails loudly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/sign.sh"
build=${1:-$root/build/windows}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Glyphwick test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:test-password \
  -out "$work/cert.pfx" 2>/dev/null

files=()
for f in glyphwickhost.exe GlyphwickHelper.exe GlyphwickRegister.exe GlyphwickSetup.exe; do
  cp "$build/bin/$f" "$work/$f"
  files+=("$work/$f")
done
cp "$(ls "$build"/Glyphwick-*-win64.msi | head -1)" "$work/Glyphwick.msi"
files+=("$work/Glyphwick.msi")

GLYPHWICK_SIGN_PFX="$work/cert.pfx" GLYPHWICK_SIGN_PASSWORD=test-password sign_files "${files[@]}" 2>/dev/null

failed=0
for f in "${files[@]}"; do
  if osslsigncode verify -CAfile "$work/cert.pem" -in "$f" >/dev/null 2>&1; then
    echo "verified: $(basename "$f")"
  else
    echo "FAILED: $(basename "$f") does not verify"
    failed=1
  fi
done

# One byte changed in the middle of a signed program.
cp "$work/GlyphwickHelper.exe" "$work/tampered.exe"
size=$(stat -c %s "$work/tampered.exe")
printf '\xAA' | dd of="$work/tampered.exe" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile "$work/cert.pem" -in "$work/tampered.exe" >/dev/null 2>&1; then
  echo "FAILED: a tampered program still verifies"
  failed=1
else
  echo "refused: a tampered program"
fi

# A wrong password must stop the build, not pass an unsigned file on.
cp "$build/bin/glyphwickhost.exe" "$work/wrong.exe"
if (GLYPHWICK_SIGN_PFX="$work/cert.pfx" GLYPHWICK_SIGN_PASSWORD=wrong sign_files "$work/wrong.exe") 2>/dev/null; then
  echo "FAILED: signing with a wrong password succeeded"
  failed=1
else
  echo "refused: a wrong password"
fi
exit $failed
