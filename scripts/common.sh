# Shared by the scripts: packages, the Wine prefix and a private Wine session.
# Source it; it sets WINEPREFIX and friends for everything that follows.

GLYPHWICK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export GLYPHWICK_WINEPREFIX=${GLYPHWICK_WINEPREFIX:-$HOME/.cache/glyphwick/wine}
export WINEPREFIX=$GLYPHWICK_WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

log() { printf '== %s\n' "$*" >&2; }

# Installs the named Debian packages that are missing.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another installation may hold the package manager's lock: wait for it.
  local wait=(-o DPkg::Lock::Timeout=600)
  "${sudo[@]}" apt-get "${wait[@]}" update -qq
  "${sudo[@]}" apt-get "${wait[@]}" install -y -qq "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake make g++ googletest g++-mingw-w64-x86-64 wine wine64 xvfb xauth)

# A prefix of our own, outside the repository, made once: no crash debugger,
# no window-manager delays.
prepare_wine_prefix() {
  [ -f "$WINEPREFIX/.glyphwick-ready" ] && return 0
  log "preparing Wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1 || true
  wineserver -w
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    </dev/null >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f \
    </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.glyphwick-ready"
}

XVFB_PID=
KEEPER_PID=

# Our own X server, a persistent warmed-up wineserver and Wine's desktop
# process kept alive; stop_wine_session ends exactly these.
start_wine_session() {
  # Xvfb takes the first free display itself (-displayfd), so two sessions
  # started at once never share one; it says which once it listens.
  local displays n=
  displays=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displays" </dev/null >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 200); do
    read -r n <"$displays" 2>/dev/null || true
    [ -n "$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$displays"
  if [ -z "$n" ]; then
    log "Xvfb did not come up"
    return 1
  fi
  export DISPLAY=":$n"
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  if [ -n "${1:-}" ] && [ -f "$1" ]; then
    wine "$1" </dev/null >/dev/null 2>&1 &
    KEEPER_PID=$!
  fi
  log "Wine session on display $DISPLAY"
}

stop_wine_session() {
  [ -n "$KEEPER_PID" ] && kill "$KEEPER_PID" 2>/dev/null
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  KEEPER_PID=
  XVFB_PID=
}
