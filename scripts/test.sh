#!/usr/bin/env bash
# Builds Stashwell and runs every test: the unit and storage tests, the
# headless-host tests against the real host process, and the same again
# built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
run_suite() {  # run_suite BUILD_DIR
  local dir=$1
  echo "== unit tests ($dir)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  echo "== host tests ($dir)"
  STASHWELL_HOST="$PWD/$dir/stashwell-host" node --test --test-concurrency="$jobs" tests/host/
}

scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan
