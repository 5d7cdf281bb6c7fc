#!/usr/bin/env bash
# Builds Stashwell and starts it. Until the desktop app lands this starts the
# headless host on the user's data folder: type one JSON request per line,
# e.g. {"id":1,"cmd":"get_settings"}
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTASHWELL_TESTS=OFF
data="${XDG_DATA_HOME:-$HOME/.local/share}/com.quillmoorworks.stashwell"
exec build/stashwell-host --data "$data"
