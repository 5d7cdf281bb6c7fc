#!/usr/bin/env bash
# Search side by side with CopyQ, on this machine, over the same 10,000 texts
# of about 1 KB: Stashwell's search of its shelf (search_side_by_side), and
# CopyQ's own search of its history, driven through its command line under a
# virtual display. Both look for a needle that is in no item, so each reads
# every item. CopyQ is installed here only to be measured.
#
#   bench/copyq_search.sh [BUILD_DIR]    (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
items=${ITEMS:-10000}
command -v copyq >/dev/null || apt-get install -y -o DPkg::Lock::Timeout=600 copyq >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "item N " and lower-case letters up to 1,000 bytes, one text per line.
python3 - "$work/texts.txt" "$items" <<'PY'
import random, string, sys
with open(sys.argv[1], "w") as out:
    for i in range(int(sys.argv[2])):
        rng = random.Random(i)
        s = "item %d " % i
        out.write(s + "".join(rng.choice(string.ascii_lowercase) for _ in range(1000 - len(s))) + "\n")
PY

echo "== Stashwell"
"$build/search_side_by_side" "$work/texts.txt"

echo "== $(copyq --version 2>/dev/null | head -1)"
# A private home, so the machine's own CopyQ settings and history are untouched.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  xvfb-run -a bash -s "$work/texts.txt" <<'SH'
set -euo pipefail
texts=$1
copyq >/dev/null 2>&1 &
# Whatever happens below, the server this run started ends with it.
trap 'copyq exit >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do copyq eval '1' >/dev/null 2>&1 && break; sleep 0.2; done
copyq config maxitems 100000 >/dev/null
copyq eval "
  var f = new File('$texts');
  f.openReadOnly();
  var lines = str(f.readAll()).split(String.fromCharCode(10));
  f.close();
  for (var i = 0; i < lines.length; ++i) if (lines[i].length) add(lines[i]);
" >/dev/null
# The search: CopyQ's own item selection by a case-insensitive pattern,
# which looks through every item's text inside CopyQ (in C++, over the
# history it holds in memory). Timed inside CopyQ, so starting the command
# line is not counted.
copyq eval "
  var times = [];
  var found = 0;
  for (var r = 0; r < 21; ++r) {
    var start = Date.now();
    found = ItemSelection().select(/zzzz-not-anywhere/i, mimeText).length;
    times.push(Date.now() - start);
  }
  var all = ItemSelection().select(/item/i, mimeText).length;
  times.sort(function (a, b) { return a - b; });
  print('copyq: ' + size() + ' items (' + all + ' matched by a needle in every item, ' + found + ' by the absent one), search best ' + times[0] + ' ms, median ' + times[10] + ' ms' + String.fromCharCode(10));
"
copyq exit >/dev/null 2>&1 || true
wait
SH
