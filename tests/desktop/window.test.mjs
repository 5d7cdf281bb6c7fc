// The real window program on a real X display, its document on the real core
// (through the headless host, see window_harness.mjs): the window's
// definition and state reports, the bridge, events, the channel's requests,
// the walls that keep the web view off the network, idle end, drag out.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { WindowRun, screenshot, sleep, until, xdotool, xwininfo } from './window_harness.mjs';

const rows = (w) => w.evaluate(`return [...document.querySelectorAll('#list .item .preview')].map((e) => e.textContent)`);

test('the window opens shown, focused and at its size, titled Stashwell, and reports that state', async () => {
  const w = await WindowRun.start({ env: { STASHWELL_WINDOW_TIMING: '1' } });
  const state = await w.waitState((s) => s.visible && s.active, 'a shown and active window');
  assert.equal(state.minimized, false);
  assert.equal(typeof state.handle, 'number');
  assert.equal(await xdotool('getwindowname', String(state.handle)), 'Stashwell');
  const info = await xwininfo(state.handle);
  assert.equal(info.mapState, 'IsViewable');
  assert.deepEqual([info.width, info.height], [440, 680]);
  assert.equal(Number(await xdotool('getactivewindow')), state.handle);
  // The window cannot be made smaller than its minimum.
  await xdotool('windowsize', String(state.handle), '100', '100');
  await until(async () => (await xwininfo(state.handle)).width !== 440, 'the resize');
  const small = await xwininfo(state.handle);
  assert.deepEqual([small.width, small.height], [360, 480]);
  await w.documentReady();
  await screenshot('window-opened');
  const { window } = await w.stop();
  assert.equal(window.code, 0);
  // Start-up figures for the benchmarks, printed on request.
  assert.match(w.windowErr, /window timing: shown_ms=\d+/);
  assert.match(w.windowErr, /window timing: load_finished_ms=\d+/);
});

test('the document lists the shelf through the bridge and reloads on new-item events', async () => {
  const w = await WindowRun.start();
  await w.copy({ text: 'first copy' });
  await w.copy({ text: 'second <b>copy</b>' });
  await w.documentReady();
  assert.deepEqual(await until(async () => { const r = await rows(w); return r.length === 2 && r; }, 'two rows'),
    ['second <b>copy</b>', 'first copy']);  // newest first, markup shown as text
  assert.ok(w.calls.includes('host_platform') && w.calls.includes('list_items'), w.calls.join());
  // A copy made while the window is open arrives as an event and shows.
  await w.copy({ text: 'third, while open' });
  await until(async () => (await rows(w))[0] === 'third, while open', 'the new row');
  await screenshot('window-rows');
  await w.stop();
});

test('bridge calls resolve with the result or reject with the exact error string', async () => {
  const w = await WindowRun.start();
  await w.documentReady();
  const outcome = (call) => w.evaluate(`
    try { return { ok: await ${call} }; } catch (e) { return { err: e, type: typeof e }; }`);
  const cases = [
    { call: `stashwell.call('app_version')`, expect: { ok: '0.3.6' } },
    { call: `stashwell.call('counts', { category: 'text' })`, expect: { ok: [0, 0] } },
    { call: `stashwell.call('get_text', { id: 4242 })`, expect: { err: 'no such item', type: 'string' } },
    { call: `stashwell.call('set_summon_shortcut', { spec: 'Control+Nope' })`,
      expect: { err: 'i18n:{"key":"error.summon.invalid","vars":{"shortcut":"Control+Nope"}}', type: 'string' } },
    { call: `stashwell.call('get_text', 'not an object')`,
      expect: { err: 'the arguments of get_text must be an object', type: 'string' } },
    { call: `stashwell.call(42)`, expect: { err: 'the command name must be a string', type: 'string' } },
  ];
  for (const c of cases) assert.deepEqual(await outcome(c.call), c.expect, c.call);
  // An unknown command reaches the core's dispatcher and comes back as its error.
  const unknown = await outcome(`stashwell.call('no_such_command')`);
  assert.equal(unknown.type, 'string');
  assert.match(unknown.err, /no_such_command/);
  // Calls in flight together each get their own answer.
  const many = await w.evaluate(`
    return await Promise.all(['text', 'image', 'link', 'file'].map((c) => stashwell.call('list_items', { category: c, limit: 5, offset: 0 })))`);
  assert.deepEqual(many, [[], [], [], []]);
  await w.stop();
});

