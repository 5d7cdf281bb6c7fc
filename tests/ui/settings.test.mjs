// The Settings panel against the real core: the rules table and Save, a Save
// in which one part fails, the unsaved-changes strip, the shortcut recorder,
// text size, the never-capture list, the IBAN switch, pause and the version.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withWindow, closeBrowsers } from './harness.mjs';
import { tr } from './words.mjs';

after(closeBrowsers);

const CATS = ['text', 'image', 'link', 'file'];
const rulesSection = '#settings .set-section >> nth=0';
const saveBtn = '#settings .set-actions button.primary';
const cancelBtn = '#settings .set-actions button:not(.primary)';
const textIs = (page, selector, want) => page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [selector, want], { timeout: 10000 })
  .catch(async () => assert.equal(await page.textContent(selector), want, selector));

// Decodes an error as the document must: catalogue errors become words.
function errorText(err) {
  if (!err.startsWith('i18n:')) return err;
  const { key, vars } = JSON.parse(err.slice(5));
  return tr('en', key, vars ?? {});
}

async function openSettings(win) {
  await win.page.click('#settings-btn');
  await win.page.waitForSelector(saveBtn);
}

const keepSelect = (page, cat) => page.locator(rulesSection).locator('select').nth(CATS.indexOf(cat));
const limitField = (page, cat, which) => page.locator(rulesSection).locator('input[type=number]').nth(CATS.indexOf(cat) * 2 + (which === 'mb' ? 1 : 0));

test('changing one tab\'s keep-for and saving stores only that rule', async () => {
  await withWindow({}, async (win) => {
    const { page, host } = win;
    const before = await host.call('get_settings');
    await openSettings(win);
    assert.equal(await page.isDisabled(saveBtn), true);
    assert.equal(await page.isDisabled(cancelBtn), true);
    // Selectors show the rules in text, image, link, file order with the core's values.
    for (const cat of CATS) {
      const rule = before.find((r) => r.category === cat);
      assert.equal(await keepSelect(page, cat).inputValue(), rule.keep_secs === null ? '' : String(rule.keep_secs), cat);
      assert.equal(await limitField(page, cat, 'items').inputValue(), rule.max_items === null ? '' : String(rule.max_items), cat);
    }
    await keepSelect(page, 'image').selectOption('86400');
    assert.equal(await page.isEnabled(saveBtn), true);
    assert.match(await page.getAttribute('#settings .set-actions', 'class'), /\bdirty\b/);
    await page.click(saveBtn);
    await textIs(page, '#toast', tr('en', 'toast.saved'));
    assert.deepEqual(win.callsOf('set_settings').map((c) => c.args.settings.category), ['image']);
    const after = await host.call('get_settings');
    assert.equal(after.find((r) => r.category === 'image').keep_secs, 86400);
    for (const cat of ['text', 'link', 'file']) assert.deepEqual(after.find((r) => r.category === cat), before.find((r) => r.category === cat));
    await page.waitForSelector(`${saveBtn}:disabled`);
    assert.doesNotMatch(await page.getAttribute('#settings .set-actions', 'class'), /\bdirty\b/);
  });
});

test('a limit typed and taken back, or retyped as it was, leaves nothing to save', async () => {
  await withWindow({}, async (win) => {
    const { page, host } = win;
    const text = (await host.call('get_settings')).find((r) => r.category === 'text');
    await openSettings(win);
    const cases = [
      { field: limitField(page, 'text', 'mb'), type: '12', back: '' },
      { field: limitField(page, 'text', 'items'), type: '7', back: text.max_items === null ? '' : String(text.max_items) },
    ];
    for (const c of cases) {
      await c.field.fill(c.type);
      assert.equal(await page.isEnabled(saveBtn), true);
      await c.field.fill(c.back);
      assert.equal(await page.isDisabled(saveBtn), true, `back to "${c.back}"`);
    }
    // Cancel drops an edit.
    await limitField(page, 'link', 'items').fill('3');
    await page.click(cancelBtn);
    await page.waitForSelector(`${saveBtn}:disabled`);
    const link = (await host.call('get_settings')).find((r) => r.category === 'link');
    assert.equal(await limitField(page, 'link', 'items').inputValue(), link.max_items === null ? '' : String(link.max_items));
  });
});

