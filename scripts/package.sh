#!/usr/bin/env bash
# Builds the Debian package build/packages/stashwell_<version>_amd64.deb:
#   scripts/package.sh
# with debhelper from packaging/debian/, over a copy of the project's files
# (those git knows of, committed or not) in build/packages/source. The version
# and release date are read from CMakeLists.txt, the one place they are kept,
# and written into debian/changelog here. Building again reuses the compiled
# objects of the last run (and ccache), so only what changed is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/packages
stage=$out/source

version=$(sed -n 's/^project(stashwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
released=$(sed -n 's/^set(STASHWELL_RELEASE_DATE "\([0-9-]*\)")/\1/p' CMakeLists.txt)
[[ -n $version && -n $released ]] || { echo "package: no version or release date in CMakeLists.txt" >&2; exit 1; }

# A fresh copy of the sources (times kept, so the kept build tree compiles
# only what changed); the build tree obj-* survives between runs.
mkdir -p "$stage"
find "$stage" -mindepth 1 -maxdepth 1 ! -name 'obj-*' -exec rm -rf {} +
git ls-files -z --cached --others --exclude-standard -- . ':!:packaging/debian' \
  | xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh \
  | tar --null -T - -cf - | tar -xf - -C "$stage"
cp -a packaging/debian "$stage/debian"
maintainer=$(sed -n 's/^Maintainer: //p' packaging/debian/control)
cat >"$stage/debian/changelog" <<CHANGES
stashwell ($version) unstable; urgency=medium

  * Stashwell $version.

 -- $maintainer  $(LC_ALL=C date -u -R -d "$released")
CHANGES

rm -f "$out"/stashwell_"$version"_*
cd "$stage"
# -nc: keep the last build tree; -b: the binary package only.
export DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}"
command -v ccache >/dev/null && export PATH=/usr/lib/ccache:$PATH
nice dpkg-buildpackage -b -nc -us -uc --no-sign >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
deb=$out/stashwell_${version}_amd64.deb
[[ -f $deb ]] || { echo "package: $deb was not made" >&2; exit 1; }
echo "$deb"
