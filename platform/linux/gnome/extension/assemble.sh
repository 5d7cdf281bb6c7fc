#!/usr/bin/env bash
# Puts together the extension folder GNOME Shell loads:
#   assemble.sh TARGET_DIR [auto|legacy|modules]
# GNOME Shell 43 and 44 load an extension's extension.js as a script, 45 and
# later as an ES module, so each has its own extension.js and metadata.json
# (legacy/, modules/); both run service.js. auto picks by the gnome-shell on
# this machine, and the module form when there is none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target=${1:?usage: assemble.sh TARGET_DIR [auto|legacy|modules]}
format=${2:-auto}
if [[ $format == auto ]]; then
  major=$(gnome-shell --version 2>/dev/null | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p' || true)
  if [[ -n $major ]] && ((major < 45)); then format=legacy; else format=modules; fi
fi
case $format in
  legacy | modules) ;;
  *) echo "assemble.sh: unknown format '$format' (auto, legacy or modules)" >&2; exit 2 ;;
esac
mkdir -p "$target"
rm -f "$target"/extension.js "$target"/metadata.json "$target"/service.js
cp "$here/$format/extension.js" "$here/$format/metadata.json" "$here/service.js" "$target"/
