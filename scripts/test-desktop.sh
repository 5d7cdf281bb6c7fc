#!/usr/bin/env bash
# Runs the desktop app's end-to-end tests against an already built tree:
#   scripts/test-desktop.sh BUILD_DIR
# One private X display (Xvfb) with a window manager (openbox) for focus and
# activation, one private session bus; the test files run one at a time,
# since the clipboard and the keyboard are shared by the whole display.
# Screenshots of the real windows land in BUILD_DIR/tests/desktop/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-desktop.sh BUILD_DIR}
build=$(cd "$build" && pwd)
for program in "$build/stashwell" "$build/tests/desktop/sw-channel-peer"; do
  [[ -x $program ]] || { echo "test-desktop: $program is not built" >&2; exit 1; }
done
if [[ -x $build/linux_desktop_test ]]; then "$build/linux_desktop_test" --gtest_brief=1; fi
export STASHWELL_BUILD=$build
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- tests/desktop/under-x.sh "$@"
