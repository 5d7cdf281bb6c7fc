// Giving copies back through the real X clipboard: copy back read by other
// programs in every format we offer, paste typed into another window, and a
// drag handed to the window program.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Desktop, TOOLS, activeWindow, clipboardAs, screenshot, sleep, tempDir, until, xclip, xdotool } from './desktop.mjs';

let app;
const scratch = tempDir('stashwell-giveback-');

before(async () => {
  app = await Desktop.start();
});
after(async () => {
  const { code } = await app.stop();
  assert.equal(code, 0, app.stderr);
});

async function stored(type, input) {
  const before = (await app.items()).length;
  await xclip(type, input);
  return until(async () => {
    const items = await app.items();
    return items.length > before && items[items.length - 1];
  }, `the ${type} copy`);
}

test('copy back serves each category in its formats to other programs and stores nothing new', async () => {
  const text = await stored('UTF8_STRING', 'zurück ✓ to the clipboard');
  const files = await stored('text/uri-list', 'file:///tmp/a%20b.txt\r\nfile:///etc/hostname\r\n');
  const png = join(scratch, 'pic.png');
  execFileSync('convert', ['-size', '300x200', 'gradient:red-blue', '-depth', '8', png]);
  const image = await stored('image/png', readFileSync(png));
  await xclip('UTF8_STRING', 'something else');  // the clipboard moves on
  await until(async () => (await app.items()).at(-1).preview === 'something else', 'the last copy');
  const count = (await app.items()).length;

  assert.equal(await app.call('copy_item', { id: text.id }), null);
  assert.equal((await clipboardAs('UTF8_STRING')).toString('utf8'), 'zurück ✓ to the clipboard');
  assert.equal((await clipboardAs('text/plain;charset=utf-8')).toString('utf8'), 'zurück ✓ to the clipboard');
  assert.equal((await clipboardAs('STRING')).toString('latin1'), 'zurück ? to the clipboard');
  const targets = (await clipboardAs('TARGETS')).toString('utf8');
  for (const t of ['UTF8_STRING', 'text/plain;charset=utf-8', 'STRING']) assert.ok(targets.includes(t), targets);

  assert.equal(await app.call('copy_item', { id: files.id }), null);
  assert.equal((await clipboardAs('text/uri-list')).toString('utf8'), 'file:///tmp/a%20b.txt\r\nfile:///etc/hostname\r\n');
  assert.equal((await clipboardAs('x-special/gnome-copied-files')).toString('utf8'),
    'copy\nfile:///tmp/a%20b.txt\nfile:///etc/hostname');

  assert.equal(await app.call('copy_item', { id: image.id }), null);
  // The PNG we serve (over 256 KiB would go in INCR chunks) decodes to the same picture.
  const served = join(scratch, 'served.png');
  execFileSync('sh', ['-c', `xclip -selection clipboard -t image/png -o > '${served}'`]);
  const size = execFileSync('identify', ['-format', '%w %h', served], { encoding: 'utf8' });
  assert.equal(size, '300 200');
  // Identical pixels: the absolute error count is zero.
  const diff = execFileSync('sh', ['-c', `compare -metric AE '${png}' '${served}' null: 2>&1 || true`], { encoding: 'utf8' });
  assert.equal(diff.trim(), '0');
  const bmp = await clipboardAs('image/bmp');
  assert.equal(bmp.subarray(0, 2).toString('latin1'), 'BM');

  // Our own writes were recognised: nothing was stored again.
  await sleep(500);
  assert.equal((await app.items()).length, count);
});

test('a big picture copied back goes out in INCR chunks whole', async () => {
  const png = join(scratch, 'noise.png');
  execFileSync('convert', ['-size', '900x600', 'xc:gray', '+noise', 'Random', '-depth', '8', png]);
  const image = await stored('image/png', readFileSync(png));
  await xclip('UTF8_STRING', 'moving on');
  assert.equal(await app.call('copy_item', { id: image.id }), null);
  const served = join(scratch, 'noise-served.png');
  execFileSync('sh', ['-c', `xclip -selection clipboard -t image/png -o > '${served}'`]);
  // Identical pixels: the absolute error count is zero.
  const diff = execFileSync('sh', ['-c', `compare -metric AE '${png}' '${served}' null: 2>&1 || true`], { encoding: 'utf8' });
  assert.equal(diff.trim(), '0');
});

test('a paste types Ctrl+V into the window that was in front before, which reads the item', async () => {
  const item = await stored('UTF8_STRING', 'pasted into another window');
  const log = join(scratch, 'typed.log');
  const target = spawn(join(TOOLS, 'sw-paste-target'), [log], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const targetWindow = Number(await new Promise((resolve) => target.stdout.once('data', (d) => resolve(String(d)))));
    // The app's window in front, as after a summon, the other window behind it.
    const ours = await until(() => app.window(), 'the window');
    await xdotool('windowactivate', '--sync', String(ours));
    assert.equal(await activeWindow(), ours);
    assert.equal(await app.call('paste_item', { id: item.id }), null);
    const typed = await until(() => {
      const lines = readFileSync(log, 'utf8').split('\n');
      return lines.find((l) => l.startsWith('field ')) && lines;
    }, 'the paste to arrive');
    assert.ok(typed.includes('key v 4'), typed.join('\n'));  // v with Control held
    assert.ok(typed.includes('field pasted into another window'), typed.join('\n'));
    assert.equal(await activeWindow(), targetWindow);
    await screenshot('paste-target');
    // The window was asked to minimise before the keys went out.
    assert.ok(app.received().some((m) => m.window === 'minimize'));
  } finally {
    target.kill();
  }
});

test('a drag goes to the window program with the files and a picture, and ends when it says so', async () => {
  const item = await stored('UTF8_STRING', 'not a picture');
  const files = await stored('text/uri-list', 'file:///etc/hostname\r\n');
  const image = await stored('image/png', execFileSync('convert', ['-size', '20x10', 'xc:orange', 'png:-']));
  assert.ok(item && files);
  assert.equal(await app.call('drag_out', { id: image.id }), null);
  const drag = app.received().find((m) => m.drag);
  assert.ok(drag, 'a drag line');
  assert.equal(drag.drag.paths.length, 1);
  assert.match(drag.drag.paths[0], /stashwell-\d+\.bmp$/);
  assert.ok(Buffer.from(drag.drag.image_b64, 'base64').length > 0);
});
