// The background program as a native Wayland client of headless sway
// (wlroots): capture through data-control, the private mark, the guard, a
// stuck source, copy back read by wl-paste, the owner by the active window,
// paste typed into a GTK field, and the summon by `stashwell --toggle` and a
// sway key binding.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD, Desktop, sleep, tempDir, until } from '../desktop/desktop.mjs';
import { WL_TOOLS, startSway } from './wayland.mjs';

let sway;
let app;
const scratch = tempDir('stashwell-sway-test-');

before(async () => {
  sway = await startSway(`bindsym Mod4+grave exec ${join(BUILD, 'stashwell')} --toggle`);
  app = await Desktop.start({ env: sway.env });
});
after(async () => {
  const { code } = await app.stop();
  await sway.stop();
  assert.equal(code, 0, app.stderr);
});

// wl-copy serves in the background after it returns: it must not hold our pipes.
function wlCopy(input, type) {
  return new Promise((resolve, reject) => {
    const proc = spawn('wl-copy', type ? ['--type', type] : [], {
      stdio: ['pipe', 'ignore', 'ignore'],
      env: { ...process.env, ...sway.env },
    });
    proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`wl-copy failed with ${code}`))));
    proc.stdin.end(input);
  });
}

async function wlPaste(type) {
  const { stdout } = await sway.client('wl-paste', ['--no-newline', '--type', type], { encoding: 'buffer' });
  return stdout;
}

async function newItem(count, what = 'a new item') {
  return until(async () => {
    const items = await app.items();
    return items.length > count && items[items.length - 1];
  }, what);
}

function owner(...args) {
  const proc = sway.spawnClient(join(WL_TOOLS, 'sw-wl-owner'), args, { ready: /owned/ });
  return proc.ready.then(() => proc);
}

test('the program says it is a Wayland client and what the compositor lacks, in one line', () => {
  const lines = app.stderr.split('\n').filter((l) => /Wayland/.test(l));
  assert.equal(lines.length, 1, app.stderr);
  assert.match(lines[0], /zwlr-data-control-unstable-v1/);
  assert.match(lines[0], /stashwell --toggle/);  // sway has no shortcut service
});

test('wl-copy text, a link, a PNG and a URI list each land in their category', async () => {
  const png = join(scratch, 'small.png');
  execFileSync('convert', ['-size', '40x30', 'xc:gray', '+noise', 'Random', png]);
  const cases = [
    { input: 'Grüße from wl-copy ✓', category: 'text', preview: 'Grüße from wl-copy ✓' },
    { input: 'https://example.org/wayland?x=1', category: 'link', preview: 'https://example.org/wayland?x=1' },
    { input: readFileSync(png), type: 'image/png', category: 'image' },
    { input: 'file:///tmp/one%20two.txt\r\nfile:///etc/hostname\r\n', type: 'text/uri-list', category: 'file' },
  ];
  for (const c of cases) {
    const before = (await app.items()).length;
    await wlCopy(c.input, c.type);
    const item = await newItem(before, `the ${c.category} copy`);
    assert.equal(item.category, c.category);
    if (c.preview) assert.equal(item.preview, c.preview);
    if (c.category === 'image') {
      const bitmap = await app.itemData(item.id);
      assert.deepEqual([bitmap.readUInt32LE(0), bitmap.readUInt32LE(4), bitmap.readInt32LE(8)], [40, 40, 30]);
    }
    if (c.category === 'file')
      assert.deepEqual(JSON.parse((await app.itemData(item.id)).toString('utf8')), ['/tmp/one two.txt', '/etc/hostname']);
  }
});

test('a private-marked copy is skipped and counted, a card number refused, and a stuck source blocks nothing', async () => {
  const before = (await app.items()).length;
  const skips = await app.call('privacy_skips');
  const secret = await owner('hunter2 from a password manager', 'secret');
  await until(async () => (await app.call('privacy_skips')) > skips, 'the privacy skip');
  secret.kill();

  const card = await owner('4111 1111 1111 1111');
  await until(async () => (await app.call('guard_refused')).length > 0, 'the refusal');
  card.kill();

  // A source that never sends: each read waits a bounded time.
  const stuck = await owner('--stuck', 'never sent');
  await wlCopy('after the stuck source');
  const item = await newItem(before, 'the copy after the stuck source');
  assert.equal(item.preview, 'after the stuck source');
  stuck.kill();
  const previews = (await app.items()).map((i) => i.preview).join('\n');
  assert.ok(!/hunter2|4111|never sent/.test(previews), previews);
});

