#!/usr/bin/env bash
# Builds the Debian package and tries it as a user of this machine would:
#   scripts/test-package.sh BUILD_DIR
# lintian (no error allowed; warnings are printed), the menu entry and the
# metainfo checked as installed, `apt-get install ./…deb`, the installed
# program started under Xvfb (tests/package/, with the desktop tests' display
# and bus), then `apt-get purge`: every file the package installed is gone and
# the user's shelf is still there. BUILD_DIR is a built tree; its test tools
# (the window channel peer) are used beside the installed program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/test-package.sh BUILD_DIR}
build=$(cd "$build" && pwd)
[[ -x $build/tests/desktop/sw-channel-peer ]] || { echo "test-package: $build is not built" >&2; exit 1; }
sudo_cmd=()
[[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
fail() { echo "test-package: $*" >&2; exit 1; }

echo "== package"
deb=$(scripts/package.sh)

echo "== lintian"
# Errors fail; what is left is printed for the reader (see docs/linux-package.md).
lintian --fail-on error --display-info "$deb" || fail "lintian found errors"

echo "== install"
# A package left by an interrupted run goes first, so the file list is ours.
if dpkg-query -W -f='${Status}' stashwell 2>/dev/null | grep -q 'install ok installed'; then apt_get purge stashwell >/dev/null; fi
home=$(mktemp -d /tmp/stashwell-package-XXXXXX)
cleanup() {
  apt_get purge stashwell >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT
apt_get install "$deb" >/dev/null
mapfile -t installed < <(dpkg -L stashwell | while read -r f; do [[ -f $f || -L $f ]] && echo "$f"; done)
for f in /usr/bin/stashwell /usr/libexec/stashwell/stashwell-window /usr/share/man/man1/stashwell.1.gz \
         /usr/share/applications/com.quillmoorworks.stashwell.desktop \
         /usr/share/metainfo/com.quillmoorworks.stashwell.metainfo.xml /usr/share/doc/stashwell/copyright \
         /usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256,512x512}/apps/com.quillmoorworks.stashwell.png; do
  [[ -f $f ]] || fail "the package did not install $f"
done
desktop-file-validate /usr/share/applications/com.quillmoorworks.stashwell.desktop
appstreamcli validate --no-net --pedantic /usr/share/metainfo/com.quillmoorworks.stashwell.metainfo.xml

echo "== the installed program"
export STASHWELL_BUILD=$build STASHWELL_PACKAGE_HOME=$home
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- tests/desktop/under-x.sh "$build" tests/package/
shelf=$home/.local/share/com.quillmoorworks.stashwell/stashwell.db
[[ -f $shelf ]] || fail "the test left no shelf at $shelf"

echo "== purge"
apt_get purge stashwell >/dev/null
for f in "${installed[@]}"; do [[ ! -e $f && ! -L $f ]] || fail "purge left $f"; done
for d in /usr/libexec/stashwell /usr/share/doc/stashwell; do [[ ! -e $d ]] || fail "purge left $d"; done
[[ $(sqlite3 -readonly "$shelf" 'SELECT count(*) FROM items') -ge 1 ]] || fail "the shelf lost its items"
echo "package: ${#installed[@]} installed files, all removed by purge; the shelf stayed"
