// System integration: start at sign-in in every kind of installation, the
// Store rating prompt and review link, and the fixed update answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Host } from './host.mjs';

const POISONED = 'poisoned lock: another task failed inside';
const DAY = 86400;

const i18n = (key, vars = {}) => 'i18n:' + JSON.stringify({ key, vars });
const OFF = { state: 'off', note: null, locked: false };
const ON = { state: 'on', note: null, locked: false };
const BLOCKED_BY_USER = { state: 'blockedByUser', note: i18n('error.autostart.blockedByUser.windows'), locked: true };
const BLOCKED_BY_POLICY = { state: 'blockedByPolicy', note: i18n('error.autostart.blockedByPolicy'), locked: true };

// Standard error arrives on its own pipe, apart from the answers.
async function stderrLine(host, prefix) {
  for (let i = 0; i < 500; i++) {
    const line = host.stderr.split('\n').find((l) => l.startsWith(prefix));
    if (line !== undefined) return line;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.fail(`no standard-error line starting with "${prefix}" in:\n${host.stderr}`);
}

test('packaged: the startup task state is read afresh on every call, and a failing read is off', async () => {
  const host = await Host.start();
  for (const pkg of ['sideloaded', 'store']) {
    const cases = [[0, OFF], [1, BLOCKED_BY_USER], [2, ON], [3, BLOCKED_BY_POLICY], [4, ON], [9, OFF]];
    for (const [task, expected] of cases) {
      await host.call('host.install', { package: pkg, task, sign_in: true });
      assert.deepEqual(await host.call('get_autostart'), expected, `${pkg}, task ${task}`);
    }
    await host.call('host.install', { task: 2, task_fails: { read: true } });
    assert.deepEqual(await host.call('get_autostart'), OFF, `${pkg}, failing lookup`);
    await host.call('host.install', { task_fails: {} });
  }
  // The status object keeps its key order on the wire.
  assert.deepEqual(Object.keys(await host.call('get_autostart')), ['state', 'note', 'locked']);
  await host.stop();
});

test('packaged: switching asks the task and answers what the system keeps', async () => {
  const host = await Host.start();
  const cases = [
    // [task before, on, answer, task after]
    [0, true, ON, 2],
    [2, false, OFF, 0],
    [1, true, BLOCKED_BY_USER, 1],  // the user's choice stands, and the call still succeeds
    [1, false, BLOCKED_BY_USER, 1],
    [3, true, BLOCKED_BY_POLICY, 3],
    [4, false, ON, 4],  // a policy keeps it on: the re-read says so
  ];
  for (const [before, on, expected, after] of cases) {
    await host.call('host.install', { package: 'store', task: before });
    assert.deepEqual(await host.call('set_autostart', { on }), expected, `task ${before}, on ${on}`);
    assert.equal((await host.call('host.install', {})).task, after, `task ${before}, on ${on}`);
  }

  const failures = [
    [{ read: true }, true, i18n('error.autostart.winRead', { error: 'the startup task could not be found' })],
    [{ read: true }, false, i18n('error.autostart.winRead', { error: 'the startup task could not be found' })],
    [{ enable: true }, true, i18n('error.autostart.winRefused', { error: 'the request was refused' })],
    [{ disable: true }, false, i18n('error.autostart.winDisable', { error: 'the task could not be disabled' })],
  ];
  for (const [taskFails, on, error] of failures) {
    await host.call('host.install', { package: 'sideloaded', task: 2, task_fails: taskFails });
    assert.equal(await host.fails('set_autostart', { on }), error, JSON.stringify(taskFails));
    assert.equal((await host.call('host.install', {})).task, 2, 'a failed switch changes nothing');
  }
  assert.match(await host.fails('set_autostart', {}), /`on`.*missing/);
  await host.stop();
});

test('unpackaged: the sign-in entry decides, and its failures come back in its own words', async () => {
  const host = await Host.start();
  // The startup task does not count for an unpackaged copy.
  await host.call('host.install', { package: 'none', task: 2, sign_in: false });
  assert.deepEqual(await host.call('get_autostart'), OFF);
  await host.call('host.install', { task: 1, sign_in: true });
  assert.deepEqual(await host.call('get_autostart'), ON);

  assert.deepEqual(await host.call('set_autostart', { on: false }), OFF);
  assert.equal((await host.call('host.install', {})).sign_in, false);
  assert.deepEqual(await host.call('set_autostart', { on: true }), ON);
  assert.equal((await host.call('host.install', {})).sign_in, true);

  await host.call('host.install', { sign_in_fails: true });
  assert.deepEqual(await host.call('get_autostart'), OFF);
  for (const on of [true, false])
    assert.equal(await host.fails('set_autostart', { on }), 'access denied to the Run key');
  await host.stop();
});

// Writes a rating record through the preference store, as the give-back
// count would have left it.
async function setRecord(host, record) {
  for (const [name, value] of Object.entries(record))
    await host.call('host.set_pref', { key: `rating.${name}`, value: String(value) });
}

async function readyRecord(host) {
  const today = Math.floor((await host.call('host.clock')) / DAY);
  await setRecord(host, { put_backs: 20, days: 5, last_day: today });
}

test('outside the Store nothing asks and the review button refuses', async () => {
  const host = await Host.start();
  await setRecord(host, { put_backs: 500, days: 200, last_day: 1 });
  for (const pkg of ['none', 'sideloaded']) {
    await host.call('host.install', { package: pkg });
    assert.equal(await host.call('rating_moment'), false, pkg);
    assert.equal(await host.fails('open_store_review'), i18n('error.rate.notStore'), pkg);
  }
  const install = await host.call('host.install', {});
  assert.equal(install.rating_asks, 0);
  assert.deepEqual(install.links, []);
  await host.stop();
});

test('a Store copy asks once per version and at most three times in 365 days', async () => {
  const host = await Host.start();
  await host.call('host.install', { package: 'store' });
  await readyRecord(host);
  const asks = async () => (await host.call('host.install', {})).rating_asks;

  assert.equal(await host.call('rating_moment'), true);
  assert.equal(await asks(), 1);
  assert.equal(await stderrLine(host, 'rating ask'), 'rating ask: Succeeded');
  assert.equal(await host.call('rating_moment'), false, 'same version');
  assert.equal(await asks(), 1);

  // Two more versions, two more asks; a fourth version within the year does not ask.
  for (const version of ['0.3.4', '0.3.5']) {
    await host.call('host.set_pref', { key: 'rating.version', value: version });
    assert.equal(await host.call('rating_moment'), true, version);
  }
  await host.call('host.set_pref', { key: 'rating.version', value: '0.3.7' });
  assert.equal(await host.call('rating_moment'), false, 'three asks within 365 days');
  assert.equal(await asks(), 3);

  // A year later the old asks no longer count.
  await host.call('host.clock', { advance: 365 * DAY + 1 });
  assert.equal(await host.call('rating_moment'), true);
  assert.equal(await asks(), 4);
  await host.stop();
});

test('a failing Store request is only a line on standard error', async () => {
  const host = await Host.start();
  await host.call('host.install', { package: 'store', rating_fails: true });
  await readyRecord(host);
  assert.equal(await host.call('rating_moment'), true);
  assert.equal(await stderrLine(host, 'rating ask'), 'rating ask failed: the Store did not answer');
  // The ask was recorded before it was made, so this version is done.
  assert.equal(await host.call('rating_moment'), false);
  await host.stop();
});

test('moments arriving together ask the Store only once', async () => {
  const host = await Host.start();
  await host.call('host.install', { package: 'store' });
  await readyRecord(host);
  const answers = await Promise.all(Array.from({ length: 6 }, () => host.call('rating_moment')));
  assert.equal(answers.filter((a) => a === true).length, 1, JSON.stringify(answers));
  assert.equal((await host.call('host.install', {})).rating_asks, 1);
  await host.stop();
});

test('a failure inside the writer lock stops the moment before it asks', async () => {
  const host = await Host.start();
  await host.call('host.install', { package: 'store' });
  await readyRecord(host);
  await host.call('host.fail_inside', { lock: 'writer' });
  assert.equal(await host.fails('rating_moment'), POISONED);
  assert.equal((await host.call('host.install', {})).rating_asks, 0);
  await host.stop();
});

test('the review button opens the Store review link of a Store copy', async () => {
  const host = await Host.start();
  await host.call('host.install', { package: 'store' });
  assert.equal(await host.call('open_store_review'), null);
  const { links } = await host.call('host.install', {});
  assert.equal(links.length, 1);
  assert.match(links[0], /^ms-windows-store:\/\/review\/\?ProductId=[0-9A-Z]{12}$/);

  await host.call('host.install', { links_fail: true });
  assert.equal(await host.fails('open_store_review'),
    i18n('error.rate.wouldNotOpen', { error: 'the system cannot find the file specified' }));
  await host.stop();
});

test('the update commands answer their fixed results every time, naming who updates this copy', async () => {
  const host = await Host.start();
  const cases = [
    ['windows', 'this copy is updated by its store'],
    ['linux', 'this copy is updated by the package manager'],
  ];
  for (const [platform, answer] of cases) {
    await host.call('host.install', { platform });
    assert.equal(await host.call('host_platform'), platform);
    for (let i = 0; i < 2; i++) {
      assert.equal(await host.call('update_check'), null);
      assert.equal(await host.fails('update_install'), answer, platform);
    }
  }
  assert.equal(await host.fails('host.install', { platform: 'macos' }), 'unknown platform');
  await host.stop();
});
