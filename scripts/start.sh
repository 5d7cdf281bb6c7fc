#!/usr/bin/env bash
# Builds Stashwell and starts the desktop app (build/stashwell) in this
# session. On GNOME it first installs Stashwell's GNOME Shell extension for
# this user (scripts/install-gnome-extension.sh). The headless host
# (build/stashwell-host) stays for tests and tools.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTASHWELL_TESTS=OFF
if [[ ${XDG_CURRENT_DESKTOP:-} == *GNOME* ]]; then scripts/install-gnome-extension.sh; fi
exec build/stashwell
