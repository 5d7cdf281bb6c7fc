#!/usr/bin/env bash
# Runs the GNOME backend's tests against an already built tree:
#   scripts/test-gnome.sh BUILD_DIR [TEST_FILES...]
# The unit tests of its helpers, then the end-to-end tests (tests/gnome/)
# inside a private headless GNOME Shell on Wayland with Stashwell's
# extension enabled (tests/gnome/in-gnome.sh) and a private session bus.
# What the shell and the services it starts say goes to
# BUILD_DIR/tests/gnome/session.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-gnome.sh BUILD_DIR}
build=$(cd "$build" && pwd)
shift
for program in "$build/stashwell" "$build/tests/gnome/sw-gtk-clip" "$build/tests/gnome/sw-gtk-peer"; do
  [[ -x $program ]] || { echo "test-gnome: $program is not built" >&2; exit 1; }
done
if [[ -x $build/gnome_session_test ]]; then "$build/gnome_session_test" --gtest_brief=1; fi
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then files=(tests/gnome/); fi
export STASHWELL_BUILD=$build
log=$build/tests/gnome/session.log
status=0
# The form the GNOME Shell here loads: the end-to-end tests run it.
extension=$build/tests/gnome/extension
platform/linux/gnome/extension/assemble.sh "$extension" auto
dbus-run-session -- tests/gnome/in-gnome.sh "$extension" \
  node --test --test-concurrency=1 --test-timeout=300000 "${files[@]}" 3>&2 2>"$log" || status=$?
if ((status != 0)); then echo "test-gnome: failed; GNOME Shell's log is in $log" >&2; fi
exit $status
