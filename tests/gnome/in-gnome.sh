#!/usr/bin/env bash
# Runs a command inside a private headless GNOME Shell (Wayland, no X11):
#   tests/gnome/in-gnome.sh EXTENSION_DIR COMMAND...
# Called inside dbus-run-session (the session bus), with the caller's
# standard error on fd 3: the shell and the services the bus starts for it
# are noisy, so the caller sends fd 2 to a log file. Gives GNOME Shell a test
# HOME, its own runtime folder and a private system bus, puts the extension
# in the HOME before the shell starts, enables it, closes the overview the
# shell opens in, then runs COMMAND with WAYLAND_DISPLAY, HOME and
# STASHWELL_GNOME_SHELL_PID set. Ends the shell and the system bus after.
set -euo pipefail
extension=${1:?usage: in-gnome.sh EXTENSION_DIR COMMAND...}
shift
uuid=$(sed -n 's/.*"uuid": *"\([^"]*\)".*/\1/p' "$extension/metadata.json")

root=$(mktemp -d /tmp/stashwell-gnome-XXXXXX)
export HOME=$root/home XDG_RUNTIME_DIR=$root/run
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/gnome-shell/extensions"
chmod 700 "$XDG_RUNTIME_DIR"
cp -r "$extension" "$XDG_DATA_HOME/gnome-shell/extensions/$uuid"
# The tests' own window probe, beside it.
probe=$(cd "$(dirname "$0")/tools/window-probe" && pwd)
probe_uuid=$(sed -n 's/.*"uuid": *"\([^"]*\)".*/\1/p' "$probe/metadata.json")
cp -r "$probe" "$XDG_DATA_HOME/gnome-shell/extensions/$probe_uuid"
unset DISPLAY WAYLAND_DISPLAY
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland

# The shell insists on a system bus (logind, accounts, ...); a private one
# that lets everything through is enough.
cat >"$root/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$root/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$root/system.conf" --nofork --nopidfile &
system_bus=$!
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/system_bus

shell_pid=
cleanup() {
  set +e  # every step runs, whatever the one before it answered
  [[ -f $root/shell.log ]] && { echo "== GNOME Shell's own log"; cat "$root/shell.log"; } >&2
  if [[ -n $shell_pid ]]; then
    kill "$shell_pid" 2>/dev/null
    wait "$shell_pid" 2>/dev/null
  fi
  kill "$system_bus" 2>/dev/null
  wait "$system_bus" 2>/dev/null
  rm -rf "$root" 2>/dev/null
}
trap cleanup EXIT
for _ in $(seq 100); do [[ -S $root/system_bus ]] && break; sleep 0.02; done

# The services the bus starts for the shell (dconf above all) must use the
# test HOME too: a dconf that writes the settings elsewhere turns the
# shell's enabled extensions back off at its next change.
dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME

display=wayland-sw$$
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display="$display" \
  >"$root/shell.log" 2>&1 &
shell_pid=$!
shell_call() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell "$@"; }
ready=
for _ in $(seq 300); do
  if shell_call --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $ready ]]; then
  echo "in-gnome: GNOME Shell did not start" >&2
  cat "$root/shell.log" >&2
  exit 1
fi
export WAYLAND_DISPLAY=$display
# What the bus starts for the shell needs the display.
dbus-update-activation-environment WAYLAND_DISPLAY="$display"
# What gnome-extensions enable asks of the shell, asked directly: the tool
# goes through a helper service the bus starts, slow on a busy machine.
# The shell takes extensions in only once its start-up is over, which on a
# busy machine takes a while: ask again until it has.
for id in "$uuid" "$probe_uuid"; do
  enabled=
  for i in $(seq 600); do
    if ((i % 40 == 1)); then shell_call --method org.gnome.Shell.Extensions.EnableExtension "$id" >/dev/null; fi
    if shell_call --method org.gnome.Shell.Extensions.GetExtensionInfo "$id" | grep -q "'state': <1.0>"; then
      enabled=1
      break
    fi
    sleep 0.05
  done
  if [[ -z $enabled ]]; then
    echo "in-gnome: the extension $id did not come up:" >&3
    shell_call --method org.gnome.Shell.Extensions.GetExtensionInfo "$id" >&3
    exit 1
  fi
done
# The shell opens in the overview, where no window has the focus: wait for
# it to open (at the end of the shell's start-up), then close it.
overview() { shell_call --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive; }
for _ in $(seq 200); do
  overview | grep -q true && break
  sleep 0.05
done
for _ in $(seq 100); do
  shell_call --method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' >/dev/null
  sleep 0.1
  overview | grep -q false && break
done
export STASHWELL_GNOME_SHELL_PID=$shell_pid STASHWELL_GNOME_SHELL_LOG=$root/shell.log
export STASHWELL_GNOME_EXTENSION=$uuid
status=0
"$@" 2>&3 || status=$?
exit $status
