#!/usr/bin/env bash
# Reads the MSI's tables as Windows Installer's validation would: every
# folder the package creates under the user's profile has a RemoveFolder row
# (ICE64), and Apps & features gets the icon and no Modify button. Programs
# the package runs while it works are of the GUI subsystem, so that no
# console window opens (BIN_DIR holds the programs it packs).
# Usage: msi-tables-test.sh PACKAGE.msi BIN_DIR
set -euo pipefail
msi=$1
bin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msi=$(realpath "$msi")
cd "$work"  # exporting a table with binary data writes a folder of it here
for table in Directory RemoveFile Property Icon CustomAction File; do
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

# Custom actions of type 18 run a program the package installs (source: its
# File row); the PE header's subsystem field must say GUI (2), not console (3).
actions=0
while IFS=$'\t' read -r action type source _; do
  [ $((type & 63)) -eq 18 ] || continue
  actions=$((actions + 1))
  name=$(awk -F'\t' -v f="$source" '$1 == f { n = $3; sub(/^[^|]*\|/, "", n); print n }' "$work/File.tsv")
  subsystem=$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 24 + 68)[0])' "$bin_dir/$name")
  [ "$subsystem" = 2 ] || fail "custom action $action runs $name, a program of subsystem $subsystem (GUI: 2, console: 3)"
done <"$work/CustomAction.tsv"
[ "$actions" -ge 1 ] || fail "no custom action runs an installed program"

echo "$checked per-user folders, $actions installer-run programs checked"
[ "$failures" -eq 0 ] || exit 1
echo "MSI tables: ok"
