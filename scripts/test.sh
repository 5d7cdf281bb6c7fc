#!/usr/bin/env bash
# Builds Stashwell and runs every test:
#   1. a normal build: the unit and storage tests (GoogleTest through CTest)
#      and the host tests (Node's test runner driving real stashwell-host
#      processes);
#   2. the same built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the unit tests built with ThreadSanitizer (they run the watcher, the
#      pools and the pause timer in-process), and the GNOME suite's
#      background program built with it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
unit_tests() {  # unit_tests BUILD_DIR
  echo "== unit tests ($1)"
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}
host_tests() {  # host_tests BUILD_DIR
  echo "== host tests ($1)"
  STASHWELL_HOST="$PWD/$1/stashwell-host" node --test --test-timeout=120000 --test-concurrency="$jobs" tests/host/
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
unit_tests build
host_tests build
# Suites over the normal build that need more of the machine: the window's
# document in Chromium, the desktop app under Xvfb, then under headless
# Wayland compositors and a headless GNOME Shell, and the Debian package
# built, installed, run and purged.
for suite in scripts/test-ui.sh scripts/test-desktop.sh scripts/test-wayland.sh scripts/test-gnome.sh scripts/test-package.sh; do
  if [[ -x $suite ]]; then "$suite" build; fi
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
unit_tests build-asan
host_tests build-asan

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread
unit_tests build-tsan
# The background program's GNOME client (its D-Bus calls and signals) under
# ThreadSanitizer, inside the headless GNOME Shell; GLib's own locking is
# suppressed (tests/gnome/tsan.supp).
TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tests/gnome/tsan.supp" STASHWELL_SANITIZER=thread \
  scripts/test-gnome.sh build-tsan tests/gnome/gnome.test.mjs

# The core and the Windows backend cross-built with MinGW-w64, run under Wine.
if [[ -x scripts/test-windows.sh ]]; then scripts/test-windows.sh build-win32; fi

echo "all test suites passed"
