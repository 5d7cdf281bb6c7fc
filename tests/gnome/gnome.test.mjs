// The desktop app on GNOME Shell (Wayland), through its extension, under the
// headless GNOME Shell that scripts/test-gnome.sh starts: copies made by a
// GTK client land (or are skipped, refused, dropped), copy back is read by
// a GTK client byte for byte, the summon shortcut pressed on the keyboard
// shows and hides the window, a paste reaches a GTK text field, the program
// keeps running without the extension and says so, and no other process
// may use the extension.
//
// The window program is sw-gtk-peer, a GTK window speaking the window
// channel; keys come from mutter's remote desktop input (sw-gtk-clip
// keyboard), the only keyboard the headless seat has.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { BUILD, Desktop, SCREENSHOTS, sleep, tempDir, until } from '../desktop/desktop.mjs';

const run = promisify(execFile);
const TOOLS = join(BUILD, 'tests/gnome');
const CLIP = join(TOOLS, 'sw-gtk-clip');
const PEER = join(TOOLS, 'sw-gtk-peer');
const UUID = process.env.STASHWELL_GNOME_EXTENSION;
const BUS = ['--dest', 'com.quillmoorworks.stashwell.Shell', '--object-path', '/com/quillmoorworks/stashwell/Shell'];
const IFACE = 'com.quillmoorworks.stashwell.Shell';
const KEY = { shift: 0xffe1, control: 0xffe3, grave: 0x60 };

const scratch = tempDir('stashwell-gnome-');
let keyboard;
let app;

// The remote desktop keyboard: one line of keysyms per press, "+" holds.
class Keyboard {
  static async start() {
    const k = new Keyboard();
    k.proc = spawn(CLIP, ['keyboard'], { stdio: ['pipe', 'pipe', 'inherit'] });
    k.out = '';
    k.proc.stdout.on('data', (d) => (k.out += d));
    await until(() => k.out.includes('ready'), 'the remote desktop keyboard');
    return k;
  }

  async press(...keysyms) {
    const done = (this.out.match(/done/g) ?? []).length;
    this.proc.stdin.write(keysyms.join('+') + '\n');
    await until(() => (this.out.match(/done/g) ?? []).length > done, 'the key press');
  }
}

before(async () => {
  keyboard = await Keyboard.start();
  // The seat gets its keyboard with the first key; only then may a window
  // have the focus, and a Wayland client use the clipboard only with it.
  await keyboard.press(KEY.shift);
  app = await startApp();
});

after(async () => {
  if (app) await app.stop();
  keyboard?.proc.kill();
});

async function startApp() {
  const started = await Desktop.start({ window: PEER });
  try {
    await until(() => started.stderr.includes('connected to GNOME Shell') || started.stderr.includes('not enabled'),
      'the app to find the extension, or say it is missing');
    // A client that maps a window takes the focus; a copy made before the
    // window program's window came up would lose it to that window.
    await until(() => windowStates(started).some((s) => s.active), 'the window to take the focus', 30000);
  } catch (error) {
    await started.stop();
    throw new Error(`${error.message}; its stderr: ${started.stderr}`);
  }
  return started;
}

