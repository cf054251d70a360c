#!/bin/sh
# glyphwickhost.exe of the Windows build, run by Wine, as the browser's
# native messaging host; what Wine says goes to host.log in the test's folder.
exec wine "$(dirname "$0")/../../build/windows/bin/glyphwickhost.exe" "$@" 2>>"${GLYPHWICK_STAND_IN:-/tmp}/host.log"
