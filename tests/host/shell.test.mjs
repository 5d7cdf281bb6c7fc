// The application shell through a real host: the window and the summon
// shortcut, the tray icon and menu, the interface language, and the start-up
// steps that put them in place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Host, runToEnd, tempFolder } from './host.mjs';

const POISONED = 'poisoned lock: another task failed inside';
const UNTIL_RESUMED = '9223372036854775807';
const invalid = (shortcut) => `i18n:{"key":"error.summon.invalid","vars":{"shortcut":${JSON.stringify(shortcut)}}}`;

const window = (host) => host.call('host.window');
const shown = { visible: true, minimized: false, foreground: true };
const hidden = { visible: false, minimized: false, foreground: false };

// Writes a preference the way something other than Stashwell would, while no
// host runs on the folder.
function storePref(dataDir, key, value) {
  execFileSync('sqlite3', [join(dataDir, 'stashwell.db'),
    `INSERT OR REPLACE INTO prefs(key, value) VALUES ('${key}', '${value}')`]);
}

// Waits (in real time, generously) until `check` holds; answers its last result.
async function eventually(check) {
  let result;
  for (let i = 0; i < 250; i++) {
    result = await check();
    if (result) return result;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return result;
}

// The RGBA bytes of the tray icon as the desktop shows it.
const pixels = (tray) => Buffer.from(tray.image.rgba, 'base64');

test('the summon shortcut hides the window in front and otherwise brings it to the front', async () => {
  const host = await Host.start();
  assert.deepEqual(await window(host), shown);  // every start shows the window

  await host.call('host.summon');
  assert.deepEqual(await window(host), hidden);
  await host.call('host.summon');
  assert.deepEqual(await window(host), shown);

  await host.call('host.foreground');  // another application covers it
  assert.deepEqual(await window(host), { ...shown, foreground: false });
  await host.call('host.summon');
  assert.deepEqual(await window(host), shown);

  await host.call('host.minimize');
  assert.deepEqual(await window(host), { visible: true, minimized: true, foreground: false });
  await host.call('host.summon');
  assert.deepEqual(await window(host), shown);
  assert.equal((await host.stop()).code, 0);
});

test('hiding the window leaves the program running and capturing', async () => {
  const host = await Host.start();
  assert.equal(await host.call('hide_window'), null);
  assert.deepEqual(await window(host), hidden);
  assert.equal(await host.call('hide_window'), null);  // already hidden: still fine
  await host.copy({ text: 'copied while hidden' });
  assert.deepEqual(host.eventsNamed('new-item'), ['text']);
  assert.notEqual(await host.call('host.tray'), null);
  await host.call('host.summon');
  assert.deepEqual(await window(host), shown);
  assert.equal((await host.stop()).code, 0);
});

test('a shortcut held by another application is refused, leaves none, and the stored one returns at the next start', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  let host = await Host.start({ dataDir: data });
  assert.equal(await host.call('set_summon_shortcut', { spec: 'Control+Shift+KeyV' }), null);
  assert.equal(await host.call('get_summon_shortcut'), 'Control+Shift+KeyV');
  assert.deepEqual(await host.call('host.registered_shortcut'),
    { control: true, alt: false, shift: true, super: false, code: 'KeyV' });

  await host.call('host.take_shortcut', { spec: 'Control+Alt+KeyK' });
  const refusal = await host.fails('set_summon_shortcut', { spec: 'Control+Alt+KeyK' });
  assert.ok(refusal.startsWith('i18n:{'), refusal);
  // The variables come sorted by name: error before shortcut.
  assert.match(refusal, /^i18n:\{"key":"error\.summon\.taken","vars":\{"error":"[^"]+","shortcut":"Control\+Alt\+KeyK"\}\}$/);
  assert.equal(await host.call('host.registered_shortcut'), null);
  assert.equal(await host.fails('host.summon'), 'no summon shortcut is registered');
  assert.equal(await host.call('get_summon_shortcut'), 'Control+Shift+KeyV');
  await host.stop();

  host = await Host.start({ dataDir: data });
  assert.equal((await host.call('host.registered_shortcut')).code, 'KeyV');
  await host.call('host.summon');
  assert.deepEqual(await window(host), hidden);
  assert.deepEqual(host.eventsNamed('summon-failed'), []);
  await host.stop();
  remove();
});

test('texts that are not shortcuts are refused and the current one keeps working', async () => {
  const host = await Host.start();
  for (const text of ['', 'Control+', 'Control+Alt', 'Control+Foo', 'Hyper+KeyV', 'Control+ShiftLeft', 'KeyV', 'Control+Q'])
    assert.equal(await host.fails('set_summon_shortcut', { spec: text }), invalid(text), JSON.stringify(text));
  assert.equal(await host.call('get_summon_shortcut'), 'Control+Backquote');
  assert.equal((await host.call('host.registered_shortcut')).code, 'Backquote');
  await host.call('host.summon');
  assert.deepEqual(await window(host), hidden);
  assert.match(await host.fails('set_summon_shortcut', {}), /spec/);  // the bridge's own error
  await host.stop();
});

test('the stored shortcut reads as the default when absent or when the writer lock is marked', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  let host = await Host.start({ dataDir: data });
  assert.equal(await host.call('get_summon_shortcut'), 'Control+Backquote');
  assert.equal(await host.call('set_summon_shortcut', { spec: 'Alt+F8' }), null);
  await host.call('host.fail_inside', { lock: 'writer' });
  assert.equal(await host.call('get_summon_shortcut'), 'Control+Backquote');
  // Registered for this run, but not stored.
  assert.equal(await host.fails('set_summon_shortcut', { spec: 'Control+Digit1' }), POISONED);
  assert.equal((await host.call('host.registered_shortcut')).code, 'Digit1');
  await host.stop();

  host = await Host.start({ dataDir: data });
  assert.equal(await host.call('get_summon_shortcut'), 'Alt+F8');
  assert.equal((await host.call('host.registered_shortcut')).code, 'F8');
  await host.stop();
  remove();
});

test('a stored shortcut that cannot be registered at start is reported once and the program runs without one', async () => {
  const cases = [
    {
      name: 'held by another copy',
      args: ['--hold-shortcut', 'Control+Backquote'],
      prepare: async () => {},
      error: /^i18n:\{"key":"error\.summon\.taken","vars":\{"error":"[^"]+","shortcut":"Control\+Backquote"\}\}$/,
    },
    {
      name: 'not a shortcut',
      args: [],
      prepare: async (data) => {
        await (await Host.start({ dataDir: data })).stop();
        storePref(data, 'summon_shortcut', 'Control+Q');
      },
      error: new RegExp('^' + invalid('Control+Q').replace(/[{}+.]/g, '\\$&') + '$'),
    },
  ];
  for (const c of cases) {
    const { dir, remove } = tempFolder();
    const data = join(dir, 'data');
    mkdirSync(data);
    await c.prepare(data);
    const host = await Host.start({ dataDir: data, args: c.args });
    // Emitted during setup, before anything could listen: it is among the
    // first lines the host wrote.
    const failed = host.eventsNamed('summon-failed');
    assert.equal(failed.length, 1, c.name);
    assert.match(failed[0], c.error, c.name);
    const line = await eventually(() => host.stderr.match(/^summon shortcut: (.*)$/m));
    assert.equal(line?.[1], failed[0], c.name);

    assert.equal(await host.call('host.registered_shortcut'), null, c.name);
    assert.notEqual(await host.call('host.tray'), null, c.name);  // everything else started
    assert.equal(await host.call('set_summon_shortcut', { spec: 'Control+Alt+KeyK' }), null, c.name);
    await host.call('host.summon');
    assert.deepEqual(await window(host), hidden, c.name);
    assert.equal(host.eventsNamed('summon-failed').length, 1, c.name);  // never repeated
    assert.equal((await host.stop()).code, 0);
    remove();
  }
});

test('the tray starts in English, undimmed, and its pause item pauses until resumed and resumes', async () => {
  const host = await Host.start();
  const start = await host.call('host.tray');
  assert.deepEqual({ show: start.show, pause: start.pause, quit: start.quit, tooltip: start.tooltip },
    { show: 'Show Stashwell', pause: 'Pause until I resume', quit: 'Quit', tooltip: 'Stashwell' });
  assert.equal(start.dimmed, false);
  assert.equal(start.max_alpha, 255);

  await host.call('host.tray_click', { item: 'pause' });
  assert.deepEqual(host.eventsNamed('pause'), [UNTIL_RESUMED]);
  assert.equal(await host.call('get_pause'), UNTIL_RESUMED);
  const paused = await host.call('host.tray');
  assert.equal(paused.pause, 'Resume now');
  assert.equal(paused.dimmed, true);
  // Every alpha is two fifths of the undimmed one, rounded down; colours stay.
  const [before, after] = [pixels(start), pixels(paused)];
  assert.equal(after.length, before.length);
  for (let i = 0; i < before.length; i++)
    assert.equal(after[i], i % 4 === 3 ? Math.floor(before[i] * 2 / 5) : before[i], `byte ${i}`);

  await host.copy({ text: 'not kept while paused' });
  assert.deepEqual(host.eventsNamed('new-item'), []);

  await host.call('host.tray_click', { item: 'pause' });
  assert.deepEqual(host.eventsNamed('pause'), [UNTIL_RESUMED, 0]);
  const resumed = await host.call('host.tray');
  assert.equal(resumed.pause, 'Pause until I resume');
  assert.deepEqual(pixels(resumed), before);

  await host.call('host.tray_click', { item: 'no-such-item' });  // ignored
  assert.deepEqual(host.eventsNamed('pause'), [UNTIL_RESUMED, 0]);
  assert.equal((await host.stop()).code, 0);
});

test('a timed pause dims the tray and its end brings the tray back without any action', async () => {
  const host = await Host.start();
  const until = await host.call('set_pause', { minutes: 15 });
  let tray = await host.call('host.tray');
  assert.equal(tray.pause, 'Resume now');
  assert.equal(tray.dimmed, true);

  const ended = host.waitEvent('pause');
  const now = await host.call('host.clock', { advance: 15 * 60 + 2 });
  assert.ok(now > until);
  assert.equal(await ended, 0);
  // The end is announced from a thread of its own, which hands the tray
  // change to the UI thread right after the event.
  tray = await eventually(async () => {
    const t = await host.call('host.tray');
    return !t.dimmed && t;
  });
  assert.equal(tray.pause, 'Pause until I resume');
  assert.equal(tray.max_alpha, 255);
  assert.equal((await host.stop()).code, 0);
});

test('set_tray_labels renames the menu, and the pause item at once while paused', async () => {
  const host = await Host.start();
  const fr = { show: 'Afficher Stashwell', quit: 'Quitter', pause: "Suspendre jusqu'à reprise", resume: 'Reprendre' };
  assert.equal(await host.call('set_tray_labels', fr), null);
  let tray = await host.call('host.tray');
  assert.deepEqual([tray.show, tray.pause, tray.quit], [fr.show, fr.pause, fr.quit]);

  await host.call('host.tray_click', { item: 'pause' });
  assert.equal((await host.call('host.tray')).pause, 'Reprendre');

  const ar = { show: 'إظهار Stashwell', quit: 'إنهاء', pause: 'إيقاف مؤقت', resume: 'استئناف الآن' };
  await host.call('set_tray_labels', ar);
  tray = await host.call('host.tray');
  assert.deepEqual([tray.show, tray.pause, tray.quit, tray.dimmed], [ar.show, ar.resume, ar.quit, true]);

  await host.call('host.tray_click', { item: 'pause' });
  assert.equal((await host.call('host.tray')).pause, ar.pause);
  assert.match(await host.fails('set_tray_labels', { show: 'a', quit: 'b', pause: 'c' }), /resume/);
  assert.equal((await host.call('host.tray')).show, ar.show);  // nothing changed by the refused call
  await host.stop();
});

test('a theme change shows the other glyph at the next refresh, not before', async () => {
  const host = await Host.start();
  const red = (tray) => {
    const rgba = pixels(tray);
    for (let i = 0; i < rgba.length; i += 4) if (rgba[i + 3] === 255) return rgba[i];
    return -1;
  };
  const dark = await host.call('host.tray');
  assert.ok(red(dark) > 200, 'the light glyph on a dark theme');

  await host.call('host.theme', { light: true });
  assert.deepEqual(pixels(await host.call('host.tray')), pixels(dark));
  await host.call('set_pause', { minutes: -1 });
  await host.call('set_pause', { minutes: 0 });
  const light = await host.call('host.tray');
  assert.ok(red(light) < 100, 'the dark glyph on a light theme');
  assert.equal(light.max_alpha, 255);
  await host.stop();
});

test('the tray brings the window up: a left click and the show item', async () => {
  const host = await Host.start();
  await host.call('hide_window');
  await host.call('host.tray_click', { icon: 'left' });
  assert.deepEqual(await window(host), shown);

  await host.call('host.foreground');  // the menu opens in front of the window
  await host.call('host.tray_click', { item: 'show' });
  assert.deepEqual(await window(host), shown);
  await host.stop();
});

test('the quit item ends the host with status 0, also while a timed pause is pending', async () => {
  const host = await Host.start();
  await host.call('set_pause', { minutes: 15 });
  await host.call('host.tray_click', { item: 'quit' });
  // Input stays open: the host ends on its own. (The harness keeps nothing
  // waiting on an exit, so keep the test alive meanwhile.)
  const keepAlive = setInterval(() => {}, 1000);
  const status = await host.exited.finally(() => clearInterval(keepAlive));
  assert.deepEqual(status, { code: 0, signal: null });
  host.folder?.remove();
});

test('the interface language: the five words are kept, anything else is refused or reads as system', async () => {
  const { dir, remove } = tempFolder();
  const data = join(dir, 'data');
  let host = await Host.start({ dataDir: data });
  assert.equal(await host.call('get_ui_language'), 'system');
  for (const choice of ['ar', 'en', 'es', 'fr', 'system']) {
    assert.equal(await host.call('set_ui_language', { choice }), null);
    assert.equal(await host.call('get_ui_language'), choice);
  }
  await host.call('set_ui_language', { choice: 'ar' });
  for (const choice of ['EN', 'en-US', 'de', '', ' fr', 'system '])
    assert.equal(await host.fails('set_ui_language', { choice }), `Unknown interface language: ${choice}`);
  assert.equal(await host.call('get_ui_language'), 'ar');  // nothing stored by the refusals
  await host.stop();

  for (const stored of ['de', 'EN', 'fr ']) {
    storePref(data, 'ui_language', stored);
    host = await Host.start({ dataDir: data });
    assert.equal(await host.call('get_ui_language'), 'system', stored);
    await host.stop();
  }

  host = await Host.start({ dataDir: data });
  await host.call('set_ui_language', { choice: 'es' });
  await host.call('host.fail_inside', { lock: 'writer' });
  assert.equal(await host.call('get_ui_language'), 'system');
  assert.equal(await host.fails('set_ui_language', { choice: 'fr' }), POISONED);
  assert.equal(await host.fails('set_ui_language', { choice: 'de' }), 'Unknown interface language: de');
  await host.stop();
  remove();
});

test('a tray icon the system refuses ends start-up with the setup failure report', async () => {
  const { dir, remove } = tempFolder();
  const { code, stderr } = await runToEnd(join(dir, 'data'), ['--tray-fails']);
  assert.notEqual(code, 0);
  assert.match(stderr, /^Failed to setup app: the notification area refused the icon$/m);
  assert.doesNotMatch(stderr, /summon shortcut:/);  // the steps after the tray did not run
  remove();
});

test('host.clock refuses an advance that would take the clock past its range, and keeps its time', async () => {
  const host = await Host.start();
  const now = BigInt(await host.call('host.clock', { advance: 0 }));
  const far = await host.call('host.clock', '{"advance": 4611686018427387904}');  // 2^62
  assert.equal(BigInt(far), now + 4611686018427387904n);
  for (const advance of ['4611686018427387904', '9223372036854775807', '-9223372036854775808', '9223372036854775808', '1.5'])
    assert.match(await host.fails('host.clock', `{"advance": ${advance}}`), /^(clock advance out of range|host\.clock: `advance` must be)/);
  assert.equal(BigInt(await host.call('host.clock', { advance: 0 })) - BigInt(far) < 5n, true);
  // Back down within range still works, and the core goes on.
  assert.equal(BigInt(await host.call('host.clock', '{"advance": -4611686018427387904}')) - now < 5n, true);
  assert.equal((await host.stop()).code, 0);
});