// Runs sw-gtk-clip in a copy mode until it owns the clipboard.
async function copy(mode, args, env = {}) {
  const owner = spawn(CLIP, [mode, ...args], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  await new Promise((resolve, reject) => {
    owner.stdout.once('data', resolve);
    owner.once('exit', (code) => reject(new Error(`sw-gtk-clip ${mode} ended with ${code}`)));
  });
  return owner;
}

// What a GTK client reads from the clipboard as `mime` (a Buffer).
async function readAs(mime) {
  const { stdout } = await run(CLIP, ['read', mime], { encoding: 'buffer', timeout: 15000, maxBuffer: 64 << 20 });
  return stdout;
}

async function newItem(target, count) {
  return until(async () => {
    const items = await target.items();
    return items.length > count && items[items.length - 1];
  }, 'a new item');
}

function png(name, w, h) {
  const file = join(scratch, name);
  execFileSync('convert', ['-size', `${w}x${h}`, 'xc:gray', '+noise', 'Random', '-depth', '8', file]);
  return file;
}

// A picture file's pixels as raw RGBA bytes.
function pixels(file) {
  return execFileSync('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 });
}

// Turns the extension on or off as gnome-extensions does, through the shell,
// and waits until the shell says it is (asking again now and then: the
// shell acts on the setting it changes, which can take its time).
async function setExtension(on) {
  const shell = ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path', '/org/gnome/Shell', '--method'];
  let asked = 0;
  await until(async () => {
    if (Date.now() - asked > 2000) {
      asked = Date.now();
      await run('gdbus', [...shell, `org.gnome.Shell.Extensions.${on ? 'Enable' : 'Disable'}Extension`, UUID]);
    }
    const { stdout } = await run('gdbus', [...shell, 'org.gnome.Shell.Extensions.GetExtensionInfo', UUID]);
    return stdout.includes(on ? "'state': <1.0>" : "'state': <2.0>");
  }, `the extension to be ${on ? 'enabled' : 'disabled'}`);
}

async function extensionCall(method, ...args) {
  try {
    const { stdout } = await run('gdbus', ['call', '--session', ...BUS, '--method', `${IFACE}.${method}`, ...args]);
    return { ok: stdout };
  } catch (error) {
    return { err: error.stderr || error.message };
  }
}

// The window_state reports the window program sent, parsed.
function windowStates(target) {
  return target.peerLog().filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)).window_state);
}

test('copies from a GTK client land: text, a picture, a file list', async () => {
  const picture = png('copied.png', 40, 30);
  const cases = [
    { mode: 'copy-text', args: ['Grüße from GTK ✓'], category: 'text', preview: 'Grüße from GTK ✓' },
    { mode: 'copy-text', args: ['https://example.org/a?b=c'], category: 'link' },
    { mode: 'copy-files', args: ['/tmp/one two.txt', '/etc/hostname'], category: 'file' },
    { mode: 'copy-png', args: [picture], category: 'image' },
  ];
  for (const c of cases) {
    const before = (await app.items()).length;
    const owner = await copy(c.mode, c.args);
    const item = await newItem(app, before);
    owner.kill();
    assert.equal(item.category, c.category, c.mode);
    if (c.preview) assert.equal(item.preview, c.preview);
    if (c.category === 'file') {
      assert.deepEqual(JSON.parse((await app.itemData(item.id)).toString('utf8')), c.args);
    }
    if (c.category === 'image') {
      // Stored as a 32-bit bitmap with a 40-byte header.
      const bitmap = await app.itemData(item.id);
      assert.deepEqual([bitmap.readUInt32LE(0), bitmap.readInt32LE(4), bitmap.readInt32LE(8)], [40, 40, 30]);
    }
  }
  assert.deepEqual(app.events('new-item').map((e) => e.payload).slice(-4), ['text', 'link', 'file', 'image']);
});

test('a private copy is counted and not stored, a card number is refused, a never-capture app is dropped', async () => {
  const before = (await app.items()).length;
  // The password managers' mark, holding "secret".
  let owner = await copy('copy-text', ['hunter2 from a vault', 'secret']);
  await until(async () => (await app.call('privacy_skips')) > 0, 'the privacy skip');
  owner.kill();
  assert.ok(JSON.stringify(await app.call('privacy_skip_sources')).includes('sw-gtk-clip'));

  owner = await copy('copy-text', ['4111 1111 1111 1111']);
  const refused = await until(async () => {
    const answer = await app.call('guard_refused');
    return answer.length > 0 && answer;
  }, 'the refusal');
  owner.kill();
  assert.deepEqual(refused, [['sw-gtk-clip', 'card', 1]]);

  // The never-capture list names apps by their id on GNOME.
  await app.call('set_never_capture', { appName: 'org.example.Vault', never: true });
  owner = await copy('copy-text', ['from the listed app'], { SW_APP_ID: 'org.example.Vault' });
  await sleep(500);
  owner.kill();
  owner = await copy('copy-text', ['after the listed app']);
  const item = await newItem(app, before);
  owner.kill();
  assert.equal(item.preview, 'after the listed app');
  const previews = (await app.items()).map((i) => i.preview).join('\n');
  assert.doesNotMatch(previews, /hunter2|4111|from the listed app/);
});

