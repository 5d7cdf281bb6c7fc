#!/usr/bin/env bash
# Resident memory of the headless host at rest on an empty shelf: started,
# set up, answered one request, then left idle for a moment.
set -euo pipefail
host=${1:-build/stashwell-host}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
coproc HOST { exec "$host" --data "$dir/data" 2>/dev/null; }
echo '{"id":1,"cmd":"list_items","args":{"category":"text","limit":100,"offset":0}}' >&"${HOST[1]}"
read -r answer <&"${HOST[0]}"
sleep 2
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$HOST_PID/status")
echo "host at rest: ${rss_kb} kB resident (answer: $answer)"
exec {HOST[1]}>&-
wait "$HOST_PID" || true
