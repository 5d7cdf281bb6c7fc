// Giving stored copies back: copy back, paste into the previous application,
// drag out and the samples, through the real watcher and database.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Host, tempFolder, dib } from './host.mjs';

const list = (host, category) => host.call('list_items', { category, limit: 100, offset: 0 });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const catalogue = (key) => `i18n:{"key":"${key}","vars":{}}`;
const CTRL_V = [[17, 'down'], [86, 'down'], [86, 'up'], [17, 'up']];

// Polls until `probe` answers something truthy; fails after `ms`.
async function eventually(probe, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) assert.fail(`nothing after ${ms} ms`);
    await sleep(20);
  }
}

async function stored(host, content, category) {
  await host.copy(content);
  const [item] = await list(host, category);
  return item;
}

test('copying back puts each category on the clipboard in its one format and the shelf stays as it was', async () => {
  const host = await Host.start();
  const picture = dib(3, 2).toString('base64');
  const gone = ['/no/such/folder/a.txt', '/no/such/folder/b.txt'];
  const older = await stored(host, { text: 'older text' }, 'text');
  const image = await stored(host, { image: picture }, 'image');
  const files = await stored(host, { files: gone }, 'file');
  await host.copy({ text: 'newest text' });
  const events = host.eventsNamed('new-item').length;

  // Each write is recognised as the core's own, so nothing is stored again,
  // not even the older text that is not the newest of its category.
  const cases = [[older, { text: 'older text' }], [image, { image: picture }], [files, { files: gone }]];
  for (const [item, expected] of cases) {
    assert.equal(await host.call('copy_item', { id: item.id }), null);
    assert.deepEqual(await host.call('host.clipboard'), expected, item.category);
    // The write names no source application, the copied-from one least of all.
    assert.equal(await host.call('host.clipboard_owner'), null, item.category);
    await host.call('host.settle');
  }
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['newest text', 'older text']);
  assert.equal((await list(host, 'image')).length, 1);
  assert.equal((await list(host, 'file')).length, 1);
  assert.equal(host.eventsNamed('new-item').length, events);
  assert.equal((await host.stop()).code, 0);
});

test('a busy clipboard fails the copy after a quarter of a second of tries; a short hold does not', async () => {
  const host = await Host.start();
  const item = await stored(host, { text: 'wanted back' }, 'text');
  await host.copy({ text: 'something else' });

  await host.call('host.hold_clipboard', { ms: 800 });
  assert.equal(await host.fails('copy_item', { id: item.id }), catalogue('error.copy.clipboard'));
  assert.deepEqual(await host.call('host.clipboard'), { text: 'something else' });
  await sleep(800);

  await host.call('host.hold_clipboard', { ms: 60 });
  assert.equal(await host.call('copy_item', { id: item.id }), null);
  assert.deepEqual(await host.call('host.clipboard'), { text: 'wanted back' });
  await host.call('host.clipboard_refuses', { on: true });
  assert.equal(await host.fails('copy_item', { id: item.id }), catalogue('error.copy.clipboard'));
  assert.equal((await host.stop()).code, 0);
});

test('a deleted item is neither copied nor pasted: no minimising, no typing', async () => {
  const host = await Host.start();
  const deleted = await stored(host, { text: 'deleted soon' }, 'text');
  const kept = await stored(host, { text: 'kept' }, 'text');
  await host.call('delete_item', { id: deleted.id });

  assert.equal(await host.fails('copy_item', { id: deleted.id }), 'no such item');
  // Another application is in front, so a typing thread started by mistake
  // would type at once.
  await host.call('host.foreground');
  assert.equal(await host.fails('paste_item', { id: deleted.id }), 'no such item');
  assert.equal((await host.call('host.window')).minimized, false);

  // A real paste afterwards types exactly once.
  await host.call('paste_item', { id: kept.id });
  await eventually(async () => (await host.call('host.keystrokes')).length > 0);
  await sleep(100);
  assert.deepEqual(await host.call('host.keystrokes'), [CTRL_V]);
  assert.equal((await host.stop()).code, 0);
});

