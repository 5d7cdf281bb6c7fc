#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows build from Debian's own
# source packages: scripts/win32-deps.sh BUILD_DIR
#
# Everything lives under BUILD_DIR/deps: a private apt configuration (so the
# machine's own package setup is untouched), the downloaded sources and the
# installed static libraries in BUILD_DIR/deps/prefix, which
# cmake/mingw-w64-x86_64.cmake reads as STASHWELL_WIN32_PREFIX. A stamp file
# makes a second run a no-op. No file comes from anywhere but the Debian
# archive: apt checks the signed index and every file's checksum, dpkg-source
# checks the tarballs against the .dsc, and the .dsc itself is compared with
# the SHA-256 recorded here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath -m "$1")
deps=$build/deps
prefix=$deps/prefix

# Source package, version (Debian bookworm's current one) and the SHA-256 of its .dsc.
pins=(
  "sqlite3 3.40.1-2+deb12u2 ee3459ae9d00939741c7708fc1b8ce1bde12d8c3fb1dfa005bbbc8651d884e23"
  "zlib 1:1.2.13.dfsg-1 3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8"
  "libpng1.6 1.6.39-2+deb12u5 7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188"
  "libjpeg-turbo 1:2.1.5-2 d718ead0dfbcbc8523665c02a7f7152e31039ded641d022868722623bb3b486d"
  "tiff 4.5.0-6+deb12u4 b32082304d725936078d687303fcf771c9ecf738b505f9a66a29e8ba282c8615"
  "googletest 1.12.1-0.2 cc90251040c145be18d5090787d9ec79e48217c6cef3ae78eb20f0e31551404c"
)
# Bump when the way the libraries are built changes: it makes every build
# tree build them again.
recipe=1
stamp=$prefix/.stashwell-deps
want_stamp=$(printf '%s\n' "${pins[@]}" "recipe $recipe" | sha256sum | cut -c1-64)
if [[ -f $stamp && $(cat "$stamp") == "$want_stamp" ]]; then exit 0; fi

cross=x86_64-w64-mingw32
launcher=()
command -v ccache >/dev/null && launcher=(ccache)
CC="${launcher[*]} $cross-gcc-posix"
CXX="${launcher[*]} $cross-g++-posix"
AR=$cross-gcc-ar-posix
cflags="-O2 -DNDEBUG"
jobs=2

rm -rf "$prefix" "$deps/build"
mkdir -p "$deps/apt/sources.d" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" \
         "$deps/src" "$deps/build" "$prefix/include" "$prefix/lib/pkgconfig"

# --- Sources, through a private apt configuration --------------------------
# The source entry names the same archive and suite as the machine's own
# binary entries (Debian bookworm, with its point-release updates).
cat >"$deps/apt/sources.d/debian-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$deps/apt/sources.d"
          -o "Dir::State::Lists=$deps/apt/lists" -o "Dir::Cache=$deps/apt/cache"
          -o APT::Sandbox::User=root -qq)
echo "== win32 deps: apt source index"
apt-get "${apt_opts[@]}" update

