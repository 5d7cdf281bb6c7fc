#!/usr/bin/env bash
# Installs what building and testing Stashwell needs on a Debian machine.
# Safe to run again: it skips the package step when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # the core and its tests
  build-essential cmake ninja-build pkg-config git ccache
  libsqlite3-dev nlohmann-json3-dev libpng-dev libjpeg-dev libtiff-dev
  libgtest-dev googletest libbenchmark-dev
  nodejs npm
  # the Linux desktop app: background program and window program
  libglib2.0-dev libdbusmenu-glib-dev libx11-dev libxfixes-dev libxres-dev libxtst-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # ... on Wayland: protocol code generated from Debian's protocol sources
  libwayland-dev libxkbcommon-dev debian-archive-keyring
  # the window's document in a real browser, the desktop under Xvfb
  chromium xvfb xauth dbus-daemon dbus-bin xclip xdotool openbox imagemagick x11-utils
  sqlite3 procps
  # the desktop app under headless Wayland compositors
  sway wl-clipboard kwin-wayland grim
  # the GNOME backend's tests under a headless GNOME Shell (Wayland)
  gnome-shell dbus-bin libglib2.0-bin
  # GTK programs of the desktop tests (clipboard hand-over, a text field to paste into)
  python3-gi gir1.2-gtk-3.0
  # the Windows build, tested under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 tcl dpkg-dev
  # the Debian package (scripts/package.sh) and its checks
  debhelper lintian desktop-file-utils appstream
  # widl and Wine's Windows Runtime IDLs, for the WinRT interfaces
  wine64-tools libwine-dev
  # the WebView2 SDK comes from NuGet with the machine's .NET SDK (scripts/webview2-sdk.sh)
  unzip
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm may come from outside Debian's packages; a working one is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# The document's browser tests: playwright-core and axe-core from npm, pinned
# by the lock file. Installed again only when the lock file changed.
if [[ -f package-lock.json ]] && { [[ ! -f node_modules/.package-lock.json ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; }; then
  npm ci --no-audit --no-fund
fi
