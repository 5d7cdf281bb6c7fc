#!/usr/bin/env bash
# Builds Stashwell and starts the desktop app (build/stashwell) in this X
# session. The headless host (build/stashwell-host) stays for tests and tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTASHWELL_TESTS=OFF
exec build/stashwell
