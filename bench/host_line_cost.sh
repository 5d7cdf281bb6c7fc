#!/usr/bin/env bash
# What one hostile or large request line costs the headless host: peak
# resident memory and wall time (from /usr/bin/time -v) for a few lines of
# about SIZE_MB megabytes each (default 50), one host per line, each after a
# plain first request. For people to read; nothing here passes or fails.
#
#   bench/host_line_cost.sh [build/stashwell-host] [SIZE_MB]
set -euo pipefail
host=${1:-build/stashwell-host}
size_mb=${2:-50}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir" "$size_mb" <<'EOF'
import sys
dir, mb = sys.argv[1], int(sys.argv[2])
n = mb * 1000 * 1000
lines = {
    'brackets': '{"id":2,"cmd":"app_version","args":' + '[' * n + '}',
    'nested-60k': '{"id":2,"cmd":"app_version","args":' + '[' * 60000 + ']' * 60000 + '}',
    'string-arg': '{"id":2,"cmd":"guard_keep_kind","args":{"kind":"' + 'x' * n + '"}}',
    'ignored-string-arg': '{"id":2,"cmd":"app_version","args":{"extra":"' + 'x' * n + '"}}',
    'small-numbers': '{"id":2,"cmd":"app_version","args":{"extra":[' + '0,' * (n // 2 - 1) + '0]}}',
}
for name, line in lines.items():
    with open(f'{dir}/{name}.jsonl', 'w') as f:
        f.write('{"id":1,"cmd":"app_version"}\n' + line + '\n')
EOF

for name in brackets nested-60k string-arg ignored-string-arg small-numbers; do
  rm -rf "$dir/data"
  /usr/bin/time -v "$host" --data "$dir/data" <"$dir/$name.jsonl" >"$dir/out" 2>"$dir/err" || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/err")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$dir/err")
  status=$(awk -F': ' '/Exit status/ {print $2}' "$dir/err")
  signal=$(grep -o 'Command terminated by signal [0-9]*' "$dir/err" || true)
  answer=$(sed -n 2p "$dir/out" | cut -c1-110)
  printf '%-20s peak %8s kB  wall %8s  exit %s %s\n    second answer: %s\n' \
    "$name" "$peak" "$wall" "$status" "$signal" "${answer:-(none)}"
done
