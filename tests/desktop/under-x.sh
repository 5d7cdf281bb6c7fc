#!/usr/bin/env bash
# Inside the private display and bus (see scripts/test-desktop.sh): starts
# openbox, runs the test files, ends openbox.
set -euo pipefail
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
# Ready once it has set its supporting-window property on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
shift || true
files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then files=(tests/desktop/); fi
node --test --test-concurrency=1 --test-timeout=180000 "${files[@]}"