test('the shortcut recorder takes only a key with a modifier, and Escape only stops it', async () => {
  await withWindow({}, async (win) => {
    const { page, host } = win;
    await openSettings(win);
    const box = page.locator('#settings button.shortcut');
    assert.equal(await box.getAttribute('dir'), 'ltr');
    assert.equal(await box.textContent(), `${tr('en', 'key.control.windows')} + \``);
    await box.click();
    assert.match(await box.getAttribute('class'), /\bcapturing\b/);
    assert.equal(await box.textContent(), tr('en', 'settings.shortcut.pressKeys'));
    for (const key of ['Shift', 'Control', 'KeyK']) {
      await page.keyboard.press(key);
      assert.match(await box.getAttribute('class'), /\bcapturing\b/, `${key} alone keeps recording`);
    }
    await page.keyboard.press('Escape');
    assert.doesNotMatch(await box.getAttribute('class'), /\bcapturing\b/);
    assert.equal(await box.textContent(), `${tr('en', 'key.control.windows')} + \``);
    assert.equal(await page.isVisible('#settings'), true, 'Escape while recording keeps Settings');
    assert.equal((await host.call('host.window')).visible, true, 'and the window');
    assert.equal(win.callsOf('hide_window').length, 0);

    const cases = [
      { press: 'Control+Shift+KeyK', shows: `${tr('en', 'key.control.windows')} + ${tr('en', 'key.shift')} + K` },
      { press: 'Control+Alt+Digit1', shows: `${tr('en', 'key.control.windows')} + ${tr('en', 'key.alt.windows')} + 1` },
      { press: 'Alt+Space', shows: `${tr('en', 'key.alt.windows')} + ${tr('en', 'key.space')}` },
      { press: 'Control+F8', shows: `${tr('en', 'key.control.windows')} + F8` },
    ];
    for (const c of cases) {
      await box.click();
      await page.keyboard.press(c.press);
      assert.doesNotMatch(await box.getAttribute('class'), /\bcapturing\b/, c.press);
      assert.equal(await box.textContent(), c.shows, c.press);
      assert.equal(await page.isEnabled(saveBtn), true);
    }
    // Leaving the box stops recording without a change.
    await box.click();
    await page.click('#settings h2, #settings h3 >> nth=0').catch(() => page.locator('#settings').click({ position: { x: 2, y: 2 } }));
    assert.doesNotMatch(await box.getAttribute('class'), /\bcapturing\b/);
    assert.equal(await box.textContent(), cases.at(-1).shows);

    await page.click('#settings button.linkish');
    assert.equal(await box.textContent(), `${tr('en', 'key.control.windows')} + \``);
    assert.equal(await page.isDisabled(saveBtn), true, 'back to the saved shortcut');

    await box.click();
    await page.keyboard.press('Control+Alt+KeyK');
    await page.click(saveBtn);
    await textIs(page, '#toast', tr('en', 'toast.saved'));
    assert.equal(await host.call('get_summon_shortcut'), 'Control+Alt+KeyK');
    assert.deepEqual(await host.call('host.registered_shortcut'), { control: true, alt: true, shift: false, super: false, code: 'KeyK' });
  });
});

test('Save with one failing part keeps what succeeded, reports the first error and stays dirty', async () => {
  await withWindow({ before: (host) => host.call('host.take_shortcut', { spec: 'Control+Shift+KeyK' }) }, async (win) => {
    const { page, host } = win;
    await openSettings(win);
    await limitField(page, 'text', 'items').fill('50');
    await page.click('#settings button.shortcut');
    await page.keyboard.press('Control+Shift+KeyK');
    await page.click(saveBtn);
    const failed = await win.waitCall('set_summon_shortcut');
    await page.waitForSelector('#toast.bad:not([hidden])');
    assert.ok(failed.answer.err.startsWith('i18n:{"key":"error.summon.taken"'), failed.answer.err);
    assert.equal(await page.textContent('#toast'), errorText(failed.answer.err));
    assert.equal((await host.call('get_settings')).find((r) => r.category === 'text').max_items, 50, 'the rule was saved');
    assert.equal(await host.call('get_summon_shortcut'), 'Control+Backquote');
    assert.equal(await page.textContent('#settings button.shortcut'), `${tr('en', 'key.control.windows')} + ${tr('en', 'key.shift')} + K`);
    assert.equal(await page.isEnabled(saveBtn), true, 'still dirty');
    assert.equal(await limitField(page, 'text', 'items').inputValue(), '50');

    // Leaving now shows the strip; its Save fails again and keeps the user here.
    await page.click('.tab[data-cat=link]');
    await page.waitForSelector('#settings .guard');
    assert.match(await page.textContent('#settings .guard'), new RegExp(tr('en', 'guard.unsaved').replace(/[.]/g, '\\.')));
    await page.click('#settings .guard button.primary');
    await page.waitForSelector('#toast.bad:not([hidden])');
    await win.waitCall('set_summon_shortcut', { fresh: true }).catch(() => {});
    assert.equal(await page.isVisible('#settings'), true);
    assert.equal(await page.isHidden('#list'), true);
  });
});

