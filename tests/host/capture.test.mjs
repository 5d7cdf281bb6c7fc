// Capture through the real worker and the real database: timing, reading,
// classification, privacy marks and what bad clipboard content does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Host, dib } from './host.mjs';

const list = (host, category) => host.call('list_items', { category, limit: 100, offset: 0 });

test('a burst of changes within the settle delay is one capture', async () => {
  const host = await Host.start();
  await host.call('host.copy', { text: 'first' });
  await host.call('host.copy', { text: 'second' });
  await host.call('host.copy', { text: 'third' });
  await host.call('host.settle');
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['third']);
  assert.deepEqual(host.eventsNamed('new-item'), ['text']);
  await host.stop();
});

test('a change during a cycle gives exactly one more cycle', async () => {
  const host = await Host.start();
  // The clipboard stays busy, so the first cycle is still trying to open it
  // when the second change arrives. Each cycle that reads the marked copy
  // counts one privacy skip.
  await host.call('host.hold_clipboard', { ms: 150 });
  const marked = { text: 'private', marks: { ExcludeClipboardContentFromMonitorProcessing: null } };
  await host.call('host.copy', marked);
  await new Promise((r) => setTimeout(r, 120));
  await host.call('host.copy', marked);
  await host.call('host.settle');
  assert.equal(await host.call('privacy_skips'), 2);
  assert.deepEqual(host.eventsNamed('privacy-skip'), [1, 2]);
  await host.stop();
});

test('content present before the watcher started is not captured until the clipboard changes', async () => {
  const host = await Host.start();
  await host.call('host.copy', { text: 'was already there', silent: true });
  await host.call('host.settle');
  assert.deepEqual(await list(host, 'text'), []);
  await host.copy({ text: 'a real change' });
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['a real change']);
  await host.stop();
});

test('a clipboard held longer than the ten attempts skips that change without any event', async () => {
  const host = await Host.start();
  await host.call('host.hold_clipboard', { ms: 600 });
  await host.copy({ text: 'lost', marks: { ExcludeClipboardContentFromMonitorProcessing: null } });
  assert.equal(await host.call('privacy_skips'), 0);
  assert.deepEqual(host.events, []);
  await host.copy({ text: 'next one' });  // the next change is read normally
  assert.equal((await list(host, 'text')).length, 1);
  await host.stop();
});

test('files win over text, then text over a bitmap; each is classified and previewed', async () => {
  const host = await Host.start();
  await host.copy({ files: ['C:\\Docs\\a.txt', '', 'C:\\Docs\\b.txt', 'C:\\Docs\\c.txt'], text: 'also text' });
  const [files] = await list(host, 'file');
  assert.equal(files.preview, 'a.txt (+2 more)');
  await host.copy({ text: 'text wins', image: dib(2, 2).toString('base64') });
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['text wins']);
  await host.copy({ text_units: [0], image: dib(800, -600).toString('base64') });  // empty text falls back
  const [image] = await list(host, 'image');
  assert.equal(image.preview, 'Image 800 x 600');
  assert.equal(image.bytes, 40 + 800 * 600 * 4);
  await host.copy({ text: 'www.example.org' });
  assert.equal((await list(host, 'link'))[0].preview, 'www.example.org');
  assert.deepEqual(host.eventsNamed('new-item'), ['file', 'text', 'image', 'link']);
  await host.stop();
});

test('copying the newest item again stores nothing; an older one is stored again', async () => {
  const host = await Host.start();
  for (const text of ['A', 'B', 'B', 'A']) await host.copy({ text });
  assert.deepEqual((await list(host, 'text')).map((i) => i.preview), ['A', 'B', 'A']);
  await host.stop();
});

test('privacy marks: which formats and values keep a copy off the shelf', async () => {
  const cases = [
    [{ ExcludeClipboardContentFromMonitorProcessing: null }, true],
    [{ ExcludeClipboardContentFromMonitorProcessing: 1 }, true],
    [{ CanIncludeInClipboardHistory: 0 }, true],
    [{ CanUploadToCloudClipboard: 0 }, true],
    [{ CanIncludeInClipboardHistory: null }, true],                 // present, unreadable
    [{ CanIncludeInClipboardHistory: { hex: '' } }, true],          // 0 bytes
    [{ CanIncludeInClipboardHistory: { hex: '010000' } }, true],    // 3 bytes
    [{ CanIncludeInClipboardHistory: { hex: '0100000000' } }, false],  // 5 bytes, value 1
    [{ CanIncludeInClipboardHistory: 1 }, false],
    [{ CanIncludeInClipboardHistory: 1, CanUploadToCloudClipboard: 0 }, true],
    [{ SomethingElse: 0 }, false],
  ];
  const host = await Host.start();
  let skips = 0;
  for (const [i, [marks, isPrivate]] of cases.entries()) {
    await host.copy({ text: `copy ${i}`, marks, owner: 'C:\\Vault\\Vault.exe' });
    if (isPrivate) skips++;
    assert.equal(await host.call('privacy_skips'), skips, JSON.stringify(marks));
  }
  const stored = (await list(host, 'text')).map((i) => i.preview);
  assert.equal(stored.length, cases.length - skips);
  assert.deepEqual(await host.call('privacy_skip_sources'), [['Vault', skips]]);
  await host.stop();
});

test('bad clipboard content is stored as far as it is defined, or dropped, and the worker goes on', async () => {
  const host = await Host.start();
  const text = async () => (await list(host, 'text'))[0];
  const getText = async () => host.call('get_text', { id: (await text()).id });

  await host.copy({ text_units: [0x48, 0xd800, 0x69, 0] });  // unpaired surrogate
  assert.equal(await getText(), 'H\ufffdi');
  await host.copy({ text_units: [0x61, 0x62, 0, 0x63] });  // embedded zero: cut there
  assert.equal(await getText(), 'ab');
  await host.copy({ text_units: [0x78, 0x79, 0x7a] });  // no terminating zero
  assert.equal(await getText(), 'xyz');

  const before = host.eventsNamed('new-item').length;
  await host.copy({ files: [] });        // empty list: nothing
  await host.copy({ files: ['', ''] });  // only empty entries: nothing
  assert.equal(host.eventsNamed('new-item').length, before);

  const short = dib(100, 100).subarray(0, 60);  // shorter than its header says
  await host.copy({ image: short.toString('base64') });
  assert.equal((await list(host, 'image'))[0].bytes, 60);
  const pngOnBitmapSlot = Buffer.from('89504e470d0a1a0a0000000d49484452000000100000000808060000001f', 'hex');
  await host.copy({ image: pngOnBitmapSlot.toString('base64') });
  assert.equal((await list(host, 'image'))[0].preview, 'Image 16 x 8');
  await host.copy({ image: Buffer.from('ffd8ffe000104a464946', 'hex').toString('base64') });
  assert.equal((await list(host, 'image'))[0].preview, 'Image');

  await host.copy({ text: 'still alive' });
  assert.equal((await text()).preview, 'still alive');
  await host.stop();
});

test('a 100 MB text is stored whole', async () => {
  const host = await Host.start();
  await host.copy({ text: '0123456789', repeat: 10_000_000 });
  const [item] = await list(host, 'text');
  assert.equal(item.bytes, 100_000_000);
  assert.equal(item.preview, '0123456789'.repeat(20) + '\u2026');
  assert.equal((await host.stop()).code, 0);
});
