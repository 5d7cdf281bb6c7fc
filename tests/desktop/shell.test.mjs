// The background program as a whole: start and stop, the summon shortcut on
// the real keyboard, the tray over D-Bus as a tray host sees it, a second
// copy, the window program coming and going, start at sign-in.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import {
  BUILD, Desktop, activeWindow, mapState, pixmapAlphas, screenshot, sleep, tempDir, until, xclip, xdotool,
} from './desktop.mjs';

const run = promisify(execFile);

test('the window shows at start; the summon shortcut puts it away and brings it back', async () => {
  const app = await Desktop.start();
  try {
    const window = await until(() => app.window(), 'the window');
    await until(async () => (await activeWindow()) === window, 'the window in front');
    await screenshot('summon-shown');
    const cases = [
      ['ctrl+grave', 'IsUnMapped'],
      ['ctrl+grave', 'IsViewable'],
      // CapsLock on: the grab holds all the same.
      ['Caps_Lock ctrl+grave Caps_Lock', 'IsUnMapped'],
    ];
    for (const [keys, state] of cases) {
      await xdotool('key', ...keys.split(' '));
      await until(async () => (await mapState(window)) === state, `${keys} -> ${state}`);
      if (state === 'IsViewable') await until(async () => (await activeWindow()) === window, 'the window in front');
    }
    // Another modifier set is not the shortcut.
    await xdotool('key', 'alt+grave');
    await sleep(300);
    assert.equal(await mapState(window), 'IsUnMapped');
    assert.equal(await app.call('get_summon_shortcut'), 'Control+Backquote');
  } finally {
    const { code } = await app.stop();
    assert.equal(code, 0, app.stderr);
  }
});

test('a second copy runs beside the first: its shortcut is taken, so it says so and goes on', async () => {
  const first = await Desktop.start();
  const second = await Desktop.start();
  try {
    await until(() => second.stderr.includes('summon shortcut:'), 'the summon diagnostic');
    const line = second.stderr.split('\n').find((l) => l.startsWith('summon shortcut:'));
    assert.match(line, /BadAccess/);
    assert.ok(!first.stderr.includes('summon shortcut:'), first.stderr);
    // Both answer, and the shortcut still belongs to the first.
    assert.equal(await second.call('app_version'), await first.call('app_version'));
    assert.match(await second.fails('set_summon_shortcut', { spec: 'Control+Backquote' }), /summon\.taken/);
    assert.equal(second.proc.exitCode, null);
  } finally {
    for (const app of [second, first]) {
      const { code } = await app.stop();
      assert.equal(code, 0, app.stderr);
    }
  }
});

test('the tray: pause dims the icon and resumes it; quit ends both programs with status 0', async () => {
  const app = await Desktop.start();
  try {
    const window = await until(() => app.windowPid(), 'the window program');
    const labels = (await app.trayMenu()).map(([, label]) => label);
    assert.deepEqual(labels, ['Show Stashwell', 'Pause until I resume', 'Quit']);
    assert.match(await app.trayProperty('Title'), /Stashwell/);

    const opaque = pixmapAlphas(await app.trayProperty('IconPixmap'));
    assert.ok(opaque.some((a) => a === 255), 'an undimmed glyph has opaque pixels');
    await app.clickTray('Pause until I resume');
    await until(async () => Number(await app.call('get_pause')) > 0, 'the pause');
    const dimmed = await until(async () => {
      const alphas = pixmapAlphas(await app.trayProperty('IconPixmap'));
      return Math.max(...alphas) < 255 && alphas;
    }, 'the dimmed icon');
    assert.equal(dimmed.length, opaque.length);
    assert.equal(Math.max(...dimmed), Math.floor((255 * 2) / 5));
    // The pause item now offers to resume; choosing it lights the icon again.
    await until(async () => (await app.trayMenu())[1][1] === 'Resume now', 'the resume label');
    await app.clickTray('Resume now');
    await until(async () => Math.max(...pixmapAlphas(await app.trayProperty('IconPixmap'))) === 255, 'the icon back');
    assert.equal(Number(await app.call('get_pause')), 0);

    await app.clickTray('Quit');
    const { code, signal } = await app.exited;
    assert.equal(code, 0, app.stderr);
    assert.equal(signal, null);
    // The window program ended too.
    assert.throws(() => process.kill(window, 0));
    // The database was closed: no write-ahead log is left to replay.
    assert.ok(!existsSync(app.db + '-wal') || readFileSync(app.db + '-wal').length === 0);
  } finally {
    await app.stop();
  }
});