test('Settings opened again shows no form until its values arrive, so an early edit is not overwritten', async () => {
  await withWindow({}, async (win) => {
    const { page } = win;
    await openSettings(win);
    await page.click('#settings-btn');
    await page.waitForSelector('#list:not([hidden])');
    const slow = win.hold('get_settings');
    await page.click('#settings-btn');
    await slow.held();
    assert.equal(await page.locator('#settings input').count(), 0, 'the last visit\'s form is gone while loading');
    slow.release();
    await page.waitForSelector(saveBtn);
    await limitField(page, 'file', 'items').fill('9');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#settings .guard');
    assert.equal(await limitField(page, 'file', 'items').inputValue(), '9');
  });
});

test('the unsaved-changes strip holds every way out of Settings', async (t) => {
  const ways = [
    { name: 'a tab', leave: (page) => page.click('.tab[data-cat=file]'), lands: '#list' },
    { name: 'Help', leave: (page) => page.click('#help-btn'), lands: '#help' },
    { name: 'the settings button', leave: (page) => page.click('#settings-btn'), lands: '#list' },
    { name: 'Escape', leave: (page) => page.keyboard.press('Escape'), lands: '#list' },
    { name: 'Ctrl+F', leave: (page) => page.keyboard.press('Control+f'), lands: '#list' },
    { name: 'Ctrl+,', leave: (page) => page.keyboard.press('Control+Comma'), lands: '#list' },
  ];
  await withWindow({}, async (win) => {
    const { page, host } = win;
    const saved = (await host.call('get_settings')).find((r) => r.category === 'file');
    for (const way of ways) {
      await t.test(way.name, async () => {
        await openSettings(win);
        await limitField(page, 'file', 'items').fill('9');
        await page.locator('#settings h2').first().click().catch(() => {});
        await way.leave(page);
        await page.waitForSelector('#settings .guard');
        assert.equal(await page.isVisible('#settings'), true, 'the view stays Settings');
        assert.equal(await page.isHidden(way.lands), true);
        // Keep editing: the strip goes, the edit stays.
        await page.locator('#settings .guard button').nth(2).click();
        assert.equal(await page.$$eval('#settings .guard', (g) => g.length), 0);
        assert.equal(await limitField(page, 'file', 'items').inputValue(), '9');
        // Discard: the switch goes on; the core never saw the edit.
        await way.leave(page);
        await page.waitForSelector('#settings .guard');
        await page.locator('#settings .guard button').nth(1).click();
        await page.waitForSelector(`${way.lands}:not([hidden])`);
        assert.equal(await page.isHidden('#settings'), true);
        assert.deepEqual((await host.call('get_settings')).find((r) => r.category === 'file'), saved);
      });
    }
    // Discarded edits do not come back on the next opening.
    await openSettings(win);
    assert.equal(await limitField(page, 'file', 'items').inputValue(), saved.max_items === null ? '' : String(saved.max_items));
    // Save in the strip saves and then leaves.
    await limitField(page, 'file', 'items').fill('9');
    await page.click('#help-btn');
    await page.waitForSelector('#settings .guard');
    await page.click('#settings .guard button.primary');
    await page.waitForSelector('#help:not([hidden])');
    assert.equal((await host.call('get_settings')).find((r) => r.category === 'file').max_items, 9);
  });
});

