#!/usr/bin/env bash
# The Windows build and its tests: scripts/test-windows.sh BUILD_DIR
#
#   1. the third-party libraries cross-built from Debian's source packages
#      (scripts/win32-deps.sh; once per build tree) and the WebView2 SDK
#      restored from NuGet (scripts/webview2-sdk.sh; likewise);
#   2. the core, the Win32 backend, stashwell.exe and the test programs
#      cross-built with MinGW-w64 (only those targets);
#   3. under Wine, in a prefix inside the build tree: the core's GoogleTest
#      suite (minus the filter below), then the backend and end-to-end tests
#      against a second process (tests/win32).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath -m "$1")
started=$SECONDS

scripts/win32-deps.sh "$build"
scripts/webview2-sdk.sh "$build"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# -O0: the test programs' build time matters more here than their speed.
echo "== windows: build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DSTASHWELL_WIN32_PREFIX="$build/deps/prefix" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0" -DCMAKE_C_FLAGS_RELEASE="-O1" >/dev/null
nice cmake --build "$build" -j 2 --target core_tests win32_tests other_app stashwell fake_webview2_loader stashwell_setup

# Core tests that need what only the Linux build has, each with its reason
# ("Suite.Name  # why"). None at present: the whole core suite runs on
# Windows.
core_exclusions=(
)
core_args=(--gtest_brief=1)
if ((${#core_exclusions[@]})); then core_args+=(--gtest_filter="-$(IFS=:; echo "${core_exclusions[*]}")"); fi

export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
# Windows with a frame (the UI thread's window, the notification area) need a
# display: one Xvfb of our own for the whole run.
xvfb_pid=
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
display_file="$build/xvfb.display"
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
[[ -s $display_file ]] || { echo "windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$display_file")"
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== windows: new Wine prefix"
  "$wine" wineboot -i >/dev/null 2>&1
fi
"$wineserver" -w

status=0
run() {  # run NAME EXE [gtest args...]
  local name=$1 exe=$2; shift 2
  echo "== windows: $name"
  if ! timeout 900 "$wine" "$exe" "$@"; then
    echo "windows: $name FAILED" >&2
    status=1
  fi
}
run "core tests" "$build/core_tests.exe" "${core_args[@]}"
run "backend and end-to-end tests" "$build/win32_tests.exe" --gtest_brief=1

# The setup file in a prefix of its own: install, upgrade over a running
# copy, uninstall.
echo "== windows: setup file"
version=$(sed -n 's/^project(stashwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! STASHWELL_SETUP="$build/Stashwell-$version-setup.exe" STASHWELL_OTHER_APP="$build/other_app.exe" \
  STASHWELL_VERSION="$version" WINEPREFIX="$build/wine-setup" \
  node --test --test-timeout=600000 --test-concurrency=1 tests/installer/; then
  echo "windows: setup file FAILED" >&2
  status=1
fi

cleanup
trap - EXIT
echo "== windows: done in $((SECONDS - started)) s"
exit $status
