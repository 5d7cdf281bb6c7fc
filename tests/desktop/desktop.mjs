// Drives the real desktop app (build/stashwell) on the X display and session
// bus that scripts/test-desktop.sh provides (Xvfb, dbus-run-session,
// openbox). Each app gets its own data and config folders.
//
// The window side: `Desktop.start({ window: 'peer' })` puts the test tool
// sw-channel-peer beside the program as its window program. It speaks the
// window channel like stashwell-window and lets a test send bridge calls
// (`app.call`) and read what the background program sent it (`app.peerLog`).
// `{ window: 'real' }` uses build/stashwell-window.
import { execFile, execFileSync, spawn } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, symlinkSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

export const BUILD = process.env.STASHWELL_BUILD ?? new URL('../../build', import.meta.url).pathname;
export const TOOLS = join(BUILD, 'tests/desktop');
export const SCREENSHOTS = join(TOOLS, 'screenshots');
const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it answers something truthy; fails with `what` after
// `limit` ms. Only a guard against hanging: no test depends on how fast.
export async function until(probe, what, limit = 15000) {
  const end = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`gave up waiting for ${what} (last: ${last?.stack ?? JSON.stringify(last)})`);
    await sleep(50);
  }
}

export function tempDir(prefix = 'stashwell-desktop-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// --- The X display ---

export async function xdotool(...args) {
  return (await run('xdotool', args)).stdout.trim();
}

export async function activeWindow() {
  try {
    return Number(await xdotool('getactivewindow'));
  } catch {
    return 0;
  }
}

export async function mapState(window) {
  const { stdout } = await run('xwininfo', ['-id', String(window)]);
  return /Map State: (\w+)/.exec(stdout)?.[1];
}

// Puts `input` on the CLIPBOARD as `type` with xclip, which keeps serving it
// in the background until another program takes the selection.
export async function xclip(type, input) {
  await new Promise((resolve, reject) => {
    // Its serving half lives on after this one exits: it must not hold our pipes.
    const proc = spawn('xclip', ['-selection', 'clipboard', '-t', type, '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip failed with ${code}`))));
    proc.stdin.end(input);
  });
}

// What the CLIPBOARD holds as `type` (a Buffer).
export async function clipboardAs(type) {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-t', type, '-o'], {
    encoding: 'buffer',
    maxBuffer: 256 * 1024 * 1024,
    timeout: 10000,
  });
  return stdout;
}

export async function screenshot(name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const file = join(SCREENSHOTS, `${name}.png`);
  await run('import', ['-window', 'root', file]);
  return file;
}

// --- The session bus ---

export async function gdbus(...args) {
  return (await run('gdbus', ['call', '--session', ...args], { maxBuffer: 64 * 1024 * 1024 })).stdout;
}

// --- The app ---

export class Desktop {
  // Starts build/stashwell (or `program`, e.g. an installed one). `home`
  // reuses another app's folders (a second copy).
  static async start({ window = 'peer', home, env = {}, waitReady = true, program = join(BUILD, 'stashwell') } = {}) {
    const app = new Desktop(window, home, env, program);
    if (waitReady) await app.ready();
    return app;
  }

  constructor(window, home, env, program = join(BUILD, 'stashwell')) {
    this.home = home ?? tempDir();
    this.ownsHome = !home;
    this.dataHome = join(this.home, 'data');
    this.configHome = join(this.home, 'config');
    this.dataDir = join(this.dataHome, 'com.quillmoorworks.stashwell');
    this.db = join(this.dataDir, 'stashwell.db');
    // Each copy gets its own folder of programs: the real one, and beside it
    // the window program this test wants.
    this.bin = mkdtempSync(join(this.home, 'bin-'));
    symlinkSync(program, join(this.bin, 'stashwell'));
    // `window` may also be the path of another stand-in (the GNOME tests' GTK one).
    const windowProgram = window === 'real' ? join(BUILD, 'stashwell-window')
      : window === 'peer' ? join(TOOLS, 'sw-channel-peer') : window;
    if (window !== 'none') symlinkSync(windowProgram, join(this.bin, 'stashwell-window'));
    this.peerLogFile = join(this.bin, 'peer.log');
    this.fifo = join(this.bin, 'calls.fifo');
    writeFileSync(this.peerLogFile, '');
    execFileSync('mkfifo', [this.fifo]);
    // Held open for reading and writing, so that writing never waits for a
    // window program to open its end (lines wait in the pipe meanwhile).
    this.fifoFd = openSync(this.fifo, 'r+');
    this.nextId = 1;
    this.stderr = '';
    this.proc = spawn(join(this.bin, 'stashwell'), [], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: {
        ...process.env,
        XDG_DATA_HOME: this.dataHome,
        XDG_CONFIG_HOME: this.configHome,
        SW_PEER_LOG: this.peerLogFile,
        SW_PEER_FIFO: this.fifo,
        ...env,
      },
    });
    this.pid = this.proc.pid;
    this.proc.stderr.on('data', (d) => (this.stderr += d));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }

  async ready() {
    await until(async () => (await this.call('app_version')) !== undefined, 'the app to answer', 20000);
  }

  peerLog() {
    return readFileSync(this.peerLogFile, 'utf8').split('\n').filter(Boolean);
  }

  // Lines the background program sent to the window, parsed.
  received() {
    return this.peerLog()
      .filter((l) => l.startsWith('got '))
      .map((l) => JSON.parse(l.slice(4)));
  }

  // A bridge call sent by the window over the channel; resolves with the
  // answer's ok value, rejects with its err text.
  async call(cmd, args) {
    const id = this.nextId++;
    const line = JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args });
    writeSync(this.fifoFd, line + '\n');
    const answer = await until(() => this.received().find((m) => m.id === id), `the answer to ${cmd}`, 20000);
    if ('err' in answer) throw new Error(answer.err);
    return answer.ok;
  }

  async fails(cmd, args) {
    try {
      await this.call(cmd, args);
    } catch (error) {
      return error.message;
    }
    throw new Error(`${cmd} did not fail`);
  }

  events(name) {
    return this.received().filter((m) => m.event === name);
  }

  // Rows of the shelf database, read with the sqlite3 tool beside the app.
  async rows(sql) {
    if (!existsSync(this.db)) return [];
    const { stdout } = await run('sqlite3', ['-readonly', '-json', this.db, sql], { maxBuffer: 512 * 1024 * 1024 });
    return stdout.trim() ? JSON.parse(stdout) : [];
  }

  async items() {
    return this.rows('SELECT id, category, preview, bytes, length(data) AS size FROM items ORDER BY id');
  }

  async itemData(id) {
    const [row] = await this.rows(`SELECT hex(data) AS hex FROM items WHERE id = ${Number(id)}`);
    return Buffer.from(row.hex, 'hex');
  }

  // The window the app's window program shows (0 while there is none).
  async window() {
    try {
      const pid = this.windowPid();
      if (!pid) return 0;
      const ids = (await xdotool('search', '--pid', String(pid), '--name', '^Stashwell$')).split('\n');
      return Number(ids[0]) || 0;
    } catch {
      return 0;
    }
  }

  // The window program's top-level window while it is shown (0 otherwise):
  // GTK also makes an unmapped leader window with the same name.
  async shownWindow() {
    const pid = this.windowPid();
    if (!pid) return 0;
    const ids = (await xdotool('search', '--pid', String(pid), '--name', '^Stashwell$').catch(() => ''))
      .split('\n').map(Number).filter(Boolean);
    for (const id of ids) if ((await mapState(id).catch(() => '')) === 'IsViewable') return id;
    return 0;
  }

  // The window program's process id, from the processes whose parent is the app.
  windowPid() {
    try {
      const out = execFileSync('pgrep', ['-P', String(this.pid)], { encoding: 'utf8' });
      return Number(out.trim().split('\n')[0]) || 0;
    } catch {
      return 0;
    }
  }

  // The tray item's bus name and a call to its menu or properties.
  get trayName() {
    return `org.kde.StatusNotifierItem-${this.pid}-1`;
  }

  async trayProperty(name) {
    return gdbus('--dest', this.trayName, '--object-path', '/StatusNotifierItem', '--method',
      'org.freedesktop.DBus.Properties.Get', '--', 'org.kde.StatusNotifierItem', name);
  }

  // The menu's items as [id, label] pairs, in order.
  async trayMenu() {
    const out = await gdbus('--dest', this.trayName, '--object-path', '/MenuBar', '--method',
      'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
    return [...out.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => [Number(m[1]), m[2]]);
  }

  async clickTray(label) {
    const item = (await this.trayMenu()).find(([, text]) => text === label);
    if (!item) throw new Error(`no tray item ${label} in ${JSON.stringify(await this.trayMenu())}`);
    await gdbus('--dest', this.trayName, '--object-path', '/MenuBar', '--method', 'com.canonical.dbusmenu.Event',
      '--', String(item[0]), 'clicked', '<0>', '0');
  }

  // Ends the app with SIGTERM (if still running) and removes its folders.
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    const result = await this.exited;
    if (this.fifoFd !== undefined) closeSync(this.fifoFd);
    this.fifoFd = undefined;
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
    return result;
  }
}

// The alpha values of the first picture in an IconPixmap answer.
export function pixmapAlphas(answer) {
  const bytes = [...answer.matchAll(/0x([0-9a-f]{2})/g)].map((m) => parseInt(m[1], 16));
  return bytes.filter((_, i) => i % 4 === 0);
}
