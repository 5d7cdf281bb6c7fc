// Copies made by other X programs land on the shelf of the real app: each
// kind of content, the private mark, the guard, and big pictures that come
// in INCR chunks.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { join } from 'node:path';
import { readFileSync, writeFileSync } from 'node:fs';
import { Desktop, TOOLS, tempDir, until, xclip } from './desktop.mjs';

let app;
const scratch = tempDir('stashwell-capture-');

before(async () => {
  app = await Desktop.start();
});
after(async () => {
  const { code } = await app.stop();
  assert.equal(code, 0, app.stderr);
});

async function newItem(count) {
  return until(async () => {
    const items = await app.items();
    return items.length > count && items[items.length - 1];
  }, 'a new item');
}

// A PNG of `w` x `h` noise (so it does not compress), made with ImageMagick.
function noisePng(name, w, h) {
  const file = join(scratch, name);
  execFileSync('convert', ['-size', `${w}x${h}`, 'xc:gray', '+noise', 'Random', file]);
  return file;
}

// The width and height a stored bitmap's header gives.
function bitmapSize(bytes) {
  return [bytes.readUInt32LE(0), bytes.readUInt32LE(4), bytes.readInt32LE(8), bytes.readUInt16LE(14)];
}

test('text, a link, a picture and a file list each land as an item of their category', async () => {
  const png = noisePng('small.png', 40, 30);
  const cases = [
    { type: 'UTF8_STRING', input: 'Grüße from xclip ✓', category: 'text', preview: 'Grüße from xclip ✓' },
    { type: 'UTF8_STRING', input: 'https://example.org/a?b=c', category: 'link', preview: 'https://example.org/a?b=c' },
    { type: 'text/uri-list', input: 'file:///tmp/one%20two.txt\r\nfile:///etc/hostname\r\n', category: 'file' },
    { type: 'image/png', input: png, file: true, category: 'image' },
  ];
  for (const c of cases) {
    const before = (await app.items()).length;
    await xclip(c.type, c.file ? readFileSync(c.input) : c.input);
    const item = await newItem(before);
    assert.equal(item.category, c.category, c.type);
    if (c.preview) assert.equal(item.preview, c.preview);
    if (c.category === 'file') {
      const data = JSON.parse((await app.itemData(item.id)).toString('utf8'));
      assert.deepEqual(data, ['/tmp/one two.txt', '/etc/hostname']);
    }
    if (c.category === 'image') {
      // Stored as a 32-bit bitmap with a 40-byte header, rows bottom-up.
      const bitmap = await app.itemData(item.id);
      assert.deepEqual(bitmapSize(bitmap), [40, 40, 30, 32]);
      assert.equal(bitmap.length, 40 + 40 * 30 * 4);
    }
  }
  // Each arrival was announced to the window.
  assert.deepEqual(app.events('new-item').map((e) => e.payload).slice(-4), ['text', 'link', 'file', 'image']);
});

test('a big picture arrives in INCR chunks and is stored whole', async () => {
  const png = noisePng('big.png', 1000, 700);  // about 2 MB of PNG: many chunks
  const before = (await app.items()).length;
  await xclip('image/png', readFileSync(png));
  const item = await newItem(before);
  assert.equal(item.category, 'image');
  const bitmap = await app.itemData(item.id);
  assert.deepEqual(bitmapSize(bitmap), [40, 1000, 700, 32]);
  assert.equal(bitmap.length, 40 + 1000 * 700 * 4);
});

// Runs sw-clip-owner until it owns the clipboard; answers the process.
async function ownClipboard(...args) {
  const owner = spawn(join(TOOLS, 'sw-clip-owner'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    owner.stdout.once('data', resolve);
    owner.once('exit', (code) => reject(new Error(`sw-clip-owner ended with ${code}`)));
  });
  return owner;
}

test('a copy marked private by its owner is counted, not stored; the same copy unmarked is stored', async () => {
  const cases = [
    { hint: 'secret', stored: false },
    { hint: 'other', stored: true },  // the mark counts only when it says secret
    { hint: undefined, stored: true },
  ];
  for (const [i, c] of cases.entries()) {
    const text = `password manager copy ${i}`;
    const skipsBefore = await app.call('privacy_skips');
    const before = (await app.items()).length;
    const owner = await ownClipboard(text, ...(c.hint ? [c.hint] : []));
    if (c.stored) {
      const item = await newItem(before);
      assert.equal(item.preview, text);
    } else {
      await until(async () => (await app.call('privacy_skips')) > skipsBefore, 'the privacy skip');
      assert.equal((await app.items()).length, before);
      // The skip names the owner's program, found through the X server.
      const sources = await app.call('privacy_skip_sources');
      assert.ok(JSON.stringify(sources).includes('sw-clip-owner'), JSON.stringify(sources));
    }
    owner.kill();
  }
});

test('a card number is refused and counted for the program it came from; nothing is stored', async () => {
  const before = (await app.items()).length;
  const owner = await ownClipboard('4111 1111 1111 1111');
  const refused = await until(async () => {
    const answer = await app.call('guard_refused');
    return answer.length > 0 && answer;
  }, 'the refusal');
  assert.deepEqual(refused, [['sw-clip-owner', 'card', 1]]);
  owner.kill();
  assert.ok(app.events('guard-refused').length >= 1);
  // A later copy still lands, and the card never did.
  await xclip('UTF8_STRING', 'after the card');
  const item = await newItem(before);
  assert.equal(item.preview, 'after the card');
  assert.ok(!(await app.items()).some((i) => i.preview.includes('4111')));
});

test('an owner that offers nothing readable or gets stuck does not stop capture', async () => {
  const before = (await app.items()).length;
  // Only a type nobody reads.
  await xclip('application/x-unknown-stuff', 'zzz');
  // An owner that never answers: a stopped process still owns the selection.
  const stuck = await ownClipboard('never served');
  stuck.kill('SIGSTOP');
  await xclip('UTF8_STRING', 'after the stuck owner');
  stuck.kill('SIGKILL');
  const item = await newItem(before);
  assert.equal(item.preview, 'after the stuck owner');
  writeFileSync(join(scratch, 'done'), '');
});