test('copy back is read by a GTK client byte for byte, and stores nothing new', async () => {
  const text = 'line one\r\nline two\ttabbed — ünïcödé 🙂\n';
  const picture = png('given-back.png', 32, 24);
  const stored = {};
  for (const [key, mode, args] of [['text', 'copy-text', [text]], ['files', 'copy-files', ['/tmp/a b.txt', '/etc/hostname']],
    ['image', 'copy-png', [picture]]]) {
    const before = (await app.items()).length;
    const owner = await copy(mode, args);
    stored[key] = await newItem(app, before);
    owner.kill();
  }
  const count = (await app.items()).length;

  assert.equal(await app.call('copy_item', { id: stored.text.id }), null);
  assert.deepEqual(await readAs('text/plain;charset=utf-8'), Buffer.from(text, 'utf8'));

  assert.equal(await app.call('copy_item', { id: stored.files.id }), null);
  assert.equal((await readAs('text/uri-list')).toString(), 'file:///tmp/a%20b.txt\r\nfile:///etc/hostname\r\n');

  assert.equal(await app.call('copy_item', { id: stored.image.id }), null);
  const givenBack = join(scratch, 'read-back.png');
  writeFileSync(givenBack, await readAs('image/png'));
  assert.deepEqual(pixels(givenBack), pixels(picture));

  // Our own copies come back through the extension and are recognised.
  await sleep(500);
  assert.equal((await app.items()).length, count);
});

test('the summon shortcut, pressed on the keyboard, hides the window in front and shows it again', async () => {
  await until(() => windowStates(app).at(-1)?.active, 'the window to have the focus');
  const sent = () => app.received().filter((m) => m.window).map((m) => m.window);
  const before = sent().length;
  await keyboard.press(KEY.control, KEY.grave);
  await until(() => sent().slice(before).includes('hide'), 'the window to be hidden');
  await until(() => windowStates(app).at(-1)?.visible === false, 'the window to report itself hidden');
  await keyboard.press(KEY.control, KEY.grave);
  await until(() => sent().slice(before).includes('show'), 'the window to be shown');
  await until(() => windowStates(app).at(-1)?.active, 'the shown window to take the focus');
});

test('a paste types Ctrl+V into the GTK text field that was in front, which reads the item', async () => {
  const before = (await app.items()).length;
  let owner = await copy('copy-text', ['pasted on GNOME']);
  const item = await newItem(app, before);
  owner.kill();
  const log = join(scratch, 'field.log');
  writeFileSync(log, '');
  const field = spawn(CLIP, ['field', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve) => field.stdout.once('data', resolve));
    assert.equal(await app.call('paste_item', { id: item.id }), null);
    await until(() => readFileSync(log, 'utf8').includes('field pasted on GNOME'), 'the paste in the field')
      .catch((error) => assert.fail(`${error.message}; field: ${readFileSync(log, 'utf8')}; app: ${app.stderr}`));
    assert.ok(app.received().some((m) => m.window === 'minimize'));
  } finally {
    field.kill();
    owner = null;
  }
});

test('no other process may use the extension', async () => {
  const owner = await copy('copy-text', ['not for strangers']);
  try {
    // Another program asking to be the client, or calling as if it were.
    const calls = [
      ['Connect'],
      ['ReadSelection', 'text/plain;charset=utf-8'],
      ['SetSelection', 'text/plain;charset=utf-8', '[byte 0x78]'],
      ['GrabShortcut', '<Control>v'],
      ['SendKeys', '[(0x76, true)]'],
      ['FocusedProcess'],
    ];
    for (const [method, ...args] of calls) {
      const answer = await extensionCall(method, ...args);
      assert.match(answer.err ?? '', /AccessDenied/, `${method}: ${JSON.stringify(answer)}`);
    }
    assert.equal((await readAs('text/plain;charset=utf-8')).toString(), 'not for strangers');
    // The app is still the client.
    const before = (await app.items()).length;
    const next = await copy('copy-text', ['still captured']);
    assert.equal((await newItem(app, before)).preview, 'still captured');
    next.kill();
  } finally {
    owner.kill();
  }
});