srcdir() { echo "$deps/src/$1"; }
for pin in "${pins[@]}"; do
  read -r name version dsc_sha <<<"$pin"
  offered=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -V | tail -1)
  if [[ $offered != "$version" ]]; then
    echo "win32-deps: $name: pinned to $version but the archive offers ${offered:-nothing}; update the pin in $0" >&2
    exit 1
  fi
  if [[ ! -d $(srcdir "$name") ]]; then
    echo "== win32 deps: source $name $version"
    dl=$deps/src/.dl-$name
    rm -rf "$dl"; mkdir -p "$dl"
    (cd "$dl" && apt-get "${apt_opts[@]}" source --download-only "$name=$version")
    dsc=$(ls "$dl"/*.dsc)
    got=$(sha256sum "$dsc" | cut -c1-64)
    if [[ $got != "$dsc_sha" ]]; then
      echo "win32-deps: $dsc has SHA-256 $got, expected $dsc_sha" >&2
      exit 1
    fi
    (cd "$dl" && dpkg-source --require-strong-checksums -x "$(basename "$dsc")" "$(srcdir "$name")" >/dev/null)
    rm -rf "$dl"
  fi
done

compile_all() {  # compile_all OUT_DIR COMPILER FLAGS... -- SOURCES...
  local out=$1 cc=$2; shift 2
  local flags=()
  while [[ $1 != -- ]]; do flags+=("$1"); shift; done; shift
  mkdir -p "$out"
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c "$cc ${flags[*]} -c {} -o $out/\$(basename {}).o"
}

# --- zlib -------------------------------------------------------------------
echo "== win32 deps: zlib"
z=$(srcdir zlib)
compile_all "$deps/build/zlib" "$CC" $cflags -I"$z" -- \
  "$z"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
$AR rcs "$prefix/lib/libz.a" "$deps/build/zlib"/*.o
cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"

# --- libpng -----------------------------------------------------------------
echo "== win32 deps: libpng"
p=$(srcdir libpng1.6)
cp "$p/scripts/pnglibconf.h.prebuilt" "$p/pnglibconf.h"
compile_all "$deps/build/png" "$CC" $cflags -I"$p" -I"$prefix/include" -- \
  "$p"/{png,pngerror,pngget,pngmem,pngpread,pngread,pngrio,pngrtran,pngrutil,pngset,pngtrans,pngwio,pngwrite,pngwtran,pngwutil}.c
$AR rcs "$prefix/lib/libpng16.a" "$deps/build/png"/*.o
cp "$p/png.h" "$p/pngconf.h" "$p/pnglibconf.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/libpng.pc" <<EOF
Name: libpng
Description: PNG library (static, cross-built for Windows)
Version: 1.6.39
Cflags: -I$prefix/include
Libs: -L$prefix/lib -lpng16 -lz
EOF

# --- CMake-built libraries ----------------------------------------------------
cmake_lib() {  # cmake_lib NAME SRC [options...]
  local name=$1 src=$2; shift 2
  cmake -S "$src" -B "$deps/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DSTASHWELL_WIN32_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_COMPILER_LAUNCHER="${launcher[*]}" -DCMAKE_CXX_COMPILER_LAUNCHER="${launcher[*]}" \
    "$@" >/dev/null
}

echo "== win32 deps: libjpeg-turbo"
j=$(srcdir libjpeg-turbo)
cmake_lib jpeg "$j" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
nice cmake --build "$deps/build/jpeg" --target jpeg-static -j "$jobs" >/dev/null
cp "$deps/build/jpeg/libjpeg.a" "$prefix/lib/"
cp "$j/jpeglib.h" "$j/jmorecfg.h" "$j/jerror.h" "$deps/build/jpeg/jconfig.h" "$prefix/include/"

echo "== win32 deps: libtiff"
t=$(srcdir tiff)
cmake_lib tiff "$t" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Dold-jpeg=OFF -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF \
  -Dwebp=OFF -Dlibdeflate=OFF
nice cmake --build "$deps/build/tiff" -j "$jobs" >/dev/null
cmake --install "$deps/build/tiff" >/dev/null
# A static library needs its own dependencies on the link line, after it.
cat >"$prefix/lib/pkgconfig/libtiff-4.pc" <<EOF
Name: libtiff
Description: TIFF library (static, cross-built for Windows)
Version: 4.5.0
Cflags: -I$prefix/include
Libs: -L$prefix/lib -ltiff -ljpeg -lz
EOF

# --- SQLite: the one-file amalgamation is generated on this machine (tclsh) --
echo "== win32 deps: sqlite3"
s=$(srcdir sqlite3)
mkdir -p "$deps/build/sqlite-host"
(cd "$deps/build/sqlite-host" && "$s/configure" --disable-tcl --disable-readline >/dev/null && nice make -s sqlite3.c >/dev/null)
compile_all "$deps/build/sqlite" "$CC" $cflags -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
  -I"$deps/build/sqlite-host" -- "$deps/build/sqlite-host/sqlite3.c"
$AR rcs "$prefix/lib/libsqlite3.a" "$deps/build/sqlite"/*.o
cp "$deps/build/sqlite-host/sqlite3.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
Name: SQLite
Description: SQL database engine (static, cross-built for Windows)
Version: 3.40.1
Cflags: -I$prefix/include
Libs: -L$prefix/lib -lsqlite3
EOF

# --- GoogleTest ---------------------------------------------------------------
echo "== win32 deps: googletest"
g=$(srcdir googletest)/googletest
compile_all "$deps/build/gtest" "$CXX" $cflags -std=c++17 -I"$g/include" -I"$g" -- \
  "$g/src/gtest-all.cc" "$g/src/gtest_main.cc"
$AR rcs "$prefix/lib/libgtest.a" "$deps/build/gtest/gtest-all.cc.o"
$AR rcs "$prefix/lib/libgtest_main.a" "$deps/build/gtest/gtest_main.cc.o"
cp -r "$g/include/gtest" "$prefix/include/"

# --- nlohmann-json: header-only, the machine's own headers --------------------
# A link to the system's nlohmann folder and a small package file of our own,
# so the cross build never puts /usr/include (glibc's headers) on its path.
mkdir -p "$prefix/share/nlohmann" "$prefix/lib/cmake/nlohmann_json"
ln -sfn /usr/include/nlohmann "$prefix/share/nlohmann/nlohmann"
json_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$prefix/share/nlohmann")
endif()
EOF
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$json_version")
if(PACKAGE_FIND_VERSION_MAJOR STREQUAL "" OR PACKAGE_FIND_VERSION_MAJOR EQUAL 3)
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF

echo "$want_stamp" >"$stamp"
echo "== win32 deps: ready in $prefix"