test('events reach every subscriber, also when one of them throws', async () => {
  const w = await WindowRun.start();
  await w.documentReady();
  await w.evaluate(`
    window.seen = [];
    stashwell.on('pause', () => { throw new Error('a broken handler'); });
    stashwell.on('pause', (p) => window.seen.push(['pause', p]));
    stashwell.on('new-item', (p) => window.seen.push(['new-item', p]));`);
  const until_ = await w.hostCall('set_pause', { minutes: 15 });
  await w.copy({ text: 'counted while paused? no' });  // paused: no new-item
  await w.hostCall('set_pause', { minutes: 0 });
  await w.copy({ files: ['/tmp/a.txt'] });
  const seen = await until(async () => { const s = await w.evaluate('return window.seen'); return s.length === 3 && s; }, 'three events');
  assert.deepEqual(seen, [['pause', until_], ['pause', 0], ['new-item', 'file']]);
  await w.stop();
});

test('the background shows, hides, minimizes and restores the window; every change is reported', async () => {
  const w = await WindowRun.start();
  const xid = await w.xid();
  await w.waitState((s) => s.visible && s.active, 'shown at start');
  const steps = [
    { request: 'hide', state: { visible: false, minimized: false, active: false }, map: 'IsUnMapped' },
    { request: 'show', state: { visible: true, minimized: false, active: true }, map: 'IsViewable' },
    { request: 'minimize', state: { visible: true, minimized: true, active: false }, map: 'IsUnMapped' },
    { request: 'unminimize', state: { visible: true, minimized: false }, map: 'IsViewable' },
    { request: 'focus', state: { visible: true, minimized: false, active: true }, map: 'IsViewable' },
  ];
  for (const step of steps) {
    w.send({ window: step.request });
    const state = await w.waitState((s) => Object.entries(step.state).every(([k, v]) => s[k] === v), step.request);
    assert.equal(state.handle, xid, step.request);
    assert.equal((await xwininfo(xid)).mapState, step.map, step.request);
  }
  if (w.states.length) await screenshot('window-shown-again');
  await w.stop();
});

test('the close button hides the window; the process and its page stay', async () => {
  const w = await WindowRun.start();
  const xid = await w.xid();
  await w.documentReady();
  await w.evaluate('window.kept = 7');
  await w.waitState((s) => s.active, 'the window in front');
  await xdotool('key', 'alt+F4');  // typed at the window in front; the window manager sends the close request
  await w.waitState((s) => !s.visible, 'hidden after the close request');
  assert.equal(w.window.exitCode, null);
  w.send({ window: 'show' });
  await w.waitState((s) => s.visible, 'shown again');
  assert.equal(await w.evaluate('return window.kept'), 7);  // the same document, not a reload
  const { window } = await w.stop();
  assert.equal(window.code, 0);
});

test('the process ends with status 0 on quit, when the channel closes and after staying hidden', async () => {
  const cases = [
    { name: 'quit', end: (w) => w.send({ quit: true }) },
    { name: 'channel closed', end: (w) => w.channel.end() },
    { name: 'hidden for the idle time', env: { STASHWELL_WINDOW_IDLE_SECS: '1' }, end: (w) => w.send({ window: 'hide' }) },
  ];
  for (const c of cases) {
    const w = await WindowRun.start({ env: c.env });
    await w.waitState((s) => s.visible, 'shown');
    c.end(w);
    const { code, signal } = await w.windowExited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, c.name);
    await w.stop();
  }
});

test('a shown window does not end for idleness, and showing it again restarts the idle clock', async () => {
  const w = await WindowRun.start({ env: { STASHWELL_WINDOW_IDLE_SECS: '1' } });
  await w.waitState((s) => s.visible, 'shown');
  await sleep(1800);
  assert.equal(w.window.exitCode, null, 'a visible window stays');
  w.send({ window: 'hide' });
  await w.waitState((s) => !s.visible, 'hidden');
  w.send({ window: 'show' });  // back before the second is over
  await w.waitState((s) => s.visible, 'shown again');
  await sleep(1800);
  assert.equal(w.window.exitCode, null, 'the hidden second did not carry over');
  await w.stop();
});

test('bad lines on the channel are skipped and the window keeps serving', async () => {
  const w = await WindowRun.start();
  await w.documentReady();
  const bad = ['not json\n', '[1,2,3]\n', '"text"\n', '{"window": 5}\n', '{"window": "explode"}\n', '{"drag": {}}\n',
    '{"drag": {"token": "x"}}\n', '{"event": 7}\n', '{"id": 99999, "ok": 1}\n', '{"mystery": true}\n', '{"a":', '1}\n',
    '\n\n\r\n', `{"event": "pause", "payload": "${'x'.repeat(3_000_000)}"}\n`];
  for (const line of bad) w.send(line);
  assert.equal(await w.evaluate(`return await stashwell.call('app_version')`), '0.3.6');
  assert.equal(w.window.exitCode, null);
  await w.stop();
});