test('copy back is read by wl-paste byte for byte in every type offered, and adds no item', async () => {
  const store = async (input, type) => {
    const before = (await app.items()).length;
    await wlCopy(input, type);
    return newItem(before);
  };
  const text = await store('zurück ✓ to Wayland');
  const files = await store('file:///tmp/a%20b.txt\r\n', 'text/uri-list');
  const png = join(scratch, 'pic.png');
  execFileSync('convert', ['-size', '300x200', 'gradient:red-blue', '-depth', '8', png]);
  const image = await store(readFileSync(png), 'image/png');
  await wlCopy('something else');
  await until(async () => (await app.items()).at(-1).preview === 'something else', 'the last copy');
  const count = (await app.items()).length;

  // copy_item answers once the offer is made; the compositor hands it on to
  // other clients a moment later: wait for it, then compare.
  const expect = async (types) => {
    const check = async () => {
      const listed = (await sway.client('wl-paste', ['--list-types'])).stdout.split('\n').filter(Boolean);
      assert.deepEqual(listed.sort(), Object.keys(types).sort());
      for (const [type, bytes] of Object.entries(types)) if (bytes) assert.deepEqual(await wlPaste(type), bytes, type);
    };
    await until(async () => { await check(); return true; }, 'the offer in the clipboard');
  };
  assert.equal(await app.call('copy_item', { id: text.id }), null);
  const utf8 = Buffer.from('zurück ✓ to Wayland');
  await expect({
    'text/plain;charset=utf-8': utf8, UTF8_STRING: utf8, 'text/plain': utf8,
    STRING: Buffer.from('zurück ? to Wayland', 'latin1'),
  });
  assert.equal(await app.call('copy_item', { id: files.id }), null);
  await expect({
    'text/uri-list': Buffer.from('file:///tmp/a%20b.txt\r\n'),
    'x-special/gnome-copied-files': Buffer.from('copy\nfile:///tmp/a%20b.txt'),
  });
  assert.equal(await app.call('copy_item', { id: image.id }), null);
  await expect({ 'image/png': null, 'image/bmp': null });
  const served = join(scratch, 'served.png');
  require_same_picture(png, served, await wlPaste('image/png'));
  await sleep(300);  // any capture of our own write would have landed by now
  assert.equal((await app.items()).length, count);
});

function require_same_picture(original, served, bytes) {
  execFileSync('sh', ['-c', `cat > '${served}'`], { input: bytes });
  const diff = execFileSync('sh', ['-c', `compare -metric AE '${original}' '${served}' null: 2>&1 || true`], { encoding: 'utf8' });
  assert.equal(diff.trim(), '0');
}

test('the owner of a copy is the app whose window is active: named in the guard, skipped when never captured', async () => {
  const field = sway.spawnClient(join(WL_TOOLS, 'sw-gtk-field'), ['sw-secret-app'], { ready: /active/ });
  await field.ready;
  await wlCopy('4111 1111 1111 1111');
  await until(async () => JSON.stringify(await app.call('guard_refused')).includes('["sw-secret-app","card",1]'),
    'the refusal named after the active app');
  await app.call('set_never_capture', { appName: 'sw-secret-app', never: true });
  const before = (await app.items()).length;
  await wlCopy('typed in the secret app');
  field.stdin.end();
  await field.exited;
  // Cycles run in order: once the next copy is stored, the one before had its turn.
  await wlCopy('with nothing active');
  const item = await newItem(before);
  assert.equal(item.preview, 'with nothing active');
  assert.ok(!(await app.items()).some((i) => i.preview.includes('secret app')));
});

test('a paste types Ctrl+V into the GTK field that was in front', async () => {
  const field = sway.spawnClient(join(WL_TOOLS, 'sw-gtk-field'), ['sw-paste-field'], { ready: /active/ });
  await field.ready;
  const before = (await app.items()).length;
  await wlCopy('pasted through the virtual keyboard');
  const item = await newItem(before);
  await wlCopy('the clipboard moved on');
  await newItem(before + 1);
  assert.equal(await app.call('paste_item', { id: item.id }), null);
  await until(() => field.output.includes('text:pasted through the virtual keyboard'), 'the pasted text', 10000);
  field.stdin.end();
  await field.exited;
});

test('without data-control the program says so in one line and keeps running', async () => {
  const blind = await Desktop.start({
    env: { ...sway.env, STASHWELL_WAYLAND_HIDE: 'ext_data_control_manager_v1,zwlr_data_control_manager_v1' },
  });
  try {
    const lines = blind.stderr.split('\n').filter((l) => /Wayland/.test(l));
    assert.equal(lines.length, 1, blind.stderr);
    assert.match(lines[0], /gives clipboard managers no access; copies are not recorded/);
    await wlCopy('nobody records this');
    await sleep(500);
    assert.equal((await blind.items()).length, 0);
    assert.equal(typeof (await blind.call('app_version')), 'string');
  } finally {
    assert.equal((await blind.stop()).code, 0, blind.stderr);
  }
});

test('stashwell --toggle and a sway key binding show and hide the real window', async () => {
  // The toggle goes to the one copy on the session bus: this one alone.
  assert.equal((await app.stop()).code, 0, app.stderr);
  const real = await Desktop.start({ window: 'real', env: sway.env, waitReady: false });
  try {
    const shown = async () => (await sway.windows()).find((w) => w.app_id === 'stashwell' && w.visible);
    await until(shown, 'the window at start', 30000);
    await until(async () => (await shown())?.focused, 'the window focused');
    const toggle = () => sway.client(join(BUILD, 'stashwell'), ['--toggle']);
    await toggle();
    await until(async () => !(await shown()), 'the window hidden');
    await toggle();
    await until(async () => (await shown())?.focused, 'the window shown and focused again');
    // The binding runs `stashwell --toggle` as sway's own user.
    await sway.client(join(WL_TOOLS, 'sw-wl-keys'), ['Super_L+grave']);
    await until(async () => !(await shown()), 'the window hidden by the key binding');
  } finally {
    assert.equal((await real.stop()).code, 0, real.stderr);
  }
  // With no copy running, the command says so and fails.
  await assert.rejects(sway.client(join(BUILD, 'stashwell'), ['--toggle']), /Stashwell is not running in this session/);
});