test('a stored text size loads within bounds, and the buttons step and stop at the ends', async (t) => {
  const stored = [
    { value: '2', factor: '1' },
    { value: 'abc', factor: '1' },
    { value: '0.5', factor: '1' },
    { value: '1.25', factor: '1.3', storedBack: '1.3' },
    { value: '1.5', factor: '1.5' },
    { value: null, factor: '1' },
  ];
  for (const c of stored) {
    await t.test(`stored ${c.value}`, () => withWindow({ storage: { 'stashwell.zoom': c.value } }, async (win) => {
      const { page } = win;
      const zoom = await page.evaluate(() => document.documentElement.style.zoom || getComputedStyle(document.documentElement).zoom);
      assert.equal(String(Number(zoom)), c.factor);
      if (c.storedBack) assert.equal(await page.evaluate(() => localStorage.getItem('stashwell.zoom')), c.storedBack);
    }));
  }
  await t.test('buttons', () => withWindow({ storage: { 'stashwell.zoom': '1.4' } }, async (win) => {
    const { page } = win;
    await openSettings(win);
    const row = page.locator('#settings .zoom-pct').locator('..');
    const [minus, plus] = [row.locator('button').nth(0), row.locator('button').nth(1)];
    const reset = row.locator('button').nth(2);
    const pct = page.locator('#settings .zoom-pct');
    assert.equal(await pct.textContent(), tr('en', 'settings.textSize.percent', { n: 140 }));
    await plus.click();
    assert.equal(await pct.textContent(), tr('en', 'settings.textSize.percent', { n: 150 }));
    assert.equal(await plus.isDisabled(), true);
    assert.equal(await page.evaluate(() => localStorage.getItem('stashwell.zoom')), '1.5');
    await reset.click();
    assert.equal(await pct.textContent(), tr('en', 'settings.textSize.percent', { n: 100 }));
    assert.equal(await reset.isDisabled(), true);
    await minus.click();
    assert.equal(await pct.textContent(), tr('en', 'settings.textSize.percent', { n: 90 }));
    assert.equal(await page.evaluate(() => localStorage.getItem('stashwell.zoom')), '0.9');
    await minus.click();
    assert.equal(await minus.isDisabled(), true);
    assert.equal(Number(await page.evaluate(() => document.documentElement.style.zoom)), 0.8);
    // The zoom is not part of Save.
    assert.equal(await page.isDisabled(saveBtn), true);
    // The whole document scales: a tab is larger at 1.5 than at 0.8.
    const small = (await page.locator('.tab[data-cat=text]').boundingBox()).height;
    for (let i = 0; i < 7; i++) await plus.click();
    const large = (await page.locator('.tab[data-cat=text]').boundingBox()).height;
    assert.ok(large > small * 1.5, `${small} -> ${large}`);
  }));
});

