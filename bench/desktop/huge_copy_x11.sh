#!/usr/bin/env bash
# Peak resident memory of the desktop app's background program capturing a
# huge text copied by another X11 program, set against the copy's size:
#   bench/desktop/huge_copy_x11.sh [BUILD_DIR] [MB ...]   (default: build 100 600)
# For each size a fresh program on a fresh shelf under its own Xvfb; xclip
# owns the clipboard with the text (ASCII lines) and hands it over by INCR.
# The peak is the kernel's high-water mark (VmHWM), reset once the program
# is up (/proc/PID/clear_refs); "over rest" takes away what it held then.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 600)

kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$2/status"; }

for mb in "${sizes[@]}"; do
    dir=$(mktemp -d)
    pids=()
    cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
    trap cleanup EXIT
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.05; done
    export DISPLAY=":$(head -1 "$dir/display")"
    # The text: numbered ASCII lines, exactly MB megabytes.
    python3 - "$mb" >"$dir/text" <<'PY'
import sys
size = int(sys.argv[1]) * 1000 * 1000
line = b'%09d the quick brown fox jumps over the lazy dog and keeps running\n'
out = bytearray()
i = 0
while len(out) < size:
    out += line % i
    i += 1
sys.stdout.buffer.write(bytes(out[:size]))
PY
    # The background program alone is measured (not the window it opens),
    # on a session bus of its own.
    read -r bus bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -s -d ' ')
    pids+=("$bus_pid")
    NO_AT_BRIDGE=1 GTK_A11Y=none HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config DBUS_SESSION_BUS_ADDRESS=$bus \
        "$build/stashwell" 2>"$dir/stderr" &
    pid=$!
    pids=("$pid" "${pids[@]}")
    shelf=$dir/data/com.quillmoorworks.stashwell/stashwell.db
    for _ in $(seq 200); do
        [[ -f $shelf ]] && break
        sleep 0.05
    done
    sleep 1
    rest=$(kb VmRSS "$pid") || true
    [[ -n $rest ]] || { echo "the program ended: $(cat "$dir/stderr")" >&2; exit 1; }
    echo 5 >"/proc/$pid/clear_refs"
    xclip -selection clipboard -i "$dir/text" &
    pids+=($!)
    start=$(date +%s.%N)
    for _ in $(seq 1200); do
        n=$(sqlite3 "file:$shelf?mode=ro" "SELECT count(*) FROM items WHERE category = 'text'" 2>/dev/null || echo 0)
        ((n > 0)) && break
        sleep 0.1
    done
    end=$(date +%s.%N)
    peak=$(kb VmHWM "$pid")
    bytes=$((mb * 1000 * 1000))
    python3 - "$mb" "$rest" "$peak" "$start" "$end" <<'PY'
import sys
mb, rest, peak, start, end = int(sys.argv[1]), int(sys.argv[2]) * 1024, int(sys.argv[3]) * 1024, float(sys.argv[4]), float(sys.argv[5])
size = mb * 1000 * 1000
print(f'{mb} MB text by xclip: captured in {end - start:.1f} s; peak {peak / 1e6:.0f} MB = {peak / size:.2f}x the copy, '
      f'{(peak - rest) / size:.2f}x over rest ({rest / 1e6:.1f} MB before)')
PY
    cleanup
    trap - EXIT
done
