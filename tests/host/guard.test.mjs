// What capture keeps off the shelf, through the real worker: the guard, the
// never-capture list, the IBAN opt-in, the pause, and that a refused secret
// leaves no trace anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Host } from './host.mjs';

const texts = async (host) =>
  (await host.call('list_items', { category: 'text', limit: 100, offset: 0 })).map((i) => i.preview);

const CARD = '4111 1111 1111 1111';
const KEY = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----';

test('a refused secret leaves nothing in the data folder, on standard error or in any event', async () => {
  const host = await Host.start();
  await host.copy({ text: `  ${CARD}\n`, owner: 'C:\\Apps\\Bank.exe' });
  await host.copy({ text: `\n\n${KEY}\n\n`, owner: 'C:\\Apps\\Terminal.exe' });
  await host.copy({ text: 'an ordinary note' });
  assert.deepEqual(await texts(host), ['an ordinary note']);
  assert.deepEqual(host.eventsNamed('guard-refused'), [1, 2]);
  assert.deepEqual(await host.call('guard_refused'), [['Bank', 'card', 1], ['Terminal', 'privateKey', 1]]);
  const dataDir = host.dataDir;
  const stderr = host.stderr;
  const events = JSON.stringify(host.events);
  await host.call('host.settle');
  // Read the files while the host still runs (WAL and shared memory exist
  // then), and again after it ended.
  const scan = () => readdirSync(dataDir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => readFileSync(join(e.path, e.name)).toString('latin1')).join('\n');
  const files = scan();
  assert.ok(files.includes('an ordinary note'), 'the scan reads what was stored');
  for (const haystack of [files, stderr, events]) {
    assert.ok(!haystack.includes('4111 1111'), 'card digits found');
    assert.ok(!haystack.includes('b3BlbnNzaC1rZXktdjEAAAAA'), 'key body found');
  }
  assert.ok(readdirSync(dataDir).some((f) => f.endsWith('-wal')));
  await host.stop();
});

test('a kept kind is stored for the rest of the run; two refusals count 1 then 2', async () => {
  const host = await Host.start();
  await host.copy({ text: CARD, owner: 'Shop.exe' });
  await host.copy({ text: 'between' });
  await host.copy({ text: CARD, owner: 'Shop.exe' });
  assert.deepEqual(host.eventsNamed('guard-refused'), [1, 2]);
  assert.deepEqual(await host.call('guard_refused'), [['Shop', 'card', 2]]);
  assert.equal(await host.call('guard_keep_kind', { kind: 'Card' }), false);
  assert.equal(await host.call('guard_keep_kind', { kind: 'card' }), true);
  await host.copy({ text: CARD });
  assert.deepEqual(await texts(host), [CARD, 'between']);
  await host.stop();
});

test('the IBAN rule applies only when opted in, and is read at each capture', async () => {
  const host = await Host.start();
  const iban = 'GB82 WEST 1234 5698 7654 32';
  await host.copy({ text: iban });
  assert.equal(await host.call('get_guard_iban'), false);
  assert.equal(await host.call('set_guard_iban', { on: true }), true);
  await host.copy({ text: 'reset' });
  await host.copy({ text: iban });
  await host.copy({ text: 'GB82\tWEST\t1234\t5698\t7654\t32' });  // tabs are not removed: stored
  const [newest] = await host.call('list_items', { category: 'text', limit: 1, offset: 0 });
  assert.equal(await host.call('get_text', { id: newest.id }), 'GB82\tWEST\t1234\t5698\t7654\t32');
  assert.deepEqual(await texts(host), [iban, 'reset', iban]);  // previews show tabs as spaces
  assert.deepEqual(await host.call('guard_refused'), [[null, 'iban', 1]]);
  await host.stop();
});

test('listed applications are dropped without a trace; others and unnamed copies are kept', async () => {
  const host = await Host.start();
  assert.deepEqual(await host.call('set_never_capture', { appName: '  KeePassXC ', never: true }), ['KeePassXC']);
  await host.copy({ text: 'from the vault', owner: 'C:\\Program Files\\KeePassXC\\keepassxc.exe' });
  await host.copy({ text: 'from the editor', owner: 'C:\\Windows\\notepad.exe' });
  await host.copy({ text: 'from nobody' });
  assert.deepEqual(await texts(host), ['from nobody', 'from the editor']);
  assert.deepEqual(host.eventsNamed('guard-refused'), []);
  assert.equal(await host.call('privacy_skips'), 0);
  const blank = await host.fails('set_never_capture', { appName: ' \u3000 ', never: true });
  assert.equal(blank, 'i18n:{"key":"error.never.noName","vars":{}}');
  await host.stop();
});

test('while paused nothing is read or counted; the next change after the end is captured', async () => {
  const host = await Host.start();
  const deadline = Number(await host.call('set_pause', { minutes: 15 }));
  const now = Number(await host.call('host.clock', { advance: 0 }));
  assert.equal(deadline, now + 900);
  assert.equal(Number(await host.call('get_pause')), deadline);
  await host.copy({ text: 'during the pause', marks: { ExcludeClipboardContentFromMonitorProcessing: null } });
  await host.copy({ text: 'also during the pause' });
  assert.equal(await host.call('privacy_skips'), 0);
  await host.call('host.clock', { advance: 900 });  // the deadline itself: running again
  assert.equal(await host.call('get_pause'), 0);
  assert.deepEqual(await texts(host), []);  // changes made during the pause are not caught up
  await host.copy({ text: 'after the pause' });
  assert.deepEqual(await texts(host), ['after the pause']);
  assert.equal(await host.call('set_pause', { minutes: -1 }), '9223372036854775807');
  await host.copy({ text: 'paused until resumed' });
  assert.equal(await host.call('set_pause', { minutes: 0 }), 0);
  assert.deepEqual(await texts(host), ['after the pause']);
  await host.stop();
});

test('a fresh start begins unpaused with empty ledgers', async () => {
  const host = await Host.start();
  await host.call('set_pause', { minutes: -1 });
  await host.call('set_pause', { minutes: 0 });
  await host.copy({ text: CARD, owner: 'A.exe' });
  await host.copy({ text: 'x', marks: { CanUploadToCloudClipboard: 0 } });
  await host.call('set_pause', { minutes: 60 });
  const dataDir = host.dataDir;
  await host.stop();
  const again = await Host.start({ dataDir });
  assert.equal(await again.call('get_pause'), 0);
  assert.equal(await again.call('privacy_skips'), 0);
  assert.deepEqual(await again.call('guard_refused'), []);
  assert.deepEqual(await again.call('privacy_skip_sources'), []);
  await again.stop();
});
