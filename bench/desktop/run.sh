#!/usr/bin/env bash
# The desktop app beside CopyQ (Debian's package, installed here and only
# here, as a measured peer): bench/desktop/run.sh BUILD_DIR
# One Xvfb with openbox, one session bus; prints a table of figures.
# BENCH_PEER=none measures Stashwell alone (nothing installed or started).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:?usage: bench/desktop/run.sh BUILD_DIR}" && pwd)
if [[ ${BENCH_PEER:-copyq} != none ]] && ! command -v copyq >/dev/null; then
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 copyq >/dev/null
fi
export STASHWELL_BUILD=$build
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  openbox --sm-disable >/dev/null 2>&1 &
  sleep 1
  node bench/desktop/bench.mjs
  status=$?
  kill %1 2>/dev/null || true
  exit $status'