test('without the extension the program keeps running and says so once in the window; it carries on once enabled', async () => {
  await app.stop();
  app = null;
  await setExtension(false);
  const lonely = await startApp();
  try {
    assert.match(lonely.stderr, /extension is not enabled.*gnome-extensions enable com\.quillmoorworks\.stashwell@/);
    const notices = await until(() => lonely.events('desktop-notice').length && lonely.events('desktop-notice'),
      'the notice in the window');
    assert.equal(notices.length, 1);
    assert.match(notices[0].payload, /error\.gnome\.extension/);
    assert.match(notices[0].payload, /gnome-extensions enable com\.quillmoorworks\.stashwell@quillmoorworks\.com/);
    assert.ok((await lonely.call('app_version')) !== undefined);

    await setExtension(true);
    await until(() => lonely.stderr.includes('connected to GNOME Shell'), 'the app to connect', 30000)
      .catch((error) => assert.fail(`${error.message}; its stderr: ${lonely.stderr}`));
    const before = (await lonely.items()).length;
    const owner = await copy('copy-text', ['after enabling']);
    assert.equal((await newItem(lonely, before)).preview, 'after enabling');
    owner.kill();
    assert.equal(lonely.events('desktop-notice').length, 1);
  } finally {
    const { code } = await lonely.stop();
    assert.equal(code, 0, lonely.stderr);
  }
});

// What GNOME Shell shows, from the tests' window probe extension.
async function shellWindows() {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.stashwell.test.WindowProbe',
    '--object-path', '/org/stashwell/test/WindowProbe', '--method', 'org.stashwell.test.WindowProbe.Windows']);
  return JSON.parse(/^\('(.*)',\)$/s.exec(stdout.trim())[1].replace(/\\'/g, "'"));
}

// The focused window's picture: how many colours it holds (an empty window
// is one or two flat colours, the drawn document many more).
async function focusedColours(file) {
  await run('gdbus', ['call', '--session', '--dest', 'org.stashwell.test.WindowProbe',
    '--object-path', '/org/stashwell/test/WindowProbe', '--method', 'org.stashwell.test.WindowProbe.ScreenshotFocused', file]);
  const { stdout } = await run('convert', [file, '-format', '%k', 'info:']);
  return Number(stdout.trim());
}

// Under ThreadSanitizer the window program is GTK and WebKit threads that it
// cannot follow (fontconfig, GObject's type locks): the background program's
// tests above are what that run is for.
const WINDOW_UNDER_TSAN = process.env.STASHWELL_SANITIZER === 'thread';

test('the real window draws under GNOME Shell, and the shortcut on the keyboard hides it and brings it back in front', {
  skip: WINDOW_UNDER_TSAN && 'the window program is not checked under ThreadSanitizer',
}, async () => {
  if (app) await app.stop();
  app = null;
  const real = await Desktop.start({ window: 'real', waitReady: false });
  let front;
  try {
    const ours = async () => (await shellWindows()).find((w) => w.pid === real.windowPid() && w.pid !== 0);
    await until(async () => (await ours())?.showing, 'the window on screen at start', 60000)
      .catch((error) => assert.fail(`${error.message}; its stderr: ${real.stderr}`));
    await until(async () => (await ours())?.focused, 'the window in front');
    mkdirSync(SCREENSHOTS, { recursive: true });
    const picture = join(SCREENSHOTS, 'gnome-real-window.png');
    await until(async () => (await focusedColours(picture)) > 24, 'the document drawn in the window', 60000);

    await keyboard.press(KEY.control, KEY.grave);
    await until(async () => !(await ours())?.showing, 'the window put away');
    // Another app's window in front has the focus; the summon still brings
    // ours in front of it, focused, not just a "ready" notice.
    const log = join(scratch, 'front.log');
    writeFileSync(log, '');
    front = spawn(CLIP, ['field', log], { stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => front.stdout.once('data', resolve));
    await until(async () => (await shellWindows()).some((w) => w.pid === front.pid && w.focused), 'the other window in front');
    await keyboard.press(KEY.control, KEY.grave);
    await until(async () => (await ours())?.showing && (await ours()).focused, 'the window back in front');
  } finally {
    front?.kill();
    const { code } = await real.stop();
    assert.equal(code, 0, real.stderr);
  }
});