test('paste minimises the window, types Ctrl+V into the application behind it and stores nothing new', async () => {
  const host = await Host.start();
  const item = await stored(host, { text: 'paste me' }, 'text');
  await host.copy({ text: 'newer' });
  assert.equal((await host.call('host.window')).foreground, true);

  assert.equal(await host.call('paste_item', { id: item.id }), null);
  assert.deepEqual(await host.call('host.window'), { visible: true, minimized: true, foreground: false });
  assert.deepEqual(await eventually(async () => {
    const batches = await host.call('host.keystrokes');
    return batches.length > 0 && batches;
  }), [CTRL_V]);
  assert.deepEqual(await host.call('host.clipboard'), { text: 'paste me' });
  await host.call('host.settle');
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['newer', 'paste me']);
  assert.equal((await host.stop()).code, 0);
});

test('when the window will not leave the foreground, paste types nothing', async () => {
  const host = await Host.start();
  const item = await stored(host, { text: 'stays on the clipboard' }, 'text');
  await host.call('host.window', { refuse_minimize: true });
  assert.equal(await host.call('paste_item', { id: item.id }), null);
  await sleep(1200);  // past the typing thread's 800 ms wait
  assert.deepEqual(await host.call('host.keystrokes'), []);
  assert.deepEqual(await host.call('host.window'), { visible: true, minimized: false, foreground: true });
  assert.deepEqual(await host.call('host.clipboard'), { text: 'stays on the clipboard' });
  // Ending while a typing thread still waits ends cleanly too.
  assert.equal(await host.call('paste_item', { id: item.id }), null);
  assert.equal((await host.stop()).code, 0);
});

test('dragging a picture writes it as a BMP file in the drag cache and drags that file', async () => {
  const host = await Host.start();
  const bitmap = dib(4, 2);
  const item = await stored(host, { image: bitmap.toString('base64') }, 'image');
  const path = join(host.dataDir, 'drag-cache', `stashwell-${item.id}.bmp`);

  assert.equal(await host.call('drag_out', { id: item.id }), null);
  const file = readFileSync(path);
  assert.equal(file.subarray(0, 2).toString(), 'BM');
  assert.equal(file.readUInt32LE(2), 14 + bitmap.length);
  assert.deepEqual(file.subarray(14), bitmap);
  const [drag] = await host.call('host.drags');
  assert.deepEqual(drag.paths, [path]);
  const thumbnail = Buffer.from(drag.image, 'base64');
  assert.equal(thumbnail.subarray(0, 2).toString(), 'BM');
  assert.deepEqual([thumbnail.readUInt32LE(18), thumbnail.readUInt32LE(22), thumbnail.readUInt16LE(28)], [4, 2, 24]);

  // Dragging again rewrites the file.
  writeFileSync(path, 'scribbled over');
  assert.equal(await host.call('drag_out', { id: item.id }), null);
  assert.deepEqual(readFileSync(path).subarray(14), bitmap);

  // A bitmap the thumbnail cannot reduce is dragged under its own file.
  const deep = await stored(host, { image: dib(4, 2, 16).toString('base64') }, 'image');
  assert.equal(await host.call('drag_out', { id: deep.id }), null);
  const drags = await host.call('host.drags');
  assert.deepEqual(Buffer.from(drags.at(-1).image, 'base64'),
    readFileSync(join(host.dataDir, 'drag-cache', `stashwell-${deep.id}.bmp`)));
  assert.equal(drags.length, 3);
  assert.equal((await host.stop()).code, 0);
});

test('a file item drags the files that still exist, under the program glyph', async () => {
  const folder = tempFolder();
  const host = await Host.start();
  const paths = ['one.txt', 'two.txt', 'three.txt'].map((name) => join(folder.dir, name));
  for (const p of paths) writeFileSync(p, p);
  const item = await stored(host, { files: paths }, 'file');

  rmSync(paths[1]);
  assert.equal(await host.call('drag_out', { id: item.id }), null);
  const [drag] = await host.call('host.drags');
  assert.deepEqual(drag.paths, [paths[0], paths[2]]);
  assert.equal(Buffer.from(drag.image, 'base64').subarray(1, 4).toString(), 'PNG');

  rmSync(paths[0]);
  rmSync(paths[2]);
  assert.equal(await host.fails('drag_out', { id: item.id }), catalogue('error.drag.missing'));
  assert.equal((await host.call('host.drags')).length, 1);
  folder.remove();
  assert.equal((await host.stop()).code, 0);
});

