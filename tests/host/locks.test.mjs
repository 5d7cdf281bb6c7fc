// What each user of a lock does once an earlier holder failed inside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Host } from './host.mjs';

const POISONED = 'poisoned lock: another task failed inside';

test('a failure inside the writer lock makes every database command refuse for the rest of the run', async () => {
  const host = await Host.start();
  await host.copy({ text: 'before the failure' });
  await host.call('host.fail_inside', { lock: 'writer' });
  const databaseCommands = [
    ['list_items', { category: 'text', limit: 10, offset: 0 }],
    ['search_items', { query: 'before', limit: 10 }],
    ['counts', { category: 'text' }],
    ['get_text', { id: 1 }],
    ['delete_item', { id: 1 }],
    ['set_pinned', { id: 1, pinned: true }],
    ['clear_category', { category: 'text' }],
    ['get_settings', {}],
    ['set_settings', { settings: { category: 'text', persist: true } }],
  ];
  for (const [cmd, args] of databaseCommands) assert.equal(await host.fails(cmd, args), POISONED, cmd);
  // Constants still answer; pictures still come through the reader.
  assert.equal(await host.call('host_platform'), 'windows');
  assert.equal(await host.call('app_version'), '0.3.6');
  assert.equal(await host.fails('get_image', { id: 1 }), 'not an image');
  // Capture stores nothing, and the sweeper skips its round without an event.
  await host.copy({ text: 'after the failure' });
  await host.call('host.sweep');
  assert.deepEqual(host.eventsNamed('new-item'), ['text']);
  assert.deepEqual(host.eventsNamed('expired'), []);
  assert.equal((await host.stop()).code, 0);
});

test('picture fetching refuses a marked reader, and a marked writer when it has no reader', async () => {
  const host = await Host.start();
  await host.call('host.fail_inside', { lock: 'reader' });
  assert.equal(await host.fails('get_image', { id: 1 }), POISONED);
  assert.deepEqual(await host.call('counts', { category: 'image' }), [0, 0]);  // the writer is untouched
  await host.stop();

  const noReader = await Host.start({ args: ['--no-reader'] });
  await noReader.call('host.fail_inside', { lock: 'writer' });
  assert.equal(await noReader.fails('get_image', { id: 1 }), POISONED);
  await noReader.stop();
});
