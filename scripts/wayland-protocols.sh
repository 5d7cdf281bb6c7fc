#!/usr/bin/env bash
# Fetches the Wayland protocol descriptions the Linux build generates its
# protocol code from, out of Debian's own source packages:
#   scripts/wayland-protocols.sh OUT_DIR
# and leaves the XML files the build uses in OUT_DIR/xml.
#
# The same way scripts/win32-deps.sh fetches the Windows libraries: a private
# apt configuration inside OUT_DIR (the machine's own package setup is
# untouched), apt checks the signed index and every file's checksum,
# dpkg-source checks the tarballs against the .dsc, and the .dsc itself is
# compared with the SHA-256 recorded here. A stamp file makes a second run a
# no-op.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out=$(realpath -m "$1")

# Source package, suite, version and the SHA-256 of its .dsc. wlroots carries
# the wlr data-control, foreign-toplevel and virtual-keyboard files; the newer
# suite's wayland-protocols carries ext-data-control-v1 and xdg-activation;
# plasma-wayland-protocols carries KDE's fake input and window management
# (the newer suite's: the archive no longer serves bookworm's tarballs; the
# interfaces only grow, and the compositor's version is what gets bound).
pins=(
  "wlroots bookworm 0.15.1-6 0bf77f11a3bb46a70a926eee782089b8f5201fb22320ea726d864aad8fbc2880"
  "wayland-protocols trixie 1.44-1 9d9c02137b9139920689c2df9371e8522fceebbc34a6b51352e063ba9425c627"
  "plasma-wayland-protocols trixie 1.17.0-1 0085136758bc197bc666a402fbcd2e35edd6feb07cfd853a4b8c2d4a9f5c2151"
)
# Which file of which package lands in OUT_DIR/xml.
files=(
  "wlroots protocol/wlr-data-control-unstable-v1.xml"
  "wlroots protocol/wlr-foreign-toplevel-management-unstable-v1.xml"
  "wlroots protocol/virtual-keyboard-unstable-v1.xml"
  "wayland-protocols staging/ext-data-control/ext-data-control-v1.xml"
  "wayland-protocols staging/xdg-activation/xdg-activation-v1.xml"
  "plasma-wayland-protocols src/protocols/fake-input.xml"
  "plasma-wayland-protocols src/protocols/plasma-window-management.xml"
)
stamp=$out/xml/.stashwell-protocols
want_stamp=$(printf '%s\n' "${pins[@]}" "${files[@]}" | sha256sum | cut -c1-64)
if [[ -f $stamp && $(cat "$stamp") == "$want_stamp" ]]; then exit 0; fi

rm -rf "$out/xml" "$out/src"
mkdir -p "$out/apt/sources.d" "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/src" "$out/xml"
cat >"$out/apt/sources.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$out/apt/sources.d"
          -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache"
          -o APT::Sandbox::User=root -qq)
echo "== wayland protocols: apt source index"
apt-get "${apt_opts[@]}" update

for pin in "${pins[@]}"; do
  read -r name suite version dsc_sha <<<"$pin"
  # The pinned version must still be in the archive (a suite keeps one).
  if ! apt-cache "${apt_opts[@]}" showsrc --only-source "$name" | grep -x "Version: $version" >/dev/null; then
    echo "wayland-protocols: $name $version is no longer in the archive ($suite); update the pin in $0" >&2
    exit 1
  fi
  echo "== wayland protocols: source $name $version"
  dl=$out/src/.dl-$name
  rm -rf "$dl"; mkdir -p "$dl"
  (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only "$name=$version")
  dsc=$(ls "$dl"/*.dsc)
  got=$(sha256sum "$dsc" | cut -c1-64)
  if [[ $got != "$dsc_sha" ]]; then
    echo "wayland-protocols: $dsc has SHA-256 $got, expected $dsc_sha" >&2
    exit 1
  fi
  (cd "$dl" && dpkg-source --require-strong-checksums -x "$(basename "$dsc")" "$out/src/$name" >/dev/null)
  rm -rf "$dl"
done

for entry in "${files[@]}"; do
  read -r name path <<<"$entry"
  cp "$out/src/$name/$path" "$out/xml/"
done
rm -rf "$out/src"
echo "$want_stamp" >"$stamp"
