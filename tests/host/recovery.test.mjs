// A damaged shelf at start: set aside unchanged, what can be read recovered,
// the notice kept for the window until dismissed; and the write-ahead log
// cut back after a large copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Host, tempFolder, HOST } from './host.mjs';

const damagedFiles = (data) => readdirSync(data).filter((n) => n.startsWith('stashwell.db.damaged-')).sort();

// A shelf with `n` texts, the second one pinned, closed cleanly.
async function shelfWith(data, n) {
  const host = await Host.start({ dataDir: data });
  for (let i = 1; i <= n; i++) await host.copy({ text: `text ${i} `.padEnd(300, String(i % 10)) });
  await host.call('set_pinned', { id: 2, pinned: true });
  const items = await host.call('list_items', { category: 'text', limit: 100, offset: 0 });
  assert.equal((await host.stop()).code, 0);
  return items;
}

test('a damaged shelf is set aside, its readable items come back, and the window is told once', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  const before = await shelfWith(data, 40);
  // The last page lost, as a copy cut short leaves it.
  const file = join(data, 'stashwell.db');
  const damaged = readFileSync(file).subarray(0, statSync(file).size - 4096);
  writeFileSync(file, damaged);

  let host = await Host.start({ dataDir: data });
  assert.match(host.stderr, /^damaged shelf: .*; kept as .*stashwell\.db\.damaged-\d{8}T\d{6}Z, \d+ items recovered$/m);
  const [kept] = damagedFiles(data);
  assert.deepEqual(readFileSync(join(data, kept)), damaged);
  const notice = await host.call('get_shelf_recovery');
  assert.equal(notice.kept, join(data, kept));
  const after = await host.call('list_items', { category: 'text', limit: 100, offset: 0 });
  assert.equal(after.length, notice.items);
  assert.ok(after.length >= 30, `only ${after.length} of 40 recovered`);
  for (const item of after) assert.deepEqual(item, before.find((b) => b.id === item.id));
  assert.equal(after[0].pinned, true);  // pinned items list first, as before
  // The new shelf takes copies like any other.
  await host.copy({ text: 'after the damage' });
  const newest = (await host.call('list_items', { category: 'text', limit: 2, offset: 0 })).find((i) => !i.pinned);
  assert.equal(newest.preview, 'after the damage');
  assert.ok(newest.id > Math.max(...before.map((b) => b.id)), 'ids go on growing');
  assert.equal((await host.stop()).code, 0);

  // Not dismissed: still there at the next start, and nothing recovered again.
  host = await Host.start({ dataDir: data });
  assert.doesNotMatch(host.stderr, /damaged shelf/);
  assert.deepEqual(await host.call('get_shelf_recovery'), notice);
  assert.equal(await host.call('dismiss_shelf_recovery'), null);
  assert.equal(await host.call('get_shelf_recovery'), null);
  assert.equal((await host.stop()).code, 0);
  host = await Host.start({ dataDir: data });
  assert.equal(await host.call('get_shelf_recovery'), null);
  assert.deepEqual(damagedFiles(data), [kept]);
  assert.deepEqual(readFileSync(join(data, kept)), damaged);
  assert.equal((await host.stop()).code, 0);
  remove();
});

test('garbage in place of the shelf is kept aside and the start goes on with an empty shelf', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  await shelfWith(data, 1);
  const garbage = Buffer.alloc(8192, 0x41);
  writeFileSync(join(data, 'stashwell.db'), garbage);
  const host = await Host.start({ dataDir: data });
  assert.match(host.stderr, /^damaged shelf: file is not a database; kept as .*, 0 items recovered$/m);
  assert.deepEqual(readFileSync(join(data, damagedFiles(data)[0])), garbage);
  assert.equal((await host.call('get_shelf_recovery')).items, 0);
  assert.equal((await host.call('get_settings')).length, 4);
  assert.equal((await host.stop()).code, 0);
  remove();
});

test('a damaged shelf in a folder that cannot be written: the start says so and nothing changes', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  await shelfWith(data, 3);
  const garbage = Buffer.alloc(8192, 0x42);
  writeFileSync(join(data, 'stashwell.db'), garbage);
  const listing = readdirSync(data).sort();
  // Root may write anywhere, so the host runs as an unprivileged user then.
  const asRoot = process.getuid() === 0;
  chmodSync(dir, 0o755);
  chmodSync(data, 0o555);
  const [cmd, args] = asRoot ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', HOST]] : [HOST, []];
  let result;
  try {
    execFileSync(cmd, [...args, '--data', data], { input: '', stdio: ['pipe', 'pipe', 'pipe'] });
    result = { code: 0, stderr: '' };
  } catch (e) {
    result = { code: e.status, stderr: String(e.stderr) };
  }
  chmodSync(data, 0o755);
  assert.notEqual(result.code, 0);
  assert.match(result.stderr, /^Failed to setup app: file is not a database \(.*stashwell\.db\); the damaged shelf could not be set aside: .*denied/m);
  assert.deepEqual(readdirSync(data).sort(), listing);
  assert.deepEqual(readFileSync(join(data, 'stashwell.db')), garbage);
  remove();
});

test('the write-ahead log shrinks back once a large copy is stored', async () => {
  const host = await Host.start();
  // Past the 4 MiB the log is cut back to (its pages alone would keep it above).
  const big = 5 << 20;
  await host.copy({ text: 'x'.repeat(big) });
  const [item] = await host.call('list_items', { category: 'text', limit: 5, offset: 0 });
  assert.equal(item.bytes, big);
  const log = join(host.dataDir, 'stashwell.db-wal');
  const size = existsSync(log) ? statSync(log).size : 0;
  assert.ok(size <= 4 << 20, `the log is still ${size} bytes`);
  assert.equal((await host.stop()).code, 0);
});
