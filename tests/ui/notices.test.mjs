// The window's notices and its keys: the pause bar after a pause from the
// tray, the skip and refusal counters and their list, the summon-failure
// banner, Help, and the Escape ladder. Everything is driven through the real
// core: the tray's menu, private and refused copies, a held shortcut.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { withWindow, closeBrowsers, scratch } from './harness.mjs';
import { tr, trPlural } from './words.mjs';

after(closeBrowsers);

const textIs = (page, selector, want) => page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [selector, want], { timeout: 10000 })
  .catch(async () => assert.equal(await page.textContent(selector), want, selector));
const PRIVATE = { ExcludeClipboardContentFromMonitorProcessing: null };
const CARD = '4111111111111111';

test('a pause from the tray shows the bar at once; its button resumes', async () => {
  await withWindow({}, async (win) => {
    const { page, host } = win;
    assert.equal(await page.isHidden('#pause-bar'), true);
    await host.call('host.tray_click', { item: 'pause' });
    await win.eventsDelivered();
    await page.waitForSelector('#pause-bar:not([hidden])');
    assert.equal(await page.textContent('#pause-bar span'), tr('en', 'pause.untilResumed'));
    assert.equal(await page.textContent('#pause-bar button'), tr('en', 'pause.resume'));
    assert.equal(await page.getAttribute('#pause-bar', 'role'), 'status');
    // The bar speaks the language the user switches to.
    await page.click('#lang-btn');
    await page.click('#lang-menu .lang-option[lang=fr]');
    await textIs(page, '#pause-bar span', tr('fr', 'pause.untilResumed'));
    await page.click('#lang-btn');
    await page.click('#lang-menu .lang-option[lang=en]');
    await textIs(page, '#pause-bar button', tr('en', 'pause.resume'));

    await page.click('#pause-bar button');
    await page.waitForSelector('#pause-bar', { state: 'hidden' });
    await textIs(page, '#toast', tr('en', 'pause.resumed'));
    assert.equal(await host.call('get_pause'), 0);
    // Copies are kept again.
    await win.copy({ text: 'after the pause' });
    await page.waitForSelector('#list .item');

    // A timed pause ends by itself: the core's clock moves, the bar goes.
    await host.call('set_pause', { minutes: 15 });
    await win.eventsDelivered();
    const until = await host.call('get_pause');
    const time = await page.evaluate((s) => new Date(s * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }), until);
    await textIs(page, '#pause-bar span', tr('en', 'pause.until', { time }));
  });
});

test('a window opened while paused shows the bar from the start', async () => {
  await withWindow({ before: (host) => host.call('set_pause', { minutes: -1 }) }, async (win) => {
    await win.waitCall('get_pause');
    await win.page.waitForSelector('#pause-bar:not([hidden])');
    assert.equal(await win.page.textContent('#pause-bar span'), tr('en', 'pause.untilResumed'));
  });
});

test('the status bar counts private and refused copies, and its list names the apps', async () => {
  await withWindow({
    before: async (host) => {
      // One private copy before the window opens: the start-up count.
      await host.copy({ text: 'hunter2', owner: 'KeePassXC.exe', marks: PRIVATE });
    },
  }, async (win) => {
    const { page, host } = win;
    await textIs(page, '#skips', trPlural('en', 'status.skipped', 1));
    assert.equal(await page.getAttribute('#skips', 'title'), tr('en', 'status.skipped.tip'));
    // Events from the core move the counter.
    await win.copy({ text: 'pw', owner: 'KeePassXC.exe', marks: PRIVATE });
    await win.copy({ text: 'pw2', owner: null, marks: PRIVATE });
    await textIs(page, '#skips', trPlural('en', 'status.skipped', 3));
    await win.copy({ text: CARD, owner: 'notes.exe' });
    await win.copy({ text: CARD, owner: null });
    await textIs(page, '#skips', `${trPlural('en', 'status.skipped', 3)} · ${trPlural('en', 'status.refused', 2)}`);

    await page.click('#skips');
    await page.waitForSelector('#skip-list:not([hidden])');
    assert.equal(await page.getAttribute('#skips', 'aria-expanded'), 'true');
    const titles = await page.$$eval('#skip-list .skip-title', (ts) => ts.map((t) => t.textContent));
    assert.deepEqual(titles, [tr('en', 'status.skipped.listTitle'), tr('en', 'guard.listTitle')]);
    const sources = await page.$$eval('#skip-list ul.skip-apps:not(.refused) li', (ls) => ls.map((l) => ({
      name: l.querySelector('.skip-app')?.textContent, n: l.querySelector('.skip-n')?.textContent, unnamed: l.classList.contains('unnamed'),
    })));
    assert.deepEqual(sources.find((s) => s.name === 'KeePassXC'), { name: 'KeePassXC', n: trPlural('en', 'status.skipped.times', 2), unnamed: false });
    assert.deepEqual(sources.find((s) => s.unnamed), { name: tr('en', 'status.skipped.unknown'), n: trPlural('en', 'status.skipped.times', 1), unnamed: true });
    const unnamedStyle = await page.$eval('#skip-list li.unnamed .skip-app', (s) => getComputedStyle(s).fontStyle);
    assert.equal(unnamedStyle, 'italic');

    const refused = page.locator('#skip-list ul.refused li');
    assert.equal(await refused.count(), 2);
    const named = refused.filter({ hasText: 'notes' });
    const anonymous = page.locator('#skip-list ul.refused li.unnamed');
    assert.match(await named.locator('.skip-kind').textContent(), new RegExp(tr('en', 'guard.kind.card')));
    assert.equal(await named.locator('button').count(), 2);
    assert.equal(await anonymous.locator('button').count(), 1, 'no "never capture" for an app without a name');
    assert.equal(await anonymous.locator('button').textContent(), tr('en', 'guard.keep'));

    // "Never capture" acts and leaves the list open.
    await named.locator('button').nth(1).click();
    await textIs(page, '#toast', tr('en', 'guard.neverDone', { app: 'notes' }));
    assert.deepEqual(await host.call('get_never_capture'), ['notes']);
    assert.equal(await page.isVisible('#skip-list'), true);
    // "Keep ones like this": the next card is kept.
    await anonymous.locator('button').click();
    await textIs(page, '#toast', tr('en', 'guard.kept', { kind: tr('en', 'guard.kind.card') }));
    await win.copy({ text: CARD, owner: 'other.exe' });
    assert.equal((await host.call('counts', { category: 'text' }))[0], 1);

    // A click outside closes it, so does Escape.
    await page.click('#list', { position: { x: 10, y: 10 } });
    await page.waitForSelector('#skip-list', { state: 'hidden' });
    assert.equal(await page.getAttribute('#skips', 'aria-expanded'), 'false');
    await page.click('#skips');
    await page.waitForSelector('#skip-list:not([hidden])');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#skip-list', { state: 'hidden' });
    assert.equal((await host.call('host.window')).visible, true);
  });
});

