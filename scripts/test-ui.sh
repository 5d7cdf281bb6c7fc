#!/usr/bin/env bash
# Runs the window document's tests in real Chromium against a real headless
# host, and the catalogue test, then renders the screenshots:
#   scripts/test-ui.sh BUILD_DIR
# Screenshots land in BUILD_DIR/screenshots/ui/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-ui.sh BUILD_DIR}
[[ $build == /* ]] || build="$PWD/$build"
export STASHWELL_HOST="$build/stashwell-host"
[[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund
echo "== ui tests ($build)"
# Each browser window is heavy on two cores: two test files at a time. The
# timeout bounds each file as well as each test (a file opens many windows).
node --test --test-timeout=600000 --test-concurrency=2 tests/ui/
echo "== ui screenshots ($build/screenshots/ui)"
node scripts/ui-screenshots.mjs "$build/screenshots/ui"