test('never-capture list, IBAN switch, pause buttons and version act at once', async () => {
  await withWindow({}, async (win) => {
    const { page, host } = win;
    await openSettings(win);
    assert.equal(await page.textContent('#settings .version'), tr('en', 'settings.about.version', { version: '0.3.6' }));
    assert.equal(await page.textContent('#settings .never-list'), tr('en', 'never.none'));

    const name = page.locator(`#settings input[placeholder="${tr('en', 'never.placeholder')}"]`);
    const add = page.locator('#settings button', { hasText: tr('en', 'never.add') });
    await name.fill('   ');
    await add.click();
    await textIs(page, '#toast', tr('en', 'error.never.noName'));
    assert.equal(win.callsOf('set_never_capture').length, 0);
    await name.fill('  Notes Helper ');
    await add.click();
    await textIs(page, '#toast', tr('en', 'guard.neverDone', { app: 'Notes Helper' }));
    assert.deepEqual(await host.call('get_never_capture'), ['Notes Helper']);
    assert.equal(await name.inputValue(), '');
    assert.match(await page.textContent('#settings .never-list'), /Notes Helper/);
    // Copies from that application are no longer kept.
    await win.copy({ text: 'from the helper', owner: 'Notes Helper.exe' });
    assert.equal((await host.call('counts', { category: 'text' }))[0], 0);
    await page.click(`#settings .never-list button`);
    await textIs(page, '#toast', tr('en', 'never.removed', { app: 'Notes Helper' }));
    assert.deepEqual(await host.call('get_never_capture'), []);
    assert.equal(await page.textContent('#settings .never-list'), tr('en', 'never.none'));

    const iban = page.locator('#settings label', { hasText: tr('en', 'guard.iban') }).locator('input[type=checkbox]');
    assert.equal(await iban.isChecked(), false);
    await iban.check();
    await textIs(page, '#toast', tr('en', 'guard.ibanOn'));
    assert.equal(await host.call('get_guard_iban'), true);
    await iban.uncheck();
    await textIs(page, '#toast', tr('en', 'guard.ibanOff'));
    assert.equal(await host.call('get_guard_iban'), false);

    const pauseLine = page.locator('#settings .set-note', { hasText: new RegExp(`^(${[tr('en', 'pause.running'), tr('en', 'pause.untilResumed')].join('|').replace(/[.]/g, '\\.')}|${tr('en', 'pause.until').split('{')[0]})`) });
    assert.equal(await pauseLine.textContent(), tr('en', 'pause.running'));
    await page.click(`#settings button:text-is("${tr('en', 'pause.forever')}")`);
    await textIs(page, '#toast', tr('en', 'pause.paused'));
    assert.equal(await pauseLine.textContent(), tr('en', 'pause.untilResumed'));
    assert.ok(Number(await host.call('get_pause')) > 4e15);
    await page.waitForSelector('#pause-bar:not([hidden])');
    await page.click(`#settings button:text-is("${tr('en', 'pause.15')}")`);
    const until = await win.host.call('get_pause');
    const time = await page.evaluate((s) => new Date(s * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' }), until);
    await page.waitForFunction((w) => [...document.querySelectorAll('#settings .set-note')].some((n) => n.textContent === w), tr('en', 'pause.until', { time }));
    await page.click(`#settings button:text-is("${tr('en', 'pause.resume')}")`);
    await textIs(page, '#toast', tr('en', 'pause.resumed'));
    assert.equal(await pauseLine.textContent(), tr('en', 'pause.running'));
    assert.equal(await host.call('get_pause'), 0);
    await page.waitForSelector('#pause-bar', { state: 'hidden' });
    // None of this made Settings dirty.
    assert.equal(await page.isDisabled(saveBtn), true);
  });
});

test('start at sign-in refused by the user\'s own choice: red note, switch back off and locked', async () => {
  await withWindow({ before: (host) => host.call('host.install', { package: 'store', task: 0 }) }, async (win) => {
    const { page, host } = win;
    await openSettings(win);
    const box = page.locator('#settings label', { hasText: tr('en', 'settings.autostart.label') }).locator('input[type=checkbox]');
    assert.equal(await box.isChecked(), false);
    assert.equal(await box.isEnabled(), true);
    // Meanwhile the user switched Stashwell off in Task Manager.
    await host.call('host.install', { task: 1 });
    await box.check();
    await page.click(saveBtn);
    const blocked = tr('en', 'error.autostart.blockedByUser.windows');
    await textIs(page, '#toast', blocked);
    assert.match(await page.getAttribute('#toast', 'class'), /\bbad\b/);
    const note = page.locator('#settings .set-note.bad', { hasText: blocked });
    assert.equal(await note.count(), 1);
    assert.equal(await note.evaluate((n) => getComputedStyle(n).color), 'rgb(179, 38, 30)');
    const after = page.locator('#settings label', { hasText: tr('en', 'settings.autostart.label') }).locator('input[type=checkbox]');
    assert.equal(await after.isChecked(), false);
    assert.equal(await after.isDisabled(), true);
    assert.equal((await host.call('host.install', {})).task, 1, 'the user\'s choice stands');
  });
});

test('a desktop that names no owner, lets no app take keys and types none: Settings says so, and a paste copies', async () => {
  const limited = { names_owner: false, user_binds_shortcut: true, types_keys: false };
  const before = async (host) => {
    await host.call('host.desktop_limits', limited);
    await host.copy({ text: 'older' });
    await host.copy({ text: 'newer' });
  };
  await withWindow({ before }, async (win) => {
    const { page, host } = win;
    assert.deepEqual(await host.call('desktop_limits'), limited);
    // A double-click copies and asks for Ctrl+V: nothing is typed, the window stays.
    await page.waitForSelector('#list .item');
    await page.locator('#list .item').nth(1).dblclick();
    await textIs(page, '#toast', tr('en', 'toast.pressKeys'));
    assert.deepEqual(await host.call('host.clipboard'), { text: 'older' });
    assert.equal(win.callsOf('paste_item').length, 0);
    assert.deepEqual(await host.call('host.keystrokes'), []);
    assert.equal((await host.call('host.window')).visible, true);

    await openSettings(win);
    await textIs(page, '#settings .never-no-owner', tr('en', 'never.noOwner'));
    await textIs(page, '#settings .shortcut-bind',
      tr('en', 'settings.shortcut.bind', { command: '\u2066stashwell --toggle\u2069' }));
  });
  // A desktop that allows everything shows neither note.
  await withWindow({}, async (win) => {
    await openSettings(win);
    assert.equal(await win.page.locator('#settings .never-no-owner, #settings .shortcut-bind').count(), 0);
  });
});
