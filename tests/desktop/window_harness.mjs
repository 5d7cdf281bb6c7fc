// Runs the real window program (build/stashwell-window) on the X display the
// tests run under, and plays the background program's side of its channel:
// every bridge call the window sends goes, line for line, to a real headless
// host (build/stashwell-host, the same core and dispatcher as the app), and
// every answer and event comes back the same way. Window state reports, drag
// ends and test evaluations are kept for the test to read.
//
// The channel is fd 3 of the window process: Node makes it one end of a
// socket pair, which is what the background program hands over too.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { sleep, until as untilWithin, xdotool } from './desktop.mjs';

const BUILD = process.env.STASHWELL_BUILD ?? new URL('../../build', import.meta.url).pathname;
export const WINDOW = join(BUILD, 'stashwell-window');
export const HOST = process.env.STASHWELL_HOST ?? join(BUILD, 'stashwell-host');
export const SCREENSHOTS = join(BUILD, 'screenshots', 'desktop');
const run = promisify(execFile);

// Ids the harness uses for its own host requests, far above the window's.
const OWN_IDS = 1_000_000_000;

// The desktop harness's polling, with a longer default limit: a web view's
// first load is slow on a loaded machine. The limit only keeps a broken run
// from hanging; nothing depends on how fast it is.
export { sleep, xdotool };
export const until = (probe, what, limit = 60000) => untilWithin(probe, what, limit);

export async function xwininfo(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  return {
    mapState: /Map State: (\w+)/.exec(stdout)?.[1],
    width: Number(/Width: (\d+)/.exec(stdout)?.[1]),
    height: Number(/Height: (\d+)/.exec(stdout)?.[1]),
  };
}

export async function screenshot(name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const file = join(SCREENSHOTS, `${name}.png`);
  await run('import', ['-window', 'root', file]);
  return file;
}

export class WindowRun {
  // Starts a host on `dataDir` (a fresh one when left out) and a window beside it.
  static async start({ dataDir, env = {}, hostArgs = [] } = {}) {
    const run = new WindowRun(dataDir, env, hostArgs);
    await run.hostCall('app_version');  // the host has run its setup
    run.startWindow();
    return run;
  }

  constructor(dataDir, env, hostArgs) {
    this.home = dataDir ? null : mkdtempSync(join(tmpdir(), 'stashwell-window-'));
    this.dataDir = dataDir ?? join(this.home, 'data');
    this.env = env;
    this.ownId = OWN_IDS;
    this.ownPending = new Map();
    this.host = spawn(HOST, ['--data', this.dataDir, ...hostArgs], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.hostErr = '';
    this.host.stderr.on('data', (d) => (this.hostErr += d));
    // A process that ends with bytes still unread resets its end; what it did
    // is judged by the assertions, not by a stream error.
    for (const stream of this.host.stdio) stream?.on('error', () => {});
    this.hostExited = new Promise((resolve) => this.host.on('exit', (code) => resolve(code)));
    createInterface({ input: this.host.stdout }).on('line', (line) => this.#fromHost(line)).on('error', () => {});
  }

  // (Re)starts the window process on the same data folder and host.
  startWindow() {
    this.states = [];
    this.dragEnds = [];
    this.calls = [];
    this.evals = new Map();
    this.nextEval = 1;
    this.windowErr = '';
    this.window = spawn(WINDOW, ['--channel-fd', '3', '--data', this.dataDir], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      env: { ...process.env, STASHWELL_TEST_HOOKS: '1', ...this.env },
    });
    this.window.stderr.on('data', (d) => (this.windowErr += d));
    this.windowExited = new Promise((resolve) => this.window.on('exit', (code, signal) => resolve({ code, signal })));
    this.channel = this.window.stdio[3];
    for (const stream of this.window.stdio) stream?.on('error', () => {});
    // readline passes its input's errors on; a reset of an ended window is no failure.
    createInterface({ input: this.channel }).on('line', (line) => this.#fromWindow(line)).on('error', () => {});
  }

  #fromWindow(line) {
    const msg = JSON.parse(line);
    if ('cmd' in msg) {
      this.calls.push(msg.cmd);
      this.host.stdin.write(line + '\n');  // the window's ids go to the host unchanged
    } else if ('window_state' in msg) {
      this.states.push(msg.window_state);
    } else if ('drag_end' in msg) {
      this.dragEnds.push(msg.drag_end);
    } else if ('eval_result' in msg) {
      const waiter = this.evals.get(msg.eval_result.id);
      this.evals.delete(msg.eval_result.id);
      waiter?.(msg.eval_result);
    } else {
      throw new Error(`unexpected line from the window: ${line}`);
    }
  }

  #fromHost(line) {
    const msg = JSON.parse(line);
    if (typeof msg.id === 'number' && msg.id >= OWN_IDS) {
      const waiter = this.ownPending.get(msg.id);
      this.ownPending.delete(msg.id);
      waiter?.(msg);
      return;
    }
    // Answers to the window's calls and every event go to the window as they are.
    if (this.channel?.writable) this.channel.write(line + '\n');
  }

  // A request of the harness's own to the host (host.copy, set_pause...).
  async hostCall(cmd, args) {
    const id = this.ownId++;
    const answer = await new Promise((resolve) => {
      this.ownPending.set(id, resolve);
      this.host.stdin.write(JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args }) + '\n');
    });
    if ('err' in answer) throw new Error(`${cmd}: ${answer.err}`);
    return answer.ok;
  }

  async copy(content) {
    await this.hostCall('host.copy', content);
    await this.hostCall('host.settle');
  }

  // Writes one line (or raw text) to the window's channel, as the background would.
  send(message) {
    this.channel.write(typeof message === 'string' ? message : JSON.stringify(message) + '\n');
  }

  // Runs a function body in the page (it may await); resolves with its JSON value.
  async evaluate(body) {
    const id = this.nextEval++;
    const answer = await new Promise((resolve) => {
      this.evals.set(id, resolve);
      this.send({ eval: body, id });
    });
    if ('err' in answer) throw new Error(`page script failed: ${answer.err}`);
    return answer.ok;
  }

  lastState() {
    return this.states.at(-1);
  }

  async waitState(predicate, what) {
    return until(() => this.states.length && predicate(this.lastState()) && this.lastState(), what);
  }

  // The X window id, from the window's own report.
  async xid() {
    return (await until(() => this.states.find((s) => s.handle)?.handle, 'the window handle'));
  }

  // Until the document has started and its list shows (the first tab loaded).
  async documentReady() {
    return until(() => this.evaluate(`return document.readyState === 'complete' && !!window.stashwell`), 'the document');
  }

  // Ends the window (quit) and the host; removes the folder it made.
  async stop() {
    if (this.window.exitCode === null && this.window.signalCode === null) this.send({ quit: true });
    const window = await this.windowExited;
    this.host.stdin.end();
    const host = await this.hostExited;
    if (this.home) rmSync(this.home, { recursive: true, force: true });
    return { window, host };
  }
}
