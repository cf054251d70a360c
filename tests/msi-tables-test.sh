#!/usr/bin/env bash
# Reads the MSI's tables as Windows Installer's validation would: every
# folder the package creates under the user's profile has a RemoveFolder row
# (ICE64), and Apps & features gets the icon and no Modify button.
# Usage: msi-tables-test.sh PACKAGE.msi
set -euo pipefail
msi=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msi=$(realpath "$msi")
cd "$work"  # exporting a table with binary data writes a folder of it here
for table in Directory RemoveFile Property Icon; do
  msiinfo export "$msi" "$table" | tail -n +4 | tr -d '\r' >"$work/$table.tsv" || : >"$work/$table.tsv"
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Parent of each folder, then every folder below the per-user ones.
declare -A parent
while IFS=$'\t' read -r dir par _; do parent[$dir]=$par; done <"$work/Directory.tsv"
per_user_roots=" LocalAppDataFolder AppDataFolder ProgramMenuFolder DesktopFolder PersonalFolder "
checked=0
for dir in "${!parent[@]}"; do
  [[ $per_user_roots == *" $dir "* ]] && continue
  up=${parent[$dir]}
  under=no
  while [ -n "$up" ]; do
    [[ $per_user_roots == *" $up "* ]] && under=yes && break
    up=${parent[$up]:-}
  done
  [ $under = yes ] || continue
  checked=$((checked + 1))
  awk -F'\t' -v d="$dir" '$4 == d && $3 == "" { found = 1 } END { exit !found }' "$work/RemoveFile.tsv" ||
    fail "folder $dir under the user profile has no RemoveFolder row"
done
[ "$checked" -ge 2 ] || fail "expected folders under the user profile, found $checked"

prop() { awk -F'\t' -v p="$1" '$1 == p { print $2 }' "$work/Property.tsv"; }
icon=$(prop ARPPRODUCTICON)
[ -n "$icon" ] || fail "no ARPPRODUCTICON"
grep -q "^$icon"$'\t' "$work/Icon.tsv" || fail "ARPPRODUCTICON names no Icon row ($icon)"
[ "$(prop ARPNOMODIFY)" = 1 ] || fail "ARPNOMODIFY is not 1"

echo "$checked per-user folders checked"
[ "$failures" -eq 0 ] || exit 1
echo "MSI tables: ok"
