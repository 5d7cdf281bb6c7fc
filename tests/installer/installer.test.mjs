// The Windows setup file under Wine, in a prefix of its own made fresh for
// this run: install, the installed program at work, an upgrade over a running
// copy, and both kinds of uninstall. The steps build on each other, so they
// run in order. Run by scripts/test-windows.sh with
//   STASHWELL_SETUP   the setup file
//   STASHWELL_OTHER_APP  other_app.exe (copies like another program)
//   STASHWELL_VERSION the version the setup file carries
//   WINEPREFIX        an empty folder for the new prefix
//   DISPLAY           an X display for the program's windows
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const setup = process.env.STASHWELL_SETUP;
const otherApp = process.env.STASHWELL_OTHER_APP;
const version = process.env.STASHWELL_VERSION;
const prefix = process.env.WINEPREFIX;
for (const [name, value] of Object.entries({ STASHWELL_SETUP: setup, STASHWELL_OTHER_APP: otherApp, STASHWELL_VERSION: version, WINEPREFIX: prefix }))
  assert.ok(value, `${name} must be set`);

const wine = fs.existsSync('/usr/lib/wine/wine64') ? '/usr/lib/wine/wine64' : 'wine64';
const wineserver = fs.existsSync('/usr/lib/wine/wineserver') ? '/usr/lib/wine/wineserver' : 'wineserver';
const env = { ...process.env, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' };

const user = path.join(prefix, 'drive_c/users', os.userInfo().username);
const installDir = path.join(user, 'AppData/Local/Programs/Stashwell');
const installDirWin = `C:\\users\\${os.userInfo().username}\\AppData\\Local\\Programs\\Stashwell`;
const exeWin = `${installDirWin}\\stashwell.exe`;
const shortcut = path.join(user, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Stashwell.lnk');
const dataDir = path.join(user, 'AppData/Roaming/com.quillmoorworks.stashwell');
const shelf = path.join(dataDir, 'stashwell.db');
const uninstallKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Stashwell';
const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const approvedKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run';

function run(args, { timeout = 120_000 } = {}) {
  const result = spawnSync(wine, args, { env, timeout, encoding: 'utf8' });
  if (result.error) throw result.error;
  return result;
}

// Waits until every process of the prefix has ended (setup, uninstall.exe
// and the copy of itself it starts, a program they closed).
function settle() {
  const result = spawnSync(wineserver, ['-w'], { env, timeout: 60_000 });
  assert.equal(result.status, 0, 'the prefix still has processes running after 60 s');
}

// The values of a registry key as a map, or null when it does not exist.
function regValues(key) {
  const result = run(['reg', 'query', key]);
  if (result.status !== 0) return null;
  const values = new Map();
  for (const line of result.stdout.split(/\r?\n/)) {
    const m = /^\s{4}(\S+)\s{4}(REG_\w+)\s{4}(.*)$/.exec(line);
    if (m) values.set(m[1], { type: m[2], data: m[3] });
  }
  return values;
}

function shelfTexts() {
  const result = spawnSync('sqlite3', ['-readonly', shelf, "SELECT CAST(data AS TEXT) FROM items WHERE category = 'text'"],
    { encoding: 'utf8' });
  return result.status === 0 ? result.stdout.split('\n').filter(Boolean) : [];
}

async function waitFor(what, check, ms = 45_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

// Starts the installed program, waits until it has its shelf open, and
// gives back a promise of its exit status.
async function startProgram() {
  const child = spawn(wine, [exeWin], { env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  await waitFor('the program to open its shelf', () => fs.existsSync(`${shelf}-wal`));
  await new Promise((r) => setTimeout(r, 1000));
  return { child, exited };
}

// Copies the text as another program would until the running program has
// recorded it: a copy made before its watcher is up is not seen.
async function copyUntilRecorded(text) {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const result = spawnSync(wine, ['Z:' + otherApp.replaceAll('/', '\\'), '--text', text, '--stay', '1500'],
      { env, timeout: 30_000, encoding: 'utf8' });
    if (result.error?.code === 'ETIMEDOUT') {
      // Seen under Wine on a loaded machine while the program was still
      // starting: the copying program never returns. Not what this test is
      // about; end it and copy again.
      console.log('# other_app did not return in 30 s; copying again');
      run(['taskkill', '/F', '/IM', 'other_app.exe'], { timeout: 30_000 });
      continue;
    }
    assert.equal(result.status, 0, `other_app failed: ${result.stderr}`);
    for (let i = 0; i < 8; i++) {
      if (shelfTexts().includes(text)) return;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  assert.fail(`"${text}" never reached the shelf`);
}

after(() => {
  spawnSync(wineserver, ['-k'], { env, timeout: 30_000 });
});

test('setup file and prefix', () => {
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.mkdirSync(prefix, { recursive: true });
  const boot = run(['wineboot', '-i'], { timeout: 300_000 });
  assert.equal(boot.status, 0, 'wineboot failed');
  settle();
  assert.ok(fs.statSync(setup).size > 0);
});

test('silent install puts the program, its shortcut and its Uninstall entry in place', () => {
  const result = run([setup, '/S']);
  assert.equal(result.status, 0);
  settle();
  for (const file of ['stashwell.exe', 'WebView2Loader.dll', 'uninstall.exe'])
    assert.ok(fs.existsSync(path.join(installDir, file)), `${file} is missing`);
  assert.ok(fs.readdirSync(path.join(installDir, 'licences')).length > 0, 'no licence notices');
  assert.ok(fs.existsSync(shortcut), 'no Start-menu shortcut');

  const values = regValues(uninstallKey);
  assert.ok(values, 'no Uninstall entry');
  const want = {
    DisplayName: 'Stashwell',
    DisplayVersion: version,
    Publisher: 'Quillmoor Works',
    DisplayIcon: `${exeWin},0`,
    InstallLocation: installDirWin,
    UninstallString: `"${installDirWin}\\uninstall.exe"`,
    QuietUninstallString: `"${installDirWin}\\uninstall.exe" /S`,
    NoModify: '0x1',
    NoRepair: '0x1',
  };
  for (const [name, data] of Object.entries(want)) assert.equal(values.get(name)?.data, data, name);
  assert.equal(values.get('EstimatedSize')?.type, 'REG_DWORD');
  assert.ok(Number(values.get('EstimatedSize').data) > 0, 'EstimatedSize is zero');
  // A silent install starts nothing.
  assert.equal(fs.existsSync(shelf), false, 'the program was started by a silent install');
});

let running;
test('the installed program records what another program copies', async () => {
  running = await startProgram();
  await copyUntilRecorded('copied after install');
});

test('setup over a running copy closes it, replaces the files and keeps shelf and sign-in entry', async () => {
  // The sign-in entry as the program writes it, approved.
  assert.equal(run(['reg', 'add', runKey, '/v', 'Stashwell', '/d', `"${exeWin}"`, '/f']).status, 0);
  const old = new Date('2020-01-01T00:00:00Z');
  fs.utimesSync(path.join(installDir, 'stashwell.exe'), old, old);

  const result = run([setup, '/S']);
  assert.equal(result.status, 0);
  assert.equal(await running.exited, 0, 'the running copy did not quit in order');
  settle();

  assert.ok(fs.statSync(path.join(installDir, 'stashwell.exe')).mtime > old, 'stashwell.exe was not replaced');
  assert.ok(shelfTexts().includes('copied after install'), 'the shelf lost its item');
  assert.equal(regValues(runKey)?.get('Stashwell')?.data, `"${exeWin}"`, 'the sign-in entry changed');
});

test('silent uninstall closes the program, removes everything of it and keeps the shelf', async () => {
  running = await startProgram();
  await copyUntilRecorded('copied before uninstall');
  assert.equal(run(['reg', 'add', approvedKey, '/v', 'Stashwell', '/t', 'REG_BINARY', '/d', '020000000000000000000000', '/f']).status, 0);

  const quiet = regValues(uninstallKey).get('QuietUninstallString').data;
  const [, uninstaller, switches] = /^"([^"]+)"\s*(.*)$/.exec(quiet);
  assert.equal(run([uninstaller, ...switches.split(/\s+/)]).status, 0);
  assert.equal(await running.exited, 0, 'the running copy did not quit in order');
  settle();

  assert.equal(fs.existsSync(installDir), false, 'the program folder is still there');
  assert.equal(fs.existsSync(shortcut), false, 'the shortcut is still there');
  assert.equal(regValues(uninstallKey), null, 'the Uninstall entry is still there');
  assert.equal(regValues(runKey)?.get('Stashwell'), undefined, 'the sign-in entry is still there');
  assert.equal(regValues(approvedKey)?.get('Stashwell'), undefined, 'the sign-in approval is still there');
  assert.ok(shelfTexts().includes('copied after install'), 'the shelf was not kept');
});

test('uninstall with /DELETEHISTORY also removes the data folder', () => {
  assert.equal(run([setup, '/S']).status, 0);
  settle();
  assert.ok(fs.existsSync(shelf), 'the kept shelf went away on reinstall');
  assert.equal(run([`${installDirWin}\\uninstall.exe`, '/S', '/DELETEHISTORY']).status, 0);
  settle();
  assert.equal(fs.existsSync(installDir), false);
  assert.equal(fs.existsSync(dataDir), false, 'the data folder is still there');
});
