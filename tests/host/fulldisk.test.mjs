// The shelf on a full disk: writes fail with the database's text, but
// deleting and clearing still work, so the user can make room (what a
// deletion answers when not even that fits is in disk_room_test). Runs on a small tmpfs of its
// own (needs root), filled up by another "application".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host } from './host.mjs';

// Writes to `path` until the disk has no byte left.
function fillDisk(path) {
  const fd = openSync(path, 'a');
  const block = Buffer.alloc(4096, 7);
  try {
    for (;;) writeSync(fd, block);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
}

test('deleting and clearing work on a full disk', async (t) => {
  const mount = mkdtempSync(join(tmpdir(), 'stashwell-full-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', mount], { stdio: 'pipe' });
  } catch (e) {
    rmSync(mount, { recursive: true, force: true });
    t.skip(`cannot mount a tmpfs here (needs root): ${String(e.stderr ?? e.message).trim()}`);
    return;
  }
  let host;
  try {
    const data = join(mount, 'data');
    host = await Host.start({ dataDir: data });
    assert.ok(existsSync(join(data, 'stashwell.db-reserve')), 'the reserve is written while there is room');
    for (let i = 0; i < 5; i++) await host.copy({ text: `note ${i} `, repeat: 20000 });
    const ids = (await host.call('list_items', { category: 'text', limit: 10, offset: 0 })).map((item) => item.id);
    assert.equal(ids.length, 5);
    await host.call('set_pinned', { id: ids[0], pinned: true });

    fillDisk(join(mount, 'filler-1'));
    assert.equal(await host.fails('set_pinned', { id: ids[1], pinned: true }), 'database or disk is full');
    // The write that failed changed nothing.
    const listed = await host.call('list_items', { category: 'text', limit: 10, offset: 0 });
    assert.deepEqual(listed.map((i) => i.pinned), [true, false, false, false, false]);
    assert.equal(await host.call('delete_item', { id: ids[1] }), null);
    assert.equal(await host.call('clear_category', { category: 'text' }), 3);
    assert.deepEqual((await host.call('list_items', { category: 'text', limit: 10, offset: 0 })).map((i) => i.id),
      [ids[0]]);

    // Once the other application's files are gone, everything works again.
    rmSync(join(mount, 'filler-1'));
    assert.equal(await host.call('delete_item', { id: ids[0] }), null);
    assert.deepEqual(await host.call('list_items', { category: 'text', limit: 10, offset: 0 }), []);
  } finally {
    if (host) await host.stop();
    try {
      execFileSync('umount', [mount], { stdio: 'pipe' });
    } catch {
      execFileSync('umount', ['-l', mount], { stdio: 'pipe' });
    }
    rmSync(mount, { recursive: true, force: true });
  }
});
