// Start-up of a real host process: the data folder, the database file it
// finds there, and what a start always begins with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Host, runToEnd, tempFolder, HOST } from './host.mjs';

test('a data folder that cannot be created ends start-up with the setup failure report', async () => {
  const { dir, remove } = tempFolder();
  writeFileSync(join(dir, 'blocker'), 'a file where a folder should be');
  const { code, stderr } = await runToEnd(join(dir, 'blocker', 'data'));
  assert.notEqual(code, 0);
  assert.match(stderr, /^\[build\] dev=false \(dev=true loads the dev server, not the embedded frontend\)$/m);
  assert.match(stderr, /^Failed to setup app: .*blocker/m);
  remove();
});

test('a read-only shelf is refused with the database error and left unchanged', async (t) => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  // A shelf with one item, so that a start would normally write to it.
  let host = await Host.start({ dataDir: data });
  await host.copy({ text: 'kept' });
  await host.stop();
  const before = readFileSync(join(data, 'stashwell.db'));
  // Root may write anywhere, so the host runs as an unprivileged user then.
  const asRoot = process.getuid() === 0;
  if (asRoot) {
    chmodSync(dir, 0o755);
  } else {
    chmodSync(join(data, 'stashwell.db'), 0o444);
    chmodSync(data, 0o555);
  }
  const prefix = asRoot ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', HOST]] : [HOST, []];
  let result;
  try {
    execFileSync(prefix[0], [...prefix[1], '--data', data], { input: '', stdio: ['pipe', 'pipe', 'pipe'] });
    result = { code: 0, stderr: '' };
  } catch (e) {
    result = { code: e.status, stderr: String(e.stderr) };
  }
  assert.notEqual(result.code, 0);
  assert.match(result.stderr, /^Failed to setup app: .*(readonly|read-only|unable to open)/m);
  assert.deepEqual(readFileSync(join(data, 'stashwell.db')), before);
  if (!asRoot) chmodSync(data, 0o755);
  remove();
});

test('a start without the picture reader writes its diagnostic and still serves everything', async () => {
  const host = await Host.start({ args: ['--no-reader'] });
  assert.match(host.stderr, /^image reader: /m);
  await host.copy({ text: 'still works' });
  assert.equal((await host.call('list_items', { category: 'text', limit: 5, offset: 0 })).length, 1);
  assert.equal(await host.fails('get_image', { id: 1 }), 'not an image');  // answered through the writer
  assert.equal((await host.stop()).code, 0);
});

test('rules and items survive a restart; a non-persisting category is cleared', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  let host = await Host.start({ dataDir: data });
  await host.call('set_settings', { settings: { category: 'text', max_items: 50, persist: false } });
  await host.copy({ text: 'pinned one' });
  await host.call('set_pinned', { id: 1, pinned: true });
  await host.copy({ text: 'loose one' });
  await host.copy({ text: 'https://persisting.example.com' });
  await host.stop();

  host = await Host.start({ dataDir: data });
  const text = await host.call('list_items', { category: 'text', limit: 10, offset: 0 });
  assert.deepEqual(text.map((i) => i.preview), ['pinned one']);
  assert.equal((await host.call('list_items', { category: 'link', limit: 10, offset: 0 })).length, 1);
  const rule = (await host.call('get_settings')).find((r) => r.category === 'text');
  assert.deepEqual(rule, { category: 'text', max_items: 50, max_mb: null, persist: false, keep_secs: null });
  await host.stop();
  remove();
});

test('end of input ends the host with status 0', async () => {
  const host = await Host.start();
  const pending = host.send('get_image', { id: 99 });  // an async answer still on its way
  const { code } = await host.stop();
  assert.equal(code, 0);
  assert.equal((await pending).err, 'no such item');
});
