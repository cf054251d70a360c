#!/usr/bin/env bash
# Reads the MSI's tables as Windows Installer's validation would: every
# folder the package creates under the user's profile has a RemoveFolder row
# (ICE64), and Apps & features gets the icon, a description, a help link to
# the installed README and no Modify button; the Start menu gets the log and
# a way to stop the helper, each a program the package installs. Programs
# the package runs while it works are of the GUI subsystem, so that no
# console window opens (BIN_DIR holds the programs it packs). Changes to
# stored state happen inside the transaction, each undone by a rollback
# action scheduled before it; no program the package installs runs before
# its files are in place unless only at removal; an older version is removed
# inside the transaction. The registration's and the helper's actions run
# exactly where they should at a first install, an upgrade (the new package,
# and the older one's removal), a removal by the user and a repair. Every
# column of every table has its row in _Validation, as validation needs.
# Usage: msi-tables-test.sh PACKAGE.msi BIN_DIR
set -euo pipefail
msi=$1
bin_dir=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
msi=$(realpath "$msi")
cd "$work"  # exporting a table with binary data writes a folder of it here
for table in Directory RemoveFile Property Icon CustomAction File InstallExecuteSequence Binary Shortcut; do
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
[ -n "$(prop ARPCOMMENTS)" ] || fail "no ARPCOMMENTS (the description in Apps & features)"
# The help link names the installed README: set once INSTALLDIR is known
# (after CostFinalize), before the product is registered with it.
help_action=$(awk -F'\t' '$3 == "ARPHELPLINK" && ($2 % 64) == 51 { print $1 }' "$work/CustomAction.tsv")
[ -n "$help_action" ] || fail "no action sets ARPHELPLINK"
if [ -n "$help_action" ]; then
  [ "$(awk -F'\t' -v a="$help_action" '$1 == a { print $4 }' "$work/CustomAction.tsv")" = '[INSTALLDIR]README.txt' ] ||
    fail "ARPHELPLINK is not the installed README"
  awk -F'\t' '$3 ~ /README\.txt$/ { found = 1 } END { exit !found }' "$work/File.tsv" || fail "the package has no README.txt"
  help_at=$(awk -F'\t' -v a="$help_action" '$1 == a { print $3 }' "$work/InstallExecuteSequence.tsv")
  cost_at=$(awk -F'\t' '$1 == "CostFinalize" { print $3 }' "$work/InstallExecuteSequence.tsv")
  register_at=$(awk -F'\t' '$1 == "RegisterProduct" { print $3 }' "$work/InstallExecuteSequence.tsv")
  [ -n "$help_at" ] && [ "$help_at" -gt "$cost_at" ] && [ "$help_at" -lt "$register_at" ] ||
    fail "$help_action runs at ${help_at:-no point}, not between CostFinalize ($cost_at) and RegisterProduct ($register_at)"
fi
# Start menu: name (long part) -> what it starts and with which arguments.
shortcut() { awk -F'\t' -v n="$1" '{ long = $3; sub(/^[^|]*\|/, "", long) } long == n { print $5 "\t" $6 }' \
  "$work/Shortcut.tsv"; }
[ "$(shortcut "Glyphwick log")" = $'[INSTALLDIR]GlyphwickHelper.exe\t' ] ||
  fail "no Start menu entry \"Glyphwick log\" that starts the helper ($(shortcut "Glyphwick log"))"
[ "$(shortcut "Stop Glyphwick helper")" = $'[INSTALLDIR]GlyphwickRegister.exe\tstop-helper --pause' ] ||
  fail "no Start menu entry \"Stop Glyphwick helper\" that runs stop-helper ($(shortcut "Stop Glyphwick helper"))"
for program in GlyphwickHelper.exe GlyphwickRegister.exe; do
  awk -F'\t' -v p="$program" '{ n = $3; sub(/^[^|]*\|/, "", n) } n == p { found = 1 } END { exit !found }' \
    "$work/File.tsv" || fail "the Start menu starts $program, which the package does not install"
done

# Custom actions of type 18 run a program the package installs (source: its
# File row), type 2 one from its Binary table (exported into Binary/); the PE
# header's subsystem field must say GUI (2), not console (3).
subsystem_of() {
  python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 24 + 68)[0])' "$1"
}
actions=0
while IFS=$'\t' read -r action type source _; do
  case $((type & 63)) in
    18) program="$bin_dir/$(awk -F'\t' -v f="$source" '$1 == f { n = $3; sub(/^[^|]*\|/, "", n); print n }' "$work/File.tsv")" ;;
    2) program="$work/Binary/$(awk -F'\t' -v b="$source" '$1 == b { print $2 }' "$work/Binary.tsv")" ;;
    *) continue ;;
  esac
  actions=$((actions + 1))
  [ "$(subsystem_of "$program")" = 2 ] || fail "custom action $action runs $(basename "$program"), not a GUI program"
done <"$work/CustomAction.tsv"
[ "$actions" -ge 1 ] || fail "no custom action runs a program of the package"