test('only guard refusals: the counter and list show only the guard part', async () => {
  await withWindow({ before: async (host) => { await host.copy({ text: CARD, owner: 'a.exe' }); await host.copy({ text: CARD, owner: 'a.exe' }); } }, async (win) => {
    const { page } = win;
    await textIs(page, '#skips', trPlural('en', 'status.refused', 2));
    await page.click('#skips');
    await page.waitForSelector('#skip-list:not([hidden])');
    assert.deepEqual(await page.$$eval('#skip-list .skip-title', (ts) => ts.map((t) => t.textContent)), [tr('en', 'guard.listTitle')]);
    assert.equal(await page.$$eval('#skip-list ul.skip-apps:not(.refused)', (u) => u.length), 0);
  });
});

test('a summon shortcut held by another app puts a red banner on top', async () => {
  await withWindow({ hostAfterPage: 'summon-failed', hostArgs: ['--hold-shortcut', 'Control+Backquote'] }, async (win) => {
    const { page } = win;
    await win.eventsDelivered();
    await page.waitForSelector('.banner.bad');
    const banner = await page.evaluate(() => {
      const b = document.querySelector('.banner.bad');
      return { text: b.textContent, beforeApp: b.nextElementSibling === document.getElementById('app') || b.compareDocumentPosition(document.getElementById('app')) & Node.DOCUMENT_POSITION_FOLLOWING, color: getComputedStyle(b).color };
    });
    assert.ok(banner.beforeApp, 'the banner sits before the app');
    assert.equal(banner.color, 'rgb(179, 38, 30)');
    assert.ok(!banner.text.startsWith('i18n:'), `decoded: ${banner.text}`);
    const taken = tr('en', 'error.summon.taken', { shortcut: 'Control+Backquote', error: '\u0000' }).split('\u0000');
    assert.ok(banner.text.startsWith(taken[0]) && banner.text.endsWith(taken[1]), banner.text);
  });
});

test('Help answers in the current platform\'s words and names the current shortcut', async () => {
  await withWindow({ before: (host) => host.call('set_summon_shortcut', { spec: 'Control+Alt+KeyK' }) }, async (win) => {
    const { page } = win;
    await page.click('#help-btn');
    await page.waitForSelector('#help .faq');
    assert.match(await page.getAttribute('#help-btn', 'class'), /\bactive\b/);
    assert.equal(await page.$$eval('#tabs .tab.active', (t) => t.length), 0);
    const faqs = await page.$$eval('#help .faq', (fs) => fs.map((f) => f.children[1]?.textContent));
    const ctrlAltK = `\u2066${tr('en', 'key.control.windows')} + ${tr('en', 'key.alt.windows')} + K\u2069`;
    assert.equal(faqs[0], tr('en', 'help.what.a.windows', { summon: ctrlAltK }));
    assert.equal(faqs[1], tr('en', 'help.paste.a.windows'));
    assert.equal(faqs[5], `${tr('en', 'outbound.shared')} ${tr('en', 'outbound.windows')}`);
    assert.equal(await page.$$eval('#help .faq', (f) => f.length), 14);
    await page.click('#help button.primary.rate, #help > button.primary');
    await page.waitForSelector('#toast.bad:not([hidden])');
    assert.equal(await page.textContent('#toast'), tr('en', 'error.rate.notStore'));
    // The help button toggles back to the list.
    await page.click('#help-btn');
    await page.waitForSelector('#list:not([hidden])');
    assert.equal(await page.isHidden('#help'), true);
  });
});

