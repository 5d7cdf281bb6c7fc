#!/usr/bin/env bash
# Runs the Wayland tests against an already built tree:
#   scripts/test-wayland.sh BUILD_DIR [TEST_FILE...]
# Each test file starts its own headless compositor (sway, KWin). They share
# one session bus open to every user (sway runs as nobody, and so do its key
# bindings) and an X display for the channel peer that stands in for the
# window program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-wayland.sh BUILD_DIR [TEST_FILE...]}
build=$(cd "$build" && pwd)
shift
for program in "$build/stashwell" "$build/stashwell-window" "$build/tests/wayland/sw-wl-owner"; do
  [[ -x $program ]] || { echo "test-wayland: $program is not built" >&2; exit 1; }
done
export STASHWELL_BUILD=$build
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then files=(tests/wayland/); fi
exec xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session --config-file=tests/wayland/session-bus.conf -- \
  node --test --test-concurrency=1 --test-timeout=180000 "${files[@]}"
