// The browser harness itself: a small fixture document talks to a real host
// through the bridge, so a fault in the harness cannot pass for a fault (or a
// success) of the real document.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, closeBrowsers, withWindow, ORIGIN } from './harness.mjs';

const fixture = new URL('./fixtures/bridge/', import.meta.url).pathname;
after(closeBrowsers);

test('calls reach the host and answer with its value or its error text', async () => {
  await withWindow({ uiRoot: fixture, before: (host) => host.copy({ text: 'from the shelf' }) }, async (win) => {
    await win.page.waitForFunction(() => document.getElementById('out').textContent !== '');
    assert.equal(await win.page.textContent('#out'), 'from the shelf');
    const cases = [
      { cmd: 'app_version', args: undefined, expect: { ok: '0.3.6' } },
      { cmd: 'get_text', args: { id: 999 }, expect: { err: 'no such item' } },
      { cmd: 'no_such_command', args: {}, expect: { errMatch: /no_such_command/ } },
    ];
    for (const c of cases) {
      const got = await win.page.evaluate(([cmd, args]) => window.stashwell.call(cmd, args)
        .then((ok) => ({ ok }), (err) => ({ err, type: typeof err })), [c.cmd, c.args]);
      if (c.expect.errMatch) assert.match(got.err, c.expect.errMatch, c.cmd);
      else assert.deepEqual(got.ok !== undefined ? { ok: got.ok } : { err: got.err }, c.expect, c.cmd);
      if ('err' in got) assert.equal(got.type, 'string', 'errors are plain strings');
    }
    assert.deepEqual(win.callsOf('get_text').map((c) => c.answer), [{ err: 'no such item' }]);
  });
});

test('host events reach the handlers in order, with numbers as a web view parses them', async () => {
  await withWindow({ uiRoot: fixture }, async (win) => {
    await win.copy({ text: 'one' });
    await win.host.call('set_pause', { minutes: -1 });
    await win.copy({ files: ['/tmp/x'] });
    await win.eventsDelivered();
    const seen = await win.page.evaluate(() => window.seen);
    assert.deepEqual(seen.map(([name]) => name), ['new-item', 'pause']);
    assert.equal(seen[0][1], 'text');
    assert.equal(typeof seen[1][1], 'number');
    assert.ok(seen[1][1] > 4e18, 'paused until resumed');
  });
});

test('a host started after the page delivers its start-up events to a listening document', async () => {
  await withWindow({ uiRoot: fixture, hostAfterPage: 'summon-failed', hostArgs: ['--hold-shortcut', 'Control+Backquote'] }, async (win) => {
    await win.eventsDelivered();
    const seen = await win.page.evaluate(() => window.seen);
    assert.equal(seen.length, 1);
    assert.equal(seen[0][0], 'summon-failed');
    assert.match(seen[0][1], /^i18n:\{"key":"error\.summon\.taken"/);
  });
});

test('policy violations, stray requests and missing files are recorded as problems', async () => {
  const win = await openWindow({ uiRoot: fixture });
  try {
    assert.deepEqual(win.problems(), []);
    await win.page.evaluate(() => {
      const img = document.createElement('img');
      img.src = 'https://elsewhere.example/pixel.png';
      document.body.append(img);
      const s = document.createElement('script');
      s.textContent = 'window.inlineRan = true';
      document.body.append(s);
    });
    await win.page.evaluate(() => fetch('/nothing-here.json').catch(() => {}));
    await win.page.evaluate((o) => fetch(`${o}/bridge.js`).then((r) => r.headers.get('content-security-policy')), ORIGIN)
      .then((csp) => assert.match(csp, /default-src 'self'/));
    await new Promise((r) => setTimeout(r, 200));  // violation reports are queued tasks
    assert.equal(await win.page.evaluate(() => window.inlineRan), undefined, 'inline script must not run');
    const problems = win.problems().join('\n');
    assert.match(problems, /CSP: img-src/);
    assert.match(problems, /CSP: script-src/);
    assert.match(problems, /missing file: \/nothing-here\.json/);
    await win.page.goto('https://elsewhere.example/').catch(() => {});
    assert.match(win.problems().join('\n'), /request outside the origin: https:\/\/elsewhere\.example\//);
    assert.throws(() => win.assertClean(), /reported problems/);
  } finally {
    await win.close({ check: false });
  }
});
