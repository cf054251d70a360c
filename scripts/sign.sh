# Code signing with osslsigncode. Source it; sign_files signs files in place
# with the PKCS#12 certificate in GLYPHWICK_SIGN_PFX, whose password is in
# GLYPHWICK_SIGN_PASSWORD (passed through a private file, never on a command
# line). GLYPHWICK_SIGN_TIMESTAMP_URL, when set, adds a time stamp. Without a
# certificate nothing is signed and it says so once. Any failure ends the
# calling script with a message.

sign_files() {
  if [ -z "${GLYPHWICK_SIGN_PFX:-}" ]; then
    if [ -z "${GLYPHWICK_UNSIGNED_SAID:-}" ]; then
      echo "== not signing: GLYPHWICK_SIGN_PFX is not set (the build is unsigned)" >&2
      GLYPHWICK_UNSIGNED_SAID=1
    fi
    return 0
  fi
  if [ ! -r "$GLYPHWICK_SIGN_PFX" ]; then
    echo "sign: cannot read the certificate $GLYPHWICK_SIGN_PFX" >&2
    exit 1
  fi
  local passfile file timestamp=()
  passfile=$(umask 077 && mktemp)
  printf '%s' "${GLYPHWICK_SIGN_PASSWORD:-}" >"$passfile"
  [ -n "${GLYPHWICK_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$GLYPHWICK_SIGN_TIMESTAMP_URL")
  for file in "$@"; do
    if ! osslsigncode sign -pkcs12 "$GLYPHWICK_SIGN_PFX" -readpass "$passfile" -h sha256 -n Glyphwick \
        "${timestamp[@]}" -in "$file" -out "$file.signed" >/dev/null; then
      rm -f "$passfile" "$file.signed"
      echo "sign: signing $file failed" >&2
      exit 1
    fi
    mv "$file.signed" "$file"
    echo "== signed $file" >&2
  done
  rm -f "$passfile"
}
