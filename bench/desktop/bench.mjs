// The desktop app beside CopyQ under one Xvfb: how long a copy takes to be
// stored, CPU per copy, whole-program memory (PSS) at several moments, the
// summon latency and wake-ups at rest. Prints a table; asserts nothing.
// Run through bench/desktop/run.sh (which provides the display, the bus
// and CopyQ).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD, Desktop, mapState, sleep, tempDir, until, xclip, xdotool } from '../../tests/desktop/desktop.mjs';

const run = promisify(execFile);
const TEXT_COPIES = Number(process.env.BENCH_TEXT_COPIES ?? 60);
const PICTURES = Number(process.env.BENCH_PICTURES ?? 10);
const REST_SECONDS = Number(process.env.BENCH_REST_SECONDS ?? 120);
const MANY_COPIES = Number(process.env.BENCH_MANY_COPIES ?? 1000);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(1)} ms` : 'n/a');
const mb = (kb) => (Number.isFinite(kb) ? `${(kb / 1024).toFixed(1)} MB` : 'n/a');

// Every process in the tree under `pid` (itself included).
function tree(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; ++i) {
    try {
      const kids = execFileSync('pgrep', ['-P', String(out[i])], { encoding: 'utf8' }).trim().split('\n');
      out.push(...kids.filter(Boolean).map(Number));
    } catch {}
  }
  return out;
}

function pssKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(text)[1]);
    } catch {}
  }
  return total;
}

// User + system CPU seconds of the processes (threads included).
function cpuSeconds(pids) {
  const tick = 100;
  let total = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / tick;
    } catch {}
  }
  return total;
}

// Times a thread was switched in, summed over every thread of the processes.
function wakeups(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      for (const task of readdirSync(`/proc/${pid}/task`))
        total += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[2]);
    } catch {}
  }
  return total;
}

function picture(name) {
  const file = join(tempDir('stashwell-bench-'), name);
  execFileSync('convert', ['-size', '3840x2160', 'plasma:', file]);
  return readFileSync(file);
}

// --- Ours ---

async function oursStored(app, count) {
  return until(async () => app.events('new-item').length >= count, 'the item', 60000);
}

async function benchOurs(results, pictures) {
  const app = await Desktop.start();  // the channel peer stands for the window while copies are timed
  const start = performance.now();
  const pids = () => tree(app.pid);
  results.pss_start = pssKb(pids());
  void start;

  // Text copies: time from the copy to the stored row's announcement.
  const textTimes = [];
  const cpu0 = cpuSeconds([app.pid]);
  for (let i = 0; i < TEXT_COPIES; ++i) {
    const before = app.events('new-item').length;
    const t0 = performance.now();
    await xclip('UTF8_STRING', `bench text ${i} ${Date.now()}`);
    await oursStored(app, before + 1);
    textTimes.push(performance.now() - t0);
  }
  results.cpu_per_copy = ((cpuSeconds([app.pid]) - cpu0) / TEXT_COPIES) * 1000;
  results.text = median(textTimes);

  const pictureTimes = [];
  for (let i = 0; i < PICTURES; ++i) {
    const before = app.events('new-item').length;
    const t0 = performance.now();
    await xclip('image/png', pictures[i % pictures.length]);
    await oursStored(app, before + 1);
    pictureTimes.push(performance.now() - t0);
  }
  results.picture = median(pictureTimes);
  results.pss_pictures = pssKb(pids());

  for (let i = 0; i < MANY_COPIES; ++i) await xclip('UTF8_STRING', `many ${i} ${Date.now()}`);
  await sleep(2000);
  results.pss_many = pssKb(pids());

  // At rest with the window program ended.
  await app.call('hide_window');
  const peer = app.windowPid();
  if (peer) process.kill(peer, 'SIGTERM');
  await until(() => app.windowPid() === 0, 'the window program to end');
  await sleep(3000);
  results.pss_rest = pssKb(pids());
  const w0 = wakeups([app.pid]);
  await sleep(REST_SECONDS * 1000);
  results.wakeups = (wakeups([app.pid]) - w0) / REST_SECONDS;
  await app.stop();

  // The real window: memory with it open and the summon latency.
  if (!existsSync(join(BUILD, 'stashwell-window'))) return;
  const real = await Desktop.start({ window: 'real', waitReady: false });
  const window = await until(() => real.shownWindow(), 'the real window', 30000);
  await sleep(3000);
  results.pss_window = pssKb(tree(real.pid));
  const summon = async () => {
    const t0 = performance.now();
    await xdotool('key', 'ctrl+grave');
    await until(() => real.shownWindow(), 'the window', 30000);
    return performance.now() - t0;
  };
  await xdotool('key', 'ctrl+grave');  // put it away
  await until(async () => (await mapState(window)) !== 'IsViewable', 'hidden');
  const warm = [];
  for (let i = 0; i < 5; ++i) {
    warm.push(await summon());
    await xdotool('key', 'ctrl+grave');
    await until(async () => (await real.shownWindow()) === 0, 'hidden');
  }
  results.summon_warm = median(warm);
  const cold = [];
  for (let i = 0; i < 3; ++i) {
    const pid = real.windowPid();
    if (pid) process.kill(pid, 'SIGTERM');
    await until(() => real.windowPid() === 0, 'the window program to end');
    cold.push(await summon());
    await xdotool('key', 'ctrl+grave');
  }
  results.summon_cold = median(cold);
  await real.stop();
}

// --- CopyQ ---

async function copyq(...args) {
  return (await run('copyq', args, { timeout: 10000, maxBuffer: 64 * 1024 * 1024 })).stdout;
}

async function benchCopyq(results, pictures) {
  const home = tempDir('copyq-bench-');
  const env = { ...process.env, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), HOME: home };
  const server = spawn('copyq', [], { env, stdio: 'ignore' });
  process.env.XDG_CONFIG_HOME = env.XDG_CONFIG_HOME;
  process.env.XDG_DATA_HOME = env.XDG_DATA_HOME;
  process.env.HOME = home;
  await until(async () => (await copyq('count')).trim() !== '', 'CopyQ to answer', 30000);
  await sleep(1000);
  const pids = () => tree(server.pid);
  results.pss_start = pssKb(pids());
  const textTimes = [];
  const cpu0 = cpuSeconds(pids());
  for (let i = 0; i < TEXT_COPIES; ++i) {
    const text = `bench text ${i} ${Date.now()}`;
    const t0 = performance.now();
    await xclip('UTF8_STRING', text);
    await until(async () => (await copyq('read', '0')) === text, 'CopyQ to store it', 30000);
    textTimes.push(performance.now() - t0);
  }
  results.cpu_per_copy = ((cpuSeconds(pids()) - cpu0) / TEXT_COPIES) * 1000;
  results.text = median(textTimes);
  const pictureTimes = [];
  try {
    for (let i = 0; i < PICTURES; ++i) {
      const count = Number((await copyq('count')).trim());
      const t0 = performance.now();
      await xclip('image/png', pictures[i % pictures.length]);
      await until(async () => Number((await copyq('count')).trim()) > count, 'CopyQ to store the picture', 60000);
      pictureTimes.push(performance.now() - t0);
    }
  } catch (error) {
    console.error('copyq pictures:', error.message);
  }
  results.picture = median(pictureTimes);
  results.pss_pictures = pssKb(pids());
  for (let i = 0; i < MANY_COPIES; ++i) await xclip('UTF8_STRING', `many ${i} ${Date.now()}`);
  await sleep(2000);
  results.pss_many = pssKb(pids());
  await sleep(3000);
  results.pss_rest = pssKb(pids());
  const w0 = wakeups(pids());
  await sleep(REST_SECONDS * 1000);
  results.wakeups = (wakeups(pids()) - w0) / REST_SECONDS;
  await copyq('show').catch(() => {});
  await sleep(2000);
  results.pss_window = pssKb(pids());
  await copyq('exit').catch(() => {});
  server.kill();
}

const pictures = [picture('a.png'), picture('b.png')];
const ours = {};
const theirs = {};
await benchOurs(ours, pictures);
if (process.env.BENCH_PEER !== 'none') await benchCopyq(theirs, pictures).catch((e) => console.error('copyq:', e.message));
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`machine load at the end (1, 5, 15 min): ${load}`);

const rows = [
  ['copy to stored, text (median)', ms(ours.text), ms(theirs.text)],
  ['copy to stored, 3840x2160 picture (median)', ms(ours.picture), ms(theirs.picture)],
  ['CPU per text copy', ms(ours.cpu_per_copy), ms(theirs.cpu_per_copy)],
  ['PSS after start', mb(ours.pss_start), mb(theirs.pss_start)],
  [`PSS after ${PICTURES} 4K pictures`, mb(ours.pss_pictures), mb(theirs.pss_pictures)],
  [`PSS after ${MANY_COPIES} more copies`, mb(ours.pss_many), mb(theirs.pss_many)],
  ['PSS at rest (window program ended)', mb(ours.pss_rest), mb(theirs.pss_rest)],
  ['PSS with the window open', mb(ours.pss_window), mb(theirs.pss_window)],
  ['summon, warm (median)', ms(ours.summon_warm), 'n/a'],
  ['summon from rest (median)', ms(ours.summon_cold), 'n/a'],
  [`wake-ups per second at rest (${REST_SECONDS} s)`, ours.wakeups?.toFixed(2) ?? 'n/a', theirs.wakeups?.toFixed(2) ?? 'n/a'],
];
const width = Math.max(...rows.map((r) => r[0].length));
console.log(`${'measure'.padEnd(width)}  ${'Stashwell'.padStart(12)}  ${'CopyQ'.padStart(12)}`);
for (const [name, a, b] of rows) console.log(`${name.padEnd(width)}  ${a.padStart(12)}  ${b.padStart(12)}`);
