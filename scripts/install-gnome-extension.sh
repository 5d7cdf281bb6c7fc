#!/usr/bin/env bash
# Installs Stashwell's GNOME Shell extension for the current user
# (~/.local/share/gnome-shell/extensions) and turns it on when GNOME Shell
# already knows it. A GNOME Shell on Wayland finds a newly installed
# extension only at the next login; until then this says what to do.
set -euo pipefail
cd "$(dirname "$0")/.."
source=platform/linux/gnome/extension
uuid=$(sed -n 's/.*"uuid": *"\([^"]*\)".*/\1/p' "$source/modules/metadata.json")
target=${XDG_DATA_HOME:-$HOME/.local/share}/gnome-shell/extensions/$uuid
# The form this GNOME Shell loads (script or ES module).
"$source"/assemble.sh "$target" auto
if ! command -v gnome-extensions >/dev/null; then
  echo "install-gnome-extension: installed in $target (gnome-extensions is not available to turn it on)"
elif gnome-extensions info "$uuid" 2>/dev/null | grep -q 'State: ENABLED'; then
  : # already on: GNOME Shell loads the new files at the next login
elif gnome-extensions enable "$uuid" 2>/dev/null; then
  echo "install-gnome-extension: Stashwell's GNOME Shell extension is on"
else
  echo "install-gnome-extension: installed; log out and back in, then run: gnome-extensions enable $uuid"
fi
