#!/usr/bin/env bash
# The installer tests run in a Wine prefix of their own, made new for each run,
# so that nothing installed, half-installed or left behind in the shared test
# prefix can change what they see (a clean machine, as for any installer test).
#   installer-prefix.sh create DIR   make DIR a fresh prefix (an old one is removed)
#   installer-prefix.sh remove DIR   end its Wine session and delete it
set -euo pipefail
action=$1
export GLYPHWICK_WINEPREFIX=$2
source "$(dirname "$0")/../../scripts/common.sh"

case "$action" in
  create)
    [ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
    prepare_wine_prefix
    ;;
  remove)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 create|remove DIR" >&2
    exit 2
    ;;
esac
