// Headless Wayland compositors for the Wayland tests, and the clients that
// play the rest of the desktop. scripts/test-wayland.sh provides a session
// bus that any user may join (sway runs its key bindings as its own user)
// and an X display for the channel peer (tests/desktop/desktop.mjs).
//
// Each compositor gets its own runtime folder. Clients are given the socket
// as an absolute WAYLAND_DISPLAY, and a runtime folder of their own.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { BUILD, tempDir, until } from '../desktop/desktop.mjs';

export const WL_TOOLS = join(BUILD, 'tests/wayland');
const run = promisify(execFile);
const NOBODY = 65534;

// A runtime folder for clients running as root.
function clientRuntime() {
  const dir = tempDir('stashwell-wl-client-');
  chmodSync(dir, 0o700);
  return dir;
}

class Compositor {
  constructor(proc, socket, env, log) {
    this.proc = proc;
    this.log = log;
    this.env = { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: clientRuntime(), ...env };
    this.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    proc.stdout?.on('data', (d) => (this.log.text += d));
    proc.stderr?.on('data', (d) => (this.log.text += d));
  }

  // Runs a client program on this compositor; resolves with its output.
  async client(program, args = [], options = {}) {
    return run(program, args, { timeout: 10000, ...options, env: { ...process.env, ...this.env, ...options.env } });
  }

  // Starts a long-running client; `ready` resolves at its first output line
  // that matches `until` (any line when none is given).
  spawnClient(program, args = [], { ready: pattern, env = {} } = {}) {
    const proc = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...this.env, ...env } });
    proc.output = '';
    proc.stdout.on('data', (d) => (proc.output += d));
    proc.ready = until(() => (pattern ? pattern.test(proc.output) : proc.output.length > 0), `${program} ready`);
    proc.exited = new Promise((resolve) => proc.on('exit', resolve));
    return proc;
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

// sway refuses to run as root: it runs as nobody, in a folder of its own.
// `config` is the body of its configuration file.
export async function startSway(config = '') {
  const home = tempDir('stashwell-sway-');
  const runtime = join(home, 'run');
  mkdirSync(runtime);
  writeFileSync(join(home, 'config'), `output HEADLESS-1 resolution 1280x800\n${config}\n`);
  chownSync(home, NOBODY, NOBODY);
  chownSync(runtime, NOBODY, NOBODY);
  chmodSync(runtime, 0o755);
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    WLR_BACKENDS: 'headless',
    WLR_RENDERER: 'pixman',
    WLR_LIBINPUT_NO_DEVICES: '1',
    // Its key bindings reach our program over the session bus.
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
  };
  const proc = spawn('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', '-c', join(home, 'config')],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = { text: '' };
  const socket = join(runtime, 'wayland-1');
  await until(() => existsSync(socket) && readdirSync(runtime).some((f) => f.startsWith('sway-ipc.')), 'sway to start');
  const ipc = join(runtime, readdirSync(runtime).find((f) => f.startsWith('sway-ipc.')));
  const sway = new Compositor(proc, socket, { SWAYSOCK: ipc }, log);
  sway.tree = async () => JSON.parse((await sway.client('swaymsg', ['-t', 'get_tree', '-r'])).stdout);
  // The windows of the tree, flattened: { app_id, focused, visible, pid }.
  sway.windows = async () => {
    const out = [];
    const walk = (node) => {
      if (node.app_id !== undefined && node.app_id !== null) out.push(node);
      for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
    };
    walk(await sway.tree());
    return out;
  };
  return sway;
}

// KWin's binary carries a file capability this sandbox cannot grant: a
// plain copy runs. Its fake input and window management are open to every
// client only with permission checks off (a desktop file grants them in a
// real session).
export async function startKWin() {
  const home = tempDir('stashwell-kwin-');
  const binary = join(home, 'kwin_wayland');
  copyFileSync('/usr/bin/kwin_wayland', binary);
  chmodSync(binary, 0o755);
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = `stashwell-kwin-${process.pid}-${Date.now()}`;
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1',
    QT_QPA_PLATFORM: 'offscreen',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const proc = spawn(binary, ['--virtual', '--no-lockscreen', '--socket', socket, '--width', '1280', '--height', '800'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = { text: '' };
  const path = join(runtime, socket);
  await until(() => existsSync(path), 'KWin to start', 30000);
  return new Compositor(proc, path, { KWIN_WAYLAND_NO_PERMISSION_CHECKS: '1' }, log);
}
