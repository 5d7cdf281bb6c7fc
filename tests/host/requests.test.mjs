// Request lines that are hostile or broken: each one with a readable id gets
// exactly one error answer, the others a line on standard error; none takes
// the host down or changes anything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Host } from './host.mjs';

let host;
before(async () => { host = await Host.start({ args: ['--max-line', '100000'] }); });
after(async () => { assert.equal((await host.stop()).code, 0); });

const textRule = { category: 'text', max_items: 200, max_mb: null, persist: true, keep_secs: null };

test('deep nesting is refused with an answer, and the host goes on', async () => {
  // 120 KB in the default host; here under a line limit of its own, so the
  // line is sent to a host started without one.
  const plain = await Host.start();
  try {
    const line = '{"id":1000,"cmd":"app_version","args":' + '['.repeat(60000) + ']'.repeat(60000) + '}';
    const answer = await plain.sendLine(line, 1000);
    assert.match(answer.err, /^invalid args for command `app_version`: JSON nested deeper than 128 levels/);
    assert.equal(await plain.call('app_version'), '0.3.6');
  } finally {
    assert.equal((await plain.stop()).code, 0);
  }
});

test('a key given twice fails the command with the decoder message and changes nothing', async () => {
  const cases = [
    ['{"id":1001,"cmd":"set_settings","args":{"settings":{"category":"text","persist":true,"persist":false}}}',
      'invalid args `settings` for command `set_settings`: duplicate field `persist`'],
    ['{"id":1002,"cmd":"set_settings","args":{"settings":{"category":"text","persist":false},"settings":{"category":"text","persist":false}}}',
      'invalid args `settings` for command `set_settings`: duplicate field `settings`'],
    ['{"id":1003,"cmd":"set_pinned","args":{"id":1,"pinned":true,"pinned":false}}',
      'invalid args `pinned` for command `set_pinned`: duplicate field `pinned`'],
    ['{"id":1004,"cmd":"host.copy","args":{"text":"a","marks":{"m":null,"m":1}}}',
      'invalid args `marks` for command `host.copy`: duplicate field `m`'],
  ];
  for (const [line, message] of cases) {
    const id = JSON.parse(line.replace(/"args":.*$/, '"x":0}')).id;
    assert.deepEqual(await host.sendLine(line, id), { id, err: message });
  }
  assert.deepEqual((await host.call('get_settings')).find((r) => r.category === 'text'), textRule);
  assert.deepEqual(await host.call('list_items', { category: 'text', limit: 10, offset: 0 }), []);
});

test('a broken line with a readable id gets one error answer for that id', async () => {
  const cases = [
    [Buffer.concat([Buffer.from('{"id":1010,"cmd":"host.copy","args":{"text":"a'), Buffer.from([0xff]), Buffer.from('"}}')]),
      1010, /invalid UTF-8/],
    ['{"id":1011,"cmd":"host.copy","args":{"text":"\\ud800x"}}', 1011, /lone surrogate/],
    ['{"id":1012,"args":{}}', 1012, /`cmd` is missing/],
    ['{"id":1013,"cmd":["list_items"]}', 1013, /`cmd` is not a string/],
    ['{"id":"text-id","cmd":7}', 'text-id', /`cmd` is not a string/],
    ['{"cmd":"host.copy","args":{"text":"\\udc00"},"id":1014}', 1014, /lone surrogate/],
    ['{"id":1015,"cmd":"app_version","args":{]', 1015, /expected a key/],
  ];
  for (const [line, id, pattern] of cases) {
    const answer = await host.sendLine(line, id);
    assert.equal(answer.id, id);
    assert.match(answer.err, pattern, String(line));
    assert.ok(!('ok' in answer));
  }
  // Nothing reached the clipboard, and every answer above was the only one:
  // a second answer to an id would fail the harness.
  assert.equal(await host.call('host.clipboard'), null);
  assert.equal(await host.call('app_version'), '0.3.6');
});

test('a line without a readable id goes to standard error only', async () => {
  const lines = ['[1,2]', 'not json', '{"cmd":7}', '{"id":1,"id":2,"cmd":"app_version"}',
    Buffer.concat([Buffer.from('{"id":"'), Buffer.from([0xc0]), Buffer.from('","cmd":"app_version"}')])];
  const ignored = () => host.stderr.split('host: ignoring a line').length - 1;
  for (const [i, line] of lines.entries()) {
    await host.sendLine(line);
    assert.equal(await host.call('app_version'), '0.3.6');
    // Standard error comes on its own pipe: wait for this line's note.
    for (let tries = 0; ignored() < i + 1 && tries < 500; tries++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(ignored(), i + 1, String(line));
  }
});

test('an over-long line is refused without reading it whole, and the next line is served', async () => {
  const text = 'x'.repeat(250000);
  const withId = await host.sendLine(`{"id":1020,"cmd":"host.copy","args":{"text":"${text}"}}`, 1020);
  assert.deepEqual(withId, { id: 1020, err: 'request line longer than 100000 bytes' });
  // The id at the end of the line is not in the part that was kept.
  const before = host.stderr;
  await host.sendLine(`{"cmd":"host.copy","args":{"text":"${text}"},"id":1021}`);
  assert.equal(await host.call('app_version'), '0.3.6');
  await host.waitStderr('request line longer than 100000 bytes');
  assert.ok(host.stderr.length > before.length);
  assert.equal(await host.call('host.clipboard'), null);
  // Just under the limit is an ordinary request.
  const fits = 'y'.repeat(99000);
  assert.equal(await host.call('host.copy', { text: fits }), null);
  assert.deepEqual(await host.call("host.clipboard"), { text: fits });
});
