#!/usr/bin/env bash
# Peak resident memory of the headless host around huge text copies, set
# against the copy's size (its UTF-8 bytes, as the shelf stores it):
#   bench/huge_copy_rss.sh [HOST] [MB ...]        (default: build/stashwell-host 100 600)
# For each size a fresh host on a fresh shelf takes two copies of that size,
# one all ASCII and one with a non-ASCII letter in every line (which the
# search reads the long way), and searches the shelf for a word in neither.
# Each phase's peak is read from the kernel's high-water mark (VmHWM), reset
# before the phase (/proc/PID/clear_refs):
#   put      another application putting the copy on the in-memory clipboard
#            (the host plays it; its block is UTF-16, twice an ASCII copy)
#   capture  the capture cycle, with that block still held
#   search   a search of every category, with the clipboard still holding
#            the last copy
# "x copy" divides the peak by the copy's size; "over rest" first takes away
# the resident memory the host had before the phase.
set -euo pipefail
host=${1:-build/stashwell-host}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 600)

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

next_id=1
# Sends a request and waits for its answer (events in between are dropped).
call() {
    local id=$next_id
    next_id=$((next_id + 1))
    local args=${2:-}
    [ -n "$args" ] || args='{}'
    printf '{"id":%d,"cmd":"%s","args":%s}\n' "$id" "$1" "$args" >&"${HOST[1]}"
    local line
    while read -r line <&"${HOST[0]}"; do
        case $line in
            "{\"id\":$id,"*) answer=$line; return 0 ;;
        esac
    done
    echo "host ended before answering $1" >&2
    exit 1
}

kb() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$HOST_PID/status"; }

# Runs one phase (a request) and prints its peak.
phase() {
    local name=$1 copy_bytes=$2 cmd=$3 args=${4:-}
    local rest start end
    rest=$(kb VmRSS)
    echo 5 >"/proc/$HOST_PID/clear_refs"
    start=$(date +%s.%N)
    call "$cmd" "$args"
    end=$(date +%s.%N)
    local peak
    peak=$(kb VmHWM)
    awk -v n="$name" -v p="$peak" -v r="$rest" -v c="$copy_bytes" -v s="$start" -v e="$end" 'BEGIN {
        printf "  %-8s peak %7.1f MB = %5.2f x copy   (over rest %7.1f MB = %5.2f x copy)   %6.2f s\n",
            n, p / 1024, p * 1024 / c, (p - r) / 1024, (p - r) * 1024 / c, e - s }'
}

for mb in "${sizes[@]}"; do
    rm -rf "$dir/data"
    coproc HOST { exec "$host" --data "$dir/data" 2>/dev/null; }
    call app_version
    # The texts are ASCII lines of 64 bytes, or lines of 64 bytes holding one
    # two-byte letter: copies of exactly `mb` MB either way.
    lines=$((mb * 1000000 / 64))
    copy_bytes=$((lines * 64))
    ascii='{"text":"the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGH\n","repeat":'$lines'}'
    mixed='{"text":"the quick brown fox jumps over the lazy d\u00f6g 0123456789 ABCDEFG\n","repeat":'$lines'}'
    echo "$mb MB copies (at rest: $(kb VmRSS) kB resident)"
    for kind in ascii mixed; do
        echo " $kind text:"
        phase put "$copy_bytes" host.copy "${!kind}"
        phase capture "$copy_bytes" host.settle
        call list_items '{"category":"text","limit":1,"offset":0}'
        case $answer in *"\"bytes\":$copy_bytes,"*) ;; *) echo "not stored whole: $answer" >&2; exit 1 ;; esac
        phase search "$copy_bytes" search_items '{"category":null,"query":"zebra crossing","limit":100}'
        case $answer in *'"ok":[]'*) ;; *) echo "unexpected search answer: $answer" >&2; exit 1 ;; esac
    done
    exec {HOST[1]}>&-
    wait "$HOST_PID" || true
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
