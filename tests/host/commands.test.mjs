// The command bridge as the document meets it: names, argument checks,
// constants, and how every storage command answers bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Host } from './host.mjs';

let host;
before(async () => { host = await Host.start(); });
after(async () => { assert.equal((await host.stop()).code, 0); });

test('unknown names and bad arguments get the bridge error, and no body runs', async () => {
  const cases = [
    ['no_such_command', {}, /not found/],
    ['List_Items', { category: 'text', limit: 1, offset: 0 }, /not found/],  // names are case-sensitive
    ['list_items', { category: 'text', limit: 1 }, /`offset`.*missing/],
    ['list_items', { category: 7, limit: 1, offset: 0 }, /`category`.*string/],
    ['list_items', { category: 'text', limit: 1.5, offset: 0 }, /`limit`/],
    ['list_items', { category: 'text', limit: '5', offset: 0 }, /`limit`/],
    ['list_items', '{"category":"text","limit":9223372036854775808,"offset":0}', /`limit`/],
    ['search_items', { query: 'a', limit: -1 }, /`limit`.*unsigned/],
    ['get_text', {}, /`id`.*missing/],
    ['get_text', { id: null }, /`id`/],
    ['set_pinned', { id: 1, pinned: 'yes' }, /`pinned`.*boolean/],
    ['set_settings', { settings: { category: 'text' } }, /missing field `persist`/],
    ['set_settings', { settings: { category: 'text', persist: true, max_items: 'ten' } }, /max_items/],
    ['get_settings', [1, 2], /expected a JSON object/],
  ];
  for (const [cmd, args, pattern] of cases) {
    assert.match(await host.fails(cmd, args), pattern, `${cmd} ${JSON.stringify(args)}`);
  }
  // Nothing changed behind the failed calls.
  const rules = await host.call('get_settings');
  assert.deepEqual(rules.find((r) => r.category === 'text'),
    { category: 'text', max_items: 200, max_mb: null, persist: true, keep_secs: null });
});

test('constants answer without touching anything', async () => {
  assert.equal(await host.call('host_platform'), 'windows');
  assert.equal(await host.call('app_version'), '0.3.6');
  assert.equal(await host.call('app_version', { extra: 1 }), '0.3.6');  // unknown keys are ignored
});

test('storage commands answer odd but well-typed input with their defined results', async () => {
  assert.deepEqual(await host.call('list_items', { category: 'video', limit: 10, offset: 0 }), []);
  assert.deepEqual(await host.call('list_items', { category: 'text', limit: -1, offset: -5 }), []);
  assert.deepEqual(await host.call('list_items', '{"category":"text","limit":9223372036854775807,"offset":0}'), []);
  assert.deepEqual(await host.call('search_items', '{"query":"x","limit":18446744073709551615}'), []);
  assert.deepEqual(await host.call('counts', { category: 'video' }), [0, 0]);
  assert.equal(await host.fails('get_text', { id: 424242 }), 'no such item');
  assert.equal(await host.fails('get_image', { id: -1 }), 'no such item');
  assert.equal(await host.call('delete_item', { id: 424242 }), null);
  assert.equal(await host.call('set_pinned', { id: 424242, pinned: true }), null);
  assert.equal(await host.call('clear_category', { category: 'video' }), 0);
  assert.equal(await host.call('set_settings', { settings: { category: 'video', persist: false, max_items: 1 } }), null);
  assert.equal((await host.call('get_settings')).length, 4);  // no row was created for video
});

test('search_items without a category searches every category', async () => {
  await host.copy({ text: 'alpha one' });
  await host.copy({ text: 'https://alpha.example.com' });
  const absent = await host.call('search_items', { query: 'ALPHA', limit: 10 });
  const asNull = await host.call('search_items', { category: null, query: 'ALPHA', limit: 10 });
  assert.deepEqual(absent, asNull);
  assert.deepEqual(absent.map((i) => i.category), ['link', 'text']);
  assert.deepEqual(Object.keys(absent[0]), ['id', 'category', 'preview', 'bytes', 'pinned', 'created']);
});