test('the web view makes no request outside the application', async () => {
  let connections = 0;
  const server = createServer((req, res) => res.end('hello'));
  server.on('connection', (socket) => {
    connections++;
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const w = await WindowRun.start();
  await w.documentReady();
  const attempts = await w.evaluate(`
    const url = ${JSON.stringify(url)};
    const tries = {};
    tries.fetch = await fetch(url + '/fetch').then(() => 'loaded', () => 'refused');
    tries.xhr = await new Promise((done) => { const x = new XMLHttpRequest(); x.onload = () => done('loaded'); x.onerror = () => done('refused'); x.open('GET', url + '/xhr'); x.send(); });
    const img = new Image(); img.src = url + '/img.png'; document.body.append(img);
    const frame = document.createElement('iframe'); frame.src = url + '/frame'; document.body.append(frame);
    const link = document.createElement('link'); link.rel = 'prefetch'; link.href = url + '/prefetch'; document.head.append(link);
    const style = document.createElement('div'); style.style.backgroundImage = 'url(' + url + '/bg.png)'; document.body.append(style);
    try { new WebSocket(url.replace('http', 'ws') + '/ws'); } catch {}
    try { navigator.sendBeacon(url + '/beacon', 'x'); } catch {}
    try { new EventSource(url + '/events'); } catch {}
    // A picture from a data URL is the application's own and shows.
    tries.dataImage = await new Promise((done) => { const d = new Image(); d.onload = () => done(d.naturalWidth); d.onerror = () => done('refused');
      d.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw=='; });
    // So does a file of its own.
    tries.own = await fetch('i18n/en.json').then((r) => r.json()).then((t) => typeof t['tray.quit'], () => 'refused');
    return tries;`);
  assert.deepEqual(attempts, { fetch: 'refused', xhr: 'refused', dataImage: 1, own: 'string' });
  await sleep(1000);  // time for any stray request of the web view to reach the server
  assert.equal(await w.evaluate('return location.href'), 'stashwell://app/index.html');
  assert.equal(connections, 0);
  await w.stop();
  server.close();
});

test('the document runs under its security policy: no inline script, pictures only from itself or data', async () => {
  const w = await WindowRun.start();
  await w.documentReady();
  const result = await w.evaluate(`
    const s = document.createElement('script'); s.textContent = 'window.inlineRan = true'; document.body.append(s);
    let evalRan = false; try { evalRan = eval('true'); } catch {}
    return { inline: window.inlineRan === true, evalRan, lang: navigator.language.length > 0 };`);
  assert.deepEqual(result, { inline: false, evalRan: false, lang: true });
  await w.stop();
});

test('local storage lives in the data folder and survives a new window process', async () => {
  const w = await WindowRun.start();
  await w.documentReady();
  await w.evaluate(`localStorage.setItem('window-test.kept', 'still here')`);
  w.send({ quit: true });
  await w.windowExited;
  assert.ok(existsSync(join(w.dataDir, 'webview')));
  w.startWindow();
  await w.documentReady();
  assert.equal(await w.evaluate(`return localStorage.getItem('window-test.kept')`), 'still here');
  await w.stop();
});

test('a drag without a held button ends at once with an error; a bad drag is refused with its token', async () => {
  const w = await WindowRun.start();
  await w.waitState((s) => s.visible, 'shown');
  await xdotool('mouseup', '1').catch(() => {});
  const cases = [
    { drag: { token: 1, paths: ['/etc/hostname'] }, error: 'no mouse button is held' },
    { drag: { token: 2, paths: [] }, error: 'nothing to drag' },
    { drag: { token: 3, paths: ['relative/path'] }, error: /./ },
    { drag: { token: 4, paths: [7] }, error: 'a dragged path is not a string' },
  ];
  for (const c of cases) {
    w.send({ drag: c.drag });
    const end = await until(() => w.dragEnds.find((e) => e.token === c.drag.token), `drag ${c.drag.token}`);
    if (c.error instanceof RegExp) assert.match(end.error, c.error);
    else assert.equal(end.error, c.error);
  }
  await w.stop();
});

test('a drag carried by a held button runs until the button is let go, then ends without error', async () => {
  const w = await WindowRun.start();
  const xid = await w.xid();
  await w.documentReady();
  // The window comes on screen only once its list is drawn.
  await w.waitState((s) => s.visible, 'the window shown');
  await xdotool('mousemove', '--window', String(xid), '220', '400');
  await xdotool('mousedown', '1');
  try {
    w.send({ drag: { token: 9, paths: ['/etc/hostname', '/etc/os-release'], image_b64: 'not a picture' } });
    await sleep(1000);
    assert.deepEqual(w.dragEnds, [], 'the drag waits for the button');
    await screenshot('window-dragging');
  } finally {
    await xdotool('mousemove', '--window', String(xid), '200', '300');
    await xdotool('mouseup', '1');
  }
  const end = await until(() => w.dragEnds.find((e) => e.token === 9), 'the drag to end');
  assert.equal(end.error, null);
  await w.stop();
});
