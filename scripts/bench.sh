#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: shelf statements,
# capture cycles, picture previews, and the headless host's memory at rest.
# Figures are for people to read; nothing here passes or fails on speed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DSTASHWELL_BENCH=ON -DSTASHWELL_TESTS=OFF
for bench in storage_bench capture_bench picture_bench; do
  echo "== $bench"
  "build-bench/$bench" "$@"
done
echo "== host at rest"
bench/host_rss.sh build-bench/stashwell-host
echo "== window document in Chromium"; STASHWELL_HOST="$PWD/build-bench/stashwell-host" node bench/ui/ui_bench.mjs
echo "== search side by side with CopyQ"
bench/copyq_search.sh build-bench
echo "== desktop app beside CopyQ"
bench/desktop/run.sh build-bench
