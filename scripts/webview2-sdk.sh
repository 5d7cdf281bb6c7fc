#!/usr/bin/env bash
# Restores the WebView2 SDK from the NuGet registry into the build tree:
# scripts/webview2-sdk.sh BUILD_DIR
#
# The package is pinned to one version and its .nupkg is compared with the
# SHA-256 recorded here before anything in it is used. The result lives in
# BUILD_DIR/webview2 (never in the source tree):
#   sdk/include   WebView2.h and a one-line EventToken.h (MinGW names the
#                 header eventtoken.h)
#   sdk/x64       WebView2Loader.dll
#   sdk/LICENSE.txt, sdk/NOTICE.txt
# A stamp makes a second run a no-op.
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath -m "$1")
version=1.0.3719.77
sha256=2f6be3a10a1a8d6d1fde986af4131dab344f8181fffe75590824e0f4b037ed73

top=$build/webview2
sdk=$top/sdk
stamp=$sdk/.stashwell-webview2
if [[ -f $stamp && $(cat "$stamp") == "$version $sha256" ]]; then exit 0; fi
command -v dotnet >/dev/null || { echo "webview2-sdk: dotnet is missing (scripts/setup.sh installs it)" >&2; exit 1; }

rm -rf "$sdk" "$top/packages"
mkdir -p "$top" "$sdk/include" "$sdk/x64"
# A project that only downloads the package: PackageDownload takes it as it
# is, without matching its frameworks against the project's.
cat >"$top/restore.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
XML
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
dotnet restore "$top/restore.csproj" --packages "$top/packages" --verbosity quiet

package=$top/packages/microsoft.web.webview2/$version
nupkg=$package/microsoft.web.webview2.$version.nupkg
echo "$sha256  $nupkg" | sha256sum --check --quiet - || {
  echo "webview2-sdk: $nupkg does not match the recorded SHA-256" >&2
  exit 1
}
# Take the files from the checked archive itself, not from the unpacked tree.
unpacked=$top/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$nupkg" build/native/include/WebView2.h build/native/x64/WebView2Loader.dll LICENSE.txt NOTICE.txt)
cp "$unpacked/build/native/include/WebView2.h" "$sdk/include/"
cp "$unpacked/build/native/x64/WebView2Loader.dll" "$sdk/x64/"
cp "$unpacked/LICENSE.txt" "$unpacked/NOTICE.txt" "$sdk/"
echo '#include <eventtoken.h>' >"$sdk/include/EventToken.h"
rm -rf "$unpacked"
echo "$version $sha256" >"$stamp"
