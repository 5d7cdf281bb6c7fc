#!/usr/bin/env bash
# Where a summon's time goes: bench/desktop/summon.sh BUILD_DIR [COLD_ROUNDS]
# One Xvfb with openbox and one session bus; prints the summon figures (warm
# and from rest, key press to the settled window, as summon_probe.c sees them)
# and the breakdown of a start from rest. Prints; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: bench/desktop/summon.sh BUILD_DIR [COLD_ROUNDS]}" && pwd)
export STASHWELL_BUILD=$build BENCH_COLD_ROUNDS=${2:-5}
mkdir -p "$build/bench"
cc -O2 -o "$build/bench/summon_probe" bench/desktop/summon_probe.c -lX11 -lXtst
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  sleep 1
  node bench/desktop/summon.mjs
  status=$?
  kill %1 2>/dev/null || true
  exit $status'