test('Escape closes one thing at a time, then hides the window', async () => {
  await withWindow({ before: (host) => host.copy({ text: 'something' }) }, async (win) => {
    const { page, host } = win;
    await page.waitForSelector('#list .item');
    await page.fill('#search', 'some');
    await win.waitCall('search_items');
    await page.click('#help-btn');
    await page.waitForSelector('#help .faq');
    await page.click('#lang-btn');
    const steps = [
      { after: async () => assert.equal(await page.isHidden('#lang-menu'), true, 'menu closed first') },
      { after: async () => { await page.waitForSelector('#list:not([hidden])'); assert.equal(await page.inputValue('#search'), 'some', 'the search stays while leaving Help'); } },
      { after: async () => assert.equal(await page.inputValue('#search'), '') },
      { after: async () => { await win.waitCall('hide_window'); assert.equal((await host.call('host.window')).visible, false); } },
    ];
    for (const [i, step] of steps.entries()) {
      assert.equal(win.callsOf('hide_window').length, 0, `not hidden before step ${i}`);
      await page.keyboard.press('Escape');
      await step.after();
    }
    // Hidden and shown again, the window is as it was left.
    await host.call('host.summon');
    assert.equal((await host.call('host.window')).visible, true);
    assert.equal(await page.isVisible('#list .item'), true);
  });
});

test('Ctrl+F focuses the search from anywhere and Ctrl+, toggles Settings', async () => {
  await withWindow({}, async (win) => {
    const { page } = win;
    await page.click('#help-btn');
    await page.waitForSelector('#help .faq');
    await page.keyboard.press('Control+f');
    await page.waitForSelector('#list:not([hidden])');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('#settings:not([hidden])');
    assert.match(await page.getAttribute('#settings-btn', 'class'), /\bactive\b/);
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('#list:not([hidden])');
  });
});

test('a notice from the desktop (GNOME without its extension) is a banner with the command, in the user\'s language', async () => {
  // The text the GNOME session sends as its desktop-notice event.
  // The command is isolated left to right, so Arabic lays it out whole.
  const command = '\u2066gnome-extensions enable com.quillmoorworks.stashwell@quillmoorworks.com\u2069';
  const notice = `i18n:${JSON.stringify({ key: 'error.gnome.extension', vars: { command } })}`;
  for (const lang of ['en', 'ar']) {
    await withWindow({ languages: [lang] }, async (win) => {
      const { page } = win;
      await win.waitSubscribed('desktop-notice');
      await page.evaluate((payload) => window.__stashwellEvent('desktop-notice', payload), notice);
      await page.waitForSelector('.banner.bad');
      assert.equal(await page.textContent('.banner.bad'), tr(lang, 'error.gnome.extension', { command }));
    });
  }
});

test('a shelf recovered at start is told in the window, in the chosen language, until dismissed', async () => {
  const { dir, remove } = scratch();
  const data = join(dir, 'data');
  mkdirSync(data);
  writeFileSync(join(data, 'stashwell.db'), Buffer.alloc(8192, 0x41));  // not a database any more
  await withWindow({ hostDataDir: data }, async (win) => {
    const { page, host } = win;
    const notice = await host.call('get_shelf_recovery');
    assert.equal(notice.items, 0);
    const words = (lang) => tr(lang, 'recovery.notice', { items: trPlural(lang, 'rule.items', 0), path: `\u2066${notice.kept}\u2069` });
    await page.waitForSelector('#recovery-notice:not([hidden])');
    await textIs(page, '#recovery-notice .notice-text', words('en'));
    assert.equal(await page.textContent('#recovery-notice button'), tr('en', 'recovery.dismiss'));
    assert.equal(await page.getAttribute('#recovery-notice', 'role'), 'status');
    assert.equal(await page.locator('#recovery-notice').count(), 1);
    await page.click('#lang-btn');
    await page.click('#lang-menu .lang-option[lang=ar]');
    await textIs(page, '#recovery-notice .notice-text', words('ar'));
    await page.click('#lang-btn');
    await page.click('#lang-menu .lang-option[lang=en]');
    await textIs(page, '#recovery-notice button', tr('en', 'recovery.dismiss'));

    await page.click('#recovery-notice button');
    await page.waitForSelector('#recovery-notice', { state: 'hidden' });
    assert.equal(await host.call('get_shelf_recovery'), null);
  });
  // Dismissed: the next window (and the next start) says nothing.
  await withWindow({ hostDataDir: data }, async (win) => {
    const asked = await win.waitCall('get_shelf_recovery');
    while (asked.answer === undefined) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(asked.answer, { ok: null });
    await win.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await win.page.isHidden('#recovery-notice'), true);
  });
  remove();
});