test('the tray host\'s show item and a left click bring the window up', async () => {
  const app = await Desktop.start();
  try {
    const window = await until(() => app.window(), 'the window');
    await app.call('hide_window');
    await until(async () => (await mapState(window)) === 'IsUnMapped', 'hidden');
    await app.clickTray((await app.trayMenu())[0][1]);
    await until(async () => (await mapState(window)) === 'IsViewable', 'shown by the menu');
    await app.call('hide_window');
    await until(async () => (await mapState(window)) === 'IsUnMapped', 'hidden again');
    await run('gdbus', ['call', '--session', '--dest', app.trayName, '--object-path', '/StatusNotifierItem',
      '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);
    await until(async () => (await mapState(window)) === 'IsViewable', 'shown by a left click');
    // No tray host runs here: the program said so once and went on.
    assert.equal(app.stderr.split('\n').filter((l) => l.startsWith('tray:')).length, 1, app.stderr);
  } finally {
    assert.equal((await app.stop()).code, 0, app.stderr);
  }
});

test('a window program that dies is replaced at the next summon; capture goes on meanwhile', async () => {
  const app = await Desktop.start();
  try {
    const first = await until(() => app.windowPid(), 'the window program');
    process.kill(first, 'SIGKILL');
    await until(() => app.windowPid() === 0, 'the window program gone and reaped');
    await xclip('UTF8_STRING', 'copied with no window');
    await until(async () => (await app.items()).some((i) => i.preview === 'copied with no window'), 'the copy stored');
    // Hidden to the core now: window questions answer no window.
    await xdotool('key', 'ctrl+grave');
    const second = await until(() => app.windowPid(), 'a new window program');
    assert.notEqual(second, first);
    const window = await until(() => app.window(), 'its window');
    await until(async () => (await mapState(window)) === 'IsViewable', 'shown');
    // It was started with its end of the channel and the data folder.
    const args = app.peerLog().filter((l) => l.startsWith('args ')).at(-1);
    assert.match(args, /--channel-fd 3 --data .*com\.quillmoorworks\.stashwell/);
  } finally {
    assert.equal((await app.stop()).code, 0, app.stderr);
  }
});

test('SIGTERM and SIGHUP end both programs in order with status 0', async () => {
  for (const signal of ['SIGTERM', 'SIGHUP']) {
    const app = await Desktop.start();
    const window = await until(() => app.windowPid(), 'the window program');
    app.proc.kill(signal);
    const { code } = await app.exited;
    assert.equal(code, 0, `${signal}: ${app.stderr}`);
    assert.throws(() => process.kill(window, 0), `${signal}: the window program ended`);
    assert.ok(app.received().some((m) => m.quit === true), 'the window was told to quit');
    await app.stop();
  }
});

test('without a display the program says so in one line and ends non-zero', async () => {
  const cases = [{ DISPLAY: '' }, { DISPLAY: ':987' }];
  for (const env of cases) {
    const result = await run(join(BUILD, 'stashwell'), [], { env: { ...process.env, ...env } }).then(
      () => ({ code: 0 }), (error) => error);
    assert.notEqual(result.code, 0, JSON.stringify(env));
    const lines = result.stderr.trim().split('\n');
    assert.equal(lines.length, 1, result.stderr);
    assert.match(lines[0], /display/i);
  }
});

test('a setup failure is also shown as a desktop notification, not only on standard error', async () => {
  const home = tempDir();
  // A file where the data folder should be: setup cannot create it.
  writeFileSync(join(home, 'data'), 'not a folder');
  const bin = mkdtempSync(join(home, 'bin-'));
  symlinkSync(join(BUILD, 'stashwell'), join(bin, 'stashwell'));  // no window program beside it
  const monitor = spawn('dbus-monitor', ['--session', "type='method_call',interface='org.freedesktop.Notifications'"]);
  let calls = '';
  monitor.stdout.on('data', (d) => { calls += d; });
  try {
    await until(() => /NameAcquired|member=/.test(calls), 'the bus monitor');
    const result = await run(join(bin, 'stashwell'), [], {
      env: { ...process.env, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
    }).then(() => ({ code: 0, stderr: '' }), (error) => error);
    assert.notEqual(result.code, 0);
    assert.match(result.stderr, /^Failed to setup app: .*data/m);
    await until(() => /member=Notify/.test(calls) && /Failed to setup app/.test(calls), 'the Notify call');
    assert.match(calls, /string "Stashwell could not start"/);
    assert.match(calls, /string "Failed to setup app: [^"]*data/);
  } finally {
    monitor.kill();
    rmSync(home, { recursive: true, force: true });
  }
});

test('start at sign-in writes and removes the autostart entry', async () => {
  const app = await Desktop.start();
  try {
    const entry = join(app.configHome, 'autostart', 'com.quillmoorworks.stashwell.desktop');
    assert.equal((await app.call('get_autostart')).state, 'off');
    assert.equal((await app.call('set_autostart', { on: true })).state, 'on');
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.match(text, /\nExec="[^"]*\/stashwell"\n/);
    assert.equal((await app.call('set_autostart', { on: false })).state, 'off');
    assert.ok(!existsSync(entry));
  } finally {
    assert.equal((await app.stop()).code, 0, app.stderr);
  }
});

test('the display going away ends the program in order with status 0', async () => {
  // A display of this test's own, so that the suite's display stays up.
  const display = `:${200 + (process.pid % 500)}`;
  const server = spawn('Xvfb', [display, '-screen', '0', '640x480x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  try {
    await until(async () => (await run('xdpyinfo', ['-display', display]).then(() => true, () => false)), 'the display');
    const app = await Desktop.start({ env: { DISPLAY: display } });
    await xclipOn(display, 'on the short-lived display');
    await until(async () => (await app.items()).length === 1, 'the copy stored');
    server.kill('SIGKILL');
    const { code, signal } = await app.exited;
    assert.equal(signal, null, app.stderr);
    assert.equal(code, 0, app.stderr);
    // The exit can be seen before the last of standard error has been read.
    await until(() => /X display connection lost/.test(app.stderr), 'the display-lost line', 3000);
    assert.ok(!existsSync(app.db + '-wal') || readFileSync(app.db + '-wal').length === 0, 'the database closed');
    await app.stop();
  } finally {
    server.kill('SIGKILL');
  }
});

test('in a Wayland session the program says once which copies it can see', async () => {
  const app = await Desktop.start({ env: { WAYLAND_DISPLAY: 'wayland-test' } });
  try {
    const lines = app.stderr.split('\n').filter((l) => /Wayland/.test(l));
    assert.equal(lines.length, 1, app.stderr);
    assert.match(lines[0], /X11 applications/);
  } finally {
    assert.equal((await app.stop()).code, 0, app.stderr);
  }
});

async function xclipOn(display, text) {
  await new Promise((resolve, reject) => {
    const proc = spawn('xclip', ['-display', display, '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'], {
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip failed with ${code}`))));
    proc.stdin.end(text);
  });
}
