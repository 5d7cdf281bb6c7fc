// The summon, warm and from rest, and where a start from rest spends its
// time. Run through bench/desktop/summon.sh (display, bus, window manager).
//
// The window program prints its start-up moments (STASHWELL_WINDOW_TIMING=1,
// milliseconds from its main()); the document adds its own marks (from the
// page's start); summon_probe gives key press → window mapped and key press
// → contents settled. Process start is what lies between the key press and
// main(): probe's mapped − the program's shown.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD, Desktop, sleep, until, xclip, xdotool } from '../../tests/desktop/desktop.mjs';

const run = promisify(execFile);
const PROBE = join(BUILD, 'bench', 'summon_probe');
const COLD_ROUNDS = Number(process.env.BENCH_COLD_ROUNDS ?? 5);
const WARM_ROUNDS = Number(process.env.BENCH_WARM_ROUNDS ?? 7);
const TEXTS = Number(process.env.BENCH_TEXTS ?? 40);

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const fmt = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function probe(rounds) {
  const { stdout } = await run(PROBE, [String(rounds), '400', 'stashwell'], { timeout: 180000 });
  return [...stdout.matchAll(/mapped_ms (\S+) drawn_ms (\S+)/g)].map((m) => ({ mapped: Number(m[1]), settled: Number(m[2]) }));
}

// The timing lines one window program printed, as numbers.
function timing(stderr) {
  const out = {};
  for (const m of stderr.matchAll(/window timing: (\w+)_ms=(\d+)/g)) if (!(m[1] in out)) out[m[1]] = Number(m[2]);
  const doc = /window timing: drawn_ms=\d+ document=(\{.*\})/.exec(stderr);
  try {
    if (doc) out.document = JSON.parse(doc[1]);
  } catch {}
  return out;
}

const app = await Desktop.start({ window: 'real', waitReady: false, env: { STASHWELL_WINDOW_TIMING: '1' } });
try {
  await xdotool('mousemove', '5', '5');
  await until(() => app.shownWindow(), 'the first window', 60000);
  for (let i = 0; i < TEXTS; ++i) await xclip('UTF8_STRING', `summon bench ${i}: the quick brown fox ${Date.now()}`);
  await sleep(1500);
  await xdotool('key', 'ctrl+grave');
  await until(async () => (await app.shownWindow()) === 0, 'hidden');
  await sleep(500);
  const loadBefore = loadavg();

  const warm = await probe(WARM_ROUNDS);
  const cold = [];
  for (let r = 0; r < COLD_ROUNDS; ++r) {
    const pid = app.windowPid();
    if (pid) process.kill(pid, 'SIGTERM');
    await until(() => app.windowPid() === 0, 'the window program to end');
    await sleep(1000);
    const before = app.stderr.length;
    const [round] = await probe(1);
    cold.push({ probe: round, t: timing(app.stderr.slice(before)) });
  }

  const m = (f) => median(cold.map((c) => f(c.probe, c.t, c.t.document ?? {})));
  console.log(`machine load (1, 5, 15 min): ${loadBefore} before, ${loadavg()} after (a shared 2-core machine)`);
  console.log(`summon, warm (${WARM_ROUNDS}): mapped ${fmt(median(warm.map((w) => w.mapped)))}, settled ${fmt(median(warm.map((w) => w.settled)))} (medians)`);
  console.log(`summon from rest (${COLD_ROUNDS}): mapped ${fmt(m((p) => p.mapped))}, settled ${fmt(m((p) => p.settled))} (medians; settled: ${cold.map((c) => fmt(c.probe.settled)).join(', ')})`);
  console.log('a start from rest, step by step (medians):');
  const rows = [
    ['key press → main() (process start)', m((p, t) => p.mapped - t.shown)],
    ['main() → GTK up', m((p, t) => t.gtk)],
    ['GTK up → web view made', m((p, t) => t.view - t.gtk)],
    ["  of which: WebKit's start (the web context)", m((p, t) => t.context - t.gtk)],
    ['web view made → content rules compiled, load starts', m((p, t) => t.rules - t.view)],
    ['load starts → page loaded (web process, document parsed)', m((p, t) => t.load_finished - t.rules)],
    ['page start → document script runs', m((p, t, d) => d.script)],
    ['document: catalogues', m((p, t, d) => d.catalogues - d.script)],
    ['document: host_platform', m((p, t, d) => d.platform - d.catalogues)],
    ['document: get_ui_language', m((p, t, d) => d.words - d.platform)],
    ['document: first list drawn', m((p, t, d) => d.drawn - d.words)],
    ['main() → document says drawn', m((p, t) => t.drawn)],
    ['drawn → snapshot of the first frame taken', m((p, t) => t.snapshot - t.drawn)],
    ['snapshot → window mapped', m((p, t) => t.shown - t.snapshot)],
    ['mapped → first paint of the web view', m((p, t) => t.painted - t.shown)],
    ['mapped → contents settled (probe)', m((p) => p.settled - p.mapped)],
  ];
  const width = Math.max(...rows.map((r) => r[0].length));
  for (const [name, value] of rows) console.log(`  ${name.padEnd(width)}  ${fmt(value).padStart(8)}`);
} finally {
  await app.stop();
}