test('drag_out refuses text, missing items and a drag that will not start', async () => {
  const host = await Host.start();
  const text = await stored(host, { text: 'dragged by the window' }, 'text');
  const link = await stored(host, { text: 'https://example.com/x' }, 'link');
  const image = await stored(host, { image: dib(2, 2).toString('base64') }, 'image');

  assert.equal(await host.fails('drag_out', { id: text.id }), catalogue('error.drag.windowOnly'));
  assert.equal(await host.fails('drag_out', { id: link.id }), catalogue('error.drag.windowOnly'));
  assert.equal(await host.fails('drag_out', { id: 987654 }), 'no such item');
  await host.call('host.drags', { fail: 'the mouse button was already up' });
  assert.equal(await host.fails('drag_out', { id: image.id }), 'the mouse button was already up');
  await host.call('host.drags', { fail: null });
  assert.equal(await host.call('drag_out', { id: image.id }), null);
  assert.equal((await host.call('host.drags')).length, 1);
  assert.equal((await host.stop()).code, 0);
});

test('a restart empties the drag cache of files but leaves folders in it alone', async () => {
  const folder = tempFolder();
  const dataDir = join(folder.dir, 'data');
  let host = await Host.start({ dataDir });
  const item = await stored(host, { image: dib(2, 2).toString('base64') }, 'image');
  await host.call('drag_out', { id: item.id });
  const cache = join(dataDir, 'drag-cache');
  mkdirSync(join(cache, 'kept'));
  writeFileSync(join(cache, 'kept', 'inside.txt'), 'x');
  writeFileSync(join(cache, 'loose.txt'), 'y');
  assert.equal((await host.stop()).code, 0);

  host = await Host.start({ dataDir });
  assert.deepEqual(readdirSync(cache), ['kept']);
  assert.ok(existsSync(join(cache, 'kept', 'inside.txt')));
  assert.equal((await host.stop()).code, 0);
  folder.remove();
});

// Every file under `dir`, recursively.
function allFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? allFiles(join(dir, e.name)) : [join(dir, e.name)]);
}

test('the samples land one in each tab, and the guard refuses the card number', async () => {
  const host = await Host.start();
  assert.equal(await host.call('try_samples'), null);
  await host.call('host.settle');

  const note = join(host.dataDir, 'samples', 'Stashwell sample.txt');
  assert.equal(statSync(note).size, 222);
  const [text] = await list(host, 'text');
  const [link] = await list(host, 'link');
  const [file] = await list(host, 'file');
  const images = await list(host, 'image');
  assert.equal((await list(host, 'text')).length, 1);
  assert.equal(text.preview, 'Stashwell sample: a line of text lands in Text.');
  assert.equal(link.preview, 'https://example.com/stashwell-sample');
  assert.equal(file.bytes, 222);
  assert.equal(images.length, 1);
  assert.equal(images[0].bytes, 40 + 512 * 512 * 4);
  assert.deepEqual((await host.call('guard_refused')).map(([, kind, count]) => [kind, count]), [['card', 1]]);
  assert.deepEqual(host.eventsNamed('new-item'), ['text', 'image', 'link', 'file']);
  assert.deepEqual(await host.call('host.clipboard'), { text: '4111 1111 1111 1111' });
  for (const path of allFiles(host.dataDir))
    assert.ok(!readFileSync(path).includes('4111'), `${path} holds the card number`);
  assert.equal((await host.stop()).code, 0);
});

test('the samples stop at once on a busy clipboard, and store the card when the user keeps cards', async () => {
  const host = await Host.start();
  await host.call('host.hold_clipboard', { ms: 800 });
  assert.equal(await host.fails('try_samples'), catalogue('error.try.clipboard'));
  await sleep(800);
  await host.call('host.settle');
  assert.equal(await host.call('host.clipboard'), null);
  assert.deepEqual(host.eventsNamed('new-item'), []);

  assert.equal(await host.call('guard_keep_kind', { kind: 'card' }), true);
  assert.equal(await host.call('try_samples'), null);
  await host.call('host.settle');
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview),
    ['4111 1111 1111 1111', 'Stashwell sample: a line of text lands in Text.']);
  assert.deepEqual(await host.call('guard_refused'), []);
  assert.equal((await host.stop()).code, 0);
});