seq_of() { awk -F'\t' -v a="$1" '$1 == a { print $3 }' "$work/InstallExecuteSequence.tsv"; }
cond_of() { awk -F'\t' -v a="$1" '$1 == a { print $2 }' "$work/InstallExecuteSequence.tsv"; }
install_files=$(seq_of InstallFiles)
deferred=0
while IFS=$'\t' read -r action type source target _; do
  [ -n "$(seq_of "$action")" ] || continue
  # A deferred action (0x400) that is neither rollback (0x100) nor commit
  # (0x200) changes stored state: a rollback action running the same program
  # must be scheduled before it.
  if [ $((type & 0x400)) -ne 0 ] && [ $((type & 0x300)) -eq 0 ]; then
    deferred=$((deferred + 1))
    found=no
    while IFS=$'\t' read -r other otype osource _; do
      [ $((otype & 0x500)) -eq $((0x500)) ] && [ "$osource" = "$source" ] || continue
      s_other=$(seq_of "$other")
      [ -n "$s_other" ] && [ "$s_other" -lt "$(seq_of "$action")" ] &&
        [ "$s_other" -ge "$(( $(seq_of "$action") - 5 ))" ] && found=yes
    done <"$work/CustomAction.tsv"
    [ $found = yes ] || fail "deferred action $action has no rollback action right before it"
  fi
  if [ $((type & 63)) -eq 18 ] && [ "$(seq_of "$action")" -lt "$install_files" ] &&
     [ "$(cond_of "$action")" != 'REMOVE="ALL"' ]; then
    fail "$action runs an installed program before InstallFiles, and not only at removal"
  fi
done <"$work/CustomAction.tsv"
[ "$deferred" -ge 2 ] || fail "expected deferred actions that register and unregister, found $deferred"
rep=$(seq_of RemoveExistingProducts)
[ -n "$rep" ] && [ "$rep" -gt "$(seq_of InstallInitialize)" ] ||
  fail "RemoveExistingProducts ($rep) is not inside the transaction (after InstallInitialize)"

# Which actions run where: the conditions evaluated for each kind of run.
python3 - "$work/InstallExecuteSequence.tsv" <<'EOS' || fail "an action runs where it should not, or not where it should"
import re, sys
seq = {}
for line in open(sys.argv[1]):
    action, condition, number = (line.rstrip("\n").split("\t") + ["", ""])[:3]
    seq[action] = (condition, int(number or 0))

def runs(condition, props):
    if not condition:
        return True
    python = []
    for token in re.findall(r'"[^"]*"|<>|=|\(|\)|[A-Za-z_][A-Za-z0-9_.]*', condition):
        if token.startswith('"'):
            python.append(repr(token[1:-1]))
        elif token in ("AND", "OR", "NOT"):
            python.append(token.lower())
        elif token in ("=", "<>", "(", ")"):
            python.append({"=": "==", "<>": "!="}.get(token, token))
        else:
            python.append(repr(props.get(token, "")))
    return bool(eval(" ".join(python)))

runs_of = {
    "first install": {},
    "upgrade (new package)": {"WIX_UPGRADE_DETECTED": "{OLD}"},
    "upgrade (older package's removal)": {"REMOVE": "ALL", "Installed": "1", "UPGRADINGPRODUCTCODE": "{NEW}"},
    "removal by the user": {"REMOVE": "ALL", "Installed": "1"},
    "repair": {"Installed": "1"},
}
expected = {
    "StopHelper": {"upgrade (new package)", "upgrade (older package's removal)", "removal by the user"},
    "UnregisterRollback": {"removal by the user"},
    "Unregister": {"removal by the user"},
    "RegisterRollback": {"first install"},
    "Register": {"first install", "upgrade (new package)", "repair"},
}
ok = True
for action, where in expected.items():
    condition = seq[action][0]
    for name, props in runs_of.items():
        if runs(condition, props) != (name in where):
            print(f"FAIL: {action} ({condition}) {'runs' if name not in where else 'does not run'} at {name}")
            ok = False
if not seq["StopHelper"][1] < min(seq["InstallValidate"][1], seq["RemoveExistingProducts"][1], seq["InstallFiles"][1]):
    print("FAIL: StopHelper is not before InstallValidate, RemoveExistingProducts and InstallFiles")
    ok = False
sys.exit(0 if ok else 1)
EOS
msiinfo export "$msi" Upgrade | tr -d '\r' >"$work/Upgrade.tsv"
grep -q $'\tWIX_UPGRADE_DETECTED$' "$work/Upgrade.tsv" || fail "no Upgrade row sets WIX_UPGRADE_DETECTED"

# _Validation: a row for each column of each table, nullable as the column is.
msiinfo export "$msi" _Validation | tail -n +4 | tr -d '\r' >"$work/_Validation.tsv" || : >"$work/_Validation.tsv"
[ -s "$work/_Validation.tsv" ] || fail "no _Validation table"
columns=0
for table in $(msiinfo tables "$msi" | tr -d '\r' | grep -v -e '^_SummaryInformation$' -e '^_ForceCodepage$'); do
  msiinfo export "$msi" "$table" | tr -d '\r' >"$work/table.tsv"
  IFS=$'\t' read -r -a names <<<"$(sed -n 1p "$work/table.tsv")"
  IFS=$'\t' read -r -a types <<<"$(sed -n 2p "$work/table.tsv")"
  for i in "${!names[@]}"; do
    columns=$((columns + 1))
    nullable=N
    [[ ${types[$i]:0:1} =~ [A-Z] ]] && nullable=Y
    awk -F'\t' -v t="$table" -v c="${names[$i]}" -v n="$nullable" '$1 == t && $2 == c && $3 == n { found = 1 }
      END { exit !found }' "$work/_Validation.tsv" ||
      fail "_Validation has no row for $table.${names[$i]} (nullable $nullable)"
  done
done

echo "$checked per-user folders, $actions installer-run programs, $deferred deferred actions, $columns columns checked"
[ "$failures" -eq 0 ] || exit 1
echo "MSI tables: ok"
