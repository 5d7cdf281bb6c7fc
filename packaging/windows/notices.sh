#!/usr/bin/env bash
# Gathers the licence notices of everything inside stashwell.exe and beside
# it into one folder for the setup file:
#   packaging/windows/notices.sh DEPS_SRC WEBVIEW2_SDK OUT_DIR
# DEPS_SRC is the unpacked Debian sources of the Windows libraries
# (scripts/win32-deps.sh); the MinGW-w64 runtime and nlohmann-json notices
# come from the Debian packages the build used.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 DEPS_SRC WEBVIEW2_SDK OUT_DIR" >&2; exit 2; }
src=$1 sdk=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
need() { [[ -f $1 ]] || { echo "notices: $1 is missing" >&2; exit 1; }; }
take() {  # take FILE NAME
  need "$1"
  cp "$1" "$out/$2"
}
take "$sdk/LICENSE.txt" WebView2Loader-LICENSE.txt
take "$sdk/NOTICE.txt" WebView2Loader-NOTICE.txt
take "$src/zlib/LICENSE" zlib-LICENSE.txt
take "$src/libpng1.6/LICENSE" libpng-LICENSE.txt
take "$src/libjpeg-turbo/LICENSE.md" libjpeg-turbo-LICENSE.md
take "$src/libjpeg-turbo/README.ijg" libjpeg-turbo-README.ijg
take "$src/tiff/LICENSE.md" libtiff-LICENSE.md
take /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json-copyright.txt
take /usr/share/doc/mingw-w64-common/copyright mingw-w64-runtime-copyright.txt
take "$src/sqlite3/LICENSE.md" sqlite-LICENSE.md
