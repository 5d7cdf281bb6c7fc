// The shelf through the host: pictures as preview data URLs, files measured
// as they are on disk now, counts, and the keep-for sweeper.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Host, tempFolder, dib } from './host.mjs';

function pngSize(dataUrl) {
  assert.ok(dataUrl.startsWith('data:image/png;base64,'), dataUrl.slice(0, 40));
  const png = Buffer.from(dataUrl.slice('data:image/png;base64,'.length), 'base64');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

test('pictures come back as PNG previews fitted to the box', async () => {
  const host = await Host.start();
  await host.copy({ image: dib(1920, 1080).toString('base64') });
  await host.copy({ image: dib(100, -50).toString('base64') });
  await host.copy({ image: Buffer.from('not a picture at all').toString('base64') });
  await host.copy({ image: dib(4000, 4000).subarray(0, 5000).toString('base64') });  // lies about its size
  const [lying, junk, small, large] = await host.call('list_items', { category: 'image', limit: 10, offset: 0 });
  // Undecodable but recognised: the stored bytes come back wrapped as a BMP file.
  const fallback = await host.call('get_image', { id: lying.id });
  assert.ok(fallback.startsWith('data:image/bmp;base64,Qk'), fallback.slice(0, 30));
  assert.equal(Buffer.from(fallback.split(',')[1], 'base64').length, 5000 + 14);
  assert.deepEqual(pngSize(await host.call('get_image', { id: large.id })), [299, 168]);
  assert.deepEqual(pngSize(await host.call('get_image', { id: small.id })), [336, 168]);
  assert.equal(await host.fails('get_image', { id: junk.id }), 'unreadable image');
  await host.copy({ text: 'words' });
  const [words] = await host.call('list_items', { category: 'text', limit: 1, offset: 0 });
  assert.equal(await host.fails('get_image', { id: words.id }), 'not an image');
  assert.equal(await host.fails('get_text', { id: large.id }), 'not text');
  await host.call('delete_item', { id: large.id });
  assert.equal(await host.fails('get_image', { id: large.id }), 'no such item');
  // Several previews at once answer independently.
  const many = await Promise.all([small.id, small.id, junk.id].map((id) => host.send('get_image', { id })));
  assert.deepEqual(many.map((a) => 'ok' in a), [true, true, false]);
  await host.stop();
});

test('file items show the live size of the files they list', async () => {
  const { dir, remove } = tempFolder();
  const a = join(dir, 'a.txt');
  const b = join(dir, 'b.txt');
  writeFileSync(a, 'x'.repeat(10));
  writeFileSync(b, 'y'.repeat(20));
  const host = await Host.start();
  await host.copy({ files: [join(dir, 'gone.txt')] });
  await host.copy({ files: [a, b, join(dir, 'missing.txt')] });
  let [both, gone] = await host.call('list_items', { category: 'file', limit: 10, offset: 0 });
  assert.equal(both.bytes, 30);
  assert.equal(gone.bytes, -1);
  assert.deepEqual(await host.call('counts', { category: 'file' }), [2, 30]);
  rmSync(b);
  [both] = await host.call('search_items', { category: 'file', query: 'a.txt', limit: 10 });
  assert.equal(both.bytes, 10);
  await host.stop();
  remove();
});

test('pins survive clearing and come first; counts include them', async () => {
  const host = await Host.start();
  for (const text of ['one', 'two', 'three']) await host.copy({ text });
  const [three, two] = await host.call('list_items', { category: 'text', limit: 10, offset: 0 });
  await host.call('set_pinned', { id: two.id, pinned: true });
  assert.deepEqual((await host.call('list_items', { category: 'text', limit: 10, offset: 0 })).map((i) => i.preview),
    ['two', 'three', 'one']);
  assert.equal(await host.call('clear_category', { category: 'text' }), 2);
  assert.deepEqual(await host.call('counts', { category: 'text' }), [1, 3]);
  assert.equal(await host.call('get_text', { id: two.id }), 'two');
  await host.call('delete_item', { id: two.id });
  assert.deepEqual(await host.call('counts', { category: 'text' }), [0, 0]);
  assert.equal(three.preview, 'three');
  await host.stop();
});

test('lowering a limit removes the excess before the answer; the sweeper announces what it removed', async () => {
  const host = await Host.start();
  for (let i = 0; i < 15; i++) await host.copy({ text: `item ${i}` });
  await host.call('set_settings', { settings: { category: 'text', max_items: 10, persist: true } });
  const left = await host.call('list_items', { category: 'text', limit: 100, offset: 0 });
  assert.equal(left.length, 10);
  assert.equal(left.at(-1).preview, 'item 5');
  // A keep-for limit is applied by the next sweep, not by the change itself.
  await host.call('set_settings', { settings: { category: 'text', max_items: 10, persist: true, keep_secs: 3600 } });
  assert.equal((await host.call('counts', { category: 'text' }))[0], 10);
  await host.call('host.clock', { advance: 3601 });
  await host.call('host.sweep');
  assert.deepEqual(host.eventsNamed('expired'), [10]);
  await host.call('host.sweep');  // nothing left to remove: no event
  assert.deepEqual(host.eventsNamed('expired'), [10]);
  await host.stop();
});
