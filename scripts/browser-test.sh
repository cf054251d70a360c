#!/usr/bin/env bash
# The extension in a real browser: the node tests in tests/browser drive
# Debian's Chromium through puppeteer-core (pinned in its package-lock.json).
# This script provides what they need: Chromium, xdotool, the npm packages,
# and a display with a Wine session (that of scripts/test.sh, or its own).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$GLYPHWICK_ROOT"

if ! command -v chromium >/dev/null 2>&1; then
  if ! ensure_packages chromium || ! command -v chromium >/dev/null 2>&1; then
    echo "SKIPPED: the real-browser tests need Debian's chromium package, which could not be installed."
    exit 0
  fi
fi
# It answers the browser's own permission prompt; without it that test is skipped, saying so.
command -v xdotool >/dev/null 2>&1 || ensure_packages xdotool || true
command -v npm >/dev/null 2>&1 || ensure_packages npm
modules=tests/browser/node_modules
if [ ! "$modules/.package-lock.json" -nt tests/browser/package-lock.json ]; then
  npm ci --prefix tests/browser --no-audit --no-fund >/dev/null
fi

if [ -z "${DISPLAY:-}" ]; then
  prepare_wine_prefix
  trap stop_wine_session EXIT
  start_wine_session
fi
# One browser at a time: the windowed tests move the focus of one display.
node --test --test-concurrency=1 tests/browser/
