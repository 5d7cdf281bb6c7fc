// The installed Debian package, run as a user would run it (see
// scripts/test-package.sh, which installs the package before and purges it
// after): /usr/bin/stashwell started by name, as the menu entry starts it.
//
// STASHWELL_PACKAGE_HOME is the user's home for the first test; the shelf it
// leaves there is what the purge must not touch.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { Desktop, SCREENSHOTS, mapState, until, xclip, xdotool } from '../desktop/desktop.mjs';

const run = promisify(execFile);
const PROGRAM = '/usr/bin/stashwell';
const WINDOW_PROGRAM = '/usr/libexec/stashwell/stashwell-window';
const HOME = process.env.STASHWELL_PACKAGE_HOME;
mkdirSync(SCREENSHOTS, { recursive: true });

const childOf = async (pid) => Number((await run('pgrep', ['-P', String(pid)]).catch(() => ({ stdout: '' }))).stdout.trim().split('\n')[0]) || 0;

async function shownWindow(pid) {
  const ids = (await xdotool('search', '--pid', String(pid), '--name', '^Stashwell$').catch(() => ''))
    .split('\n').map(Number).filter(Boolean);
  for (const id of ids) if ((await mapState(id).catch(() => '')) === 'IsViewable') return id;
  return 0;
}

test('the installed program opens its window from /usr/libexec and keeps a copy on the shelf', async () => {
  assert.ok(HOME, 'STASHWELL_PACKAGE_HOME names the home folder to use');
  const env = { ...process.env, HOME, PATH: '/usr/bin:/bin' };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  let stderr = '';
  const app = spawn('stashwell', [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  app.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => app.on('exit', (code, signal) => resolve({ code, signal })));
  try {
    // The window is shown at start; its program is the installed one.
    const windowPid = await until(() => childOf(app.pid), 'the window program', 30000);
    assert.equal(readlinkSync(`/proc/${windowPid}/exe`), WINDOW_PROGRAM);
    const window = await until(() => shownWindow(windowPid), 'the window on screen', 60000);

    const words = `copied while installed ${process.pid}`;
    await xclip('UTF8_STRING', words);
    const db = join(HOME, '.local/share/com.quillmoorworks.stashwell/stashwell.db');
    await until(async () => {
      if (!existsSync(db)) return false;
      const sql = `SELECT count(*) FROM items WHERE category = 'text' AND CAST(data AS TEXT) = '${words}'`;
      const { stdout } = await run('sqlite3', ['-readonly', db, sql]);
      return stdout.trim() === '1';
    }, 'the copy on the shelf');
    // The document has drawn: the window is no longer one flat colour (the
    // bare window is black, then the page's background alone). The
    // screenshot, with the copy in the list, is for a person to look at.
    const shot = join(SCREENSHOTS, 'package-installed-window.png');
    await until(async () => {
      await run('import', ['-window', String(window), shot]);
      const { stdout } = await run('convert', [shot, '-format', '%[fx:standard_deviation]', 'info:']);
      return Number(stdout) > 0.05;
    }, 'the window drawn', 60000);
  } finally {
    if (app.exitCode === null && app.signalCode === null) app.kill('SIGTERM');
  }
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
});

test('the sign-in entry the installed program writes starts the installed program', async () => {
  // The installed program under another name, with the test's channel peer
  // as its window, so the test can flip the switch the Settings panel flips.
  const app = await Desktop.start({ program: PROGRAM });
  try {
    assert.equal((await app.call('set_autostart', { on: true })).state, 'on');
    const entry = join(app.configHome, 'autostart', 'com.quillmoorworks.stashwell.desktop');
    const text = readFileSync(entry, 'utf8');
    assert.match(text, /^Exec="\/usr\/bin\/stashwell"$/m);
    await run('desktop-file-validate', [entry]);
  } finally {
    await app.stop();
  }
});
