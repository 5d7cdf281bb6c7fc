// Start-up order, the language the window resolves and shows, the language
// menu, plural forms in each language and pseudo-localisation: the real
// document in Chromium against a real host.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, withWindow, closeBrowsers } from './harness.mjs';
import { LANGS, SELF_NAMES, tr, trPlural, formatBytes, pseudo } from './words.mjs';

after(closeBrowsers);

const rootAttrs = (page) => page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir }));
const tabTexts = (page) => page.$$eval('#tabs .tab', (tabs) => tabs.map((t) => t.textContent.trim()));
const tabWords = (lang) => ['text', 'image', 'link', 'file'].map((c) => tr(lang, `tabs.${c}`));

test('start-up asks the platform, then the stored language, and only then fills the window', async () => {
  let platformGate;
  let languageGate;
  const win = await openWindow({
    before: (host) => host.call('set_ui_language', { choice: 'fr' }),
    beforeLoad: (w) => {
      platformGate = w.hold('host_platform');
      languageGate = w.hold('get_ui_language');
    },
    ready: null,
  });
  try {
    await platformGate.held();
    // The events are subscribed and the counters asked before anything waits.
    assert.ok(win.subscribed.has('new-item') && win.subscribed.has('pause') && win.subscribed.has('summon-failed'));
    const early = () => win.calls.map((c) => c.cmd);
    assert.ok(!early().includes('get_ui_language'), 'language asked before the platform settled');
    platformGate.release();
    await languageGate.held();
    for (const cmd of ['list_items', 'set_tray_labels', 'get_pause'])
      assert.ok(!early().includes(cmd), `${cmd} sent before the stored language was known`);
    languageGate.release();
    await win.waitCall('list_items');
    await win.waitCall('get_pause');
    const labels = await win.waitCall('set_tray_labels');
    await win.page.waitForFunction(() => document.documentElement.lang === 'fr');
    // The tray speaks the stored language, not the system's.
    assert.deepEqual(labels.args, {
      show: tr('fr', 'tray.show'), quit: tr('fr', 'tray.quit'), pause: tr('fr', 'tray.pause'), resume: tr('fr', 'pause.resume'),
    });
    const tray = await win.host.call('host.tray');
    assert.equal(tray.show, tr('fr', 'tray.show'));
    assert.deepEqual(await tabTexts(win.page), tabWords('fr'));
  } finally {
    platformGate?.release();
    languageGate?.release();
  }
  await win.close();
});

test('the system language follows the first offered preferred language', async (t) => {
  const cases = [
    { languages: ['de-DE', 'fr-CA'], lang: 'fr', dir: 'ltr' },
    { languages: ['de-DE'], lang: 'en', dir: 'ltr' },
    { languages: ['AR'], lang: 'ar', dir: 'rtl' },
    { languages: ['es-419', 'en-US'], lang: 'es', dir: 'ltr' },
  ];
  for (const c of cases) {
    await t.test(c.languages.join(','), () => withWindow({ languages: c.languages }, async (win) => {
      await win.waitCall('set_tray_labels');
      assert.deepEqual(await rootAttrs(win.page), { lang: c.lang, dir: c.dir });
      assert.deepEqual(await tabTexts(win.page), tabWords(c.lang));
      assert.equal(await win.page.getAttribute('#settings-btn', 'title'), tr(c.lang, 'panel.settings'));
    }));
  }
});

test('an Arabic window lays out right to left and keeps previews in their own direction', async () => {
  await withWindow({
    languages: ['ar-EG'],
    before: async (host) => { await host.copy({ text: 'hello world' }); await host.copy({ text: 'مرحبا' }); },
  }, async (win) => {
    const { page } = win;
    await page.waitForSelector('#list .item');
    assert.deepEqual(await rootAttrs(page), { lang: 'ar', dir: 'rtl' });
    // The first tab sits at the right edge of the window, the clear button at the left.
    const first = await page.locator('#tabs .tab').first().boundingBox();
    const last = await page.locator('#tabs .tab').last().boundingBox();
    assert.ok(first.x > last.x, 'tabs run from right to left');
    const clear = await page.locator('#clear-btn').boundingBox();
    const count = await page.locator('#count').boundingBox();
    assert.ok(clear.x < count.x, 'the clear button sits at the far (left) end');
    const previews = await page.$$eval('#list .item .preview', (ps) => ps.map((p) => [p.getAttribute('dir'), getComputedStyle(p).direction, p.textContent]));
    for (const [attr] of previews) assert.equal(attr, 'auto');
    assert.equal(await page.$eval('html', (h) => getComputedStyle(h).fontSize), '16px');
  });
});

test('the language menu offers the system and each language in its own script, and switches everything at once', async () => {
  await withWindow({ languages: ['fr-FR'], before: (host) => host.call('set_ui_language', { choice: 'fr' }) }, async (win) => {
    const { page, host } = win;
    await page.waitForFunction(() => document.documentElement.lang === 'fr');
    await win.waitCall('set_tray_labels');
    await page.click('#lang-btn');
    assert.equal(await page.getAttribute('#lang-btn', 'aria-expanded'), 'true');
    const options = await page.$$eval('#lang-menu .lang-option', (os) => os.map((o) => ({
      text: o.textContent.replace('✓', '').trim(), role: o.getAttribute('role'), checked: o.getAttribute('aria-checked'), lang: o.getAttribute('lang'),
    })));
    assert.deepEqual(options.map((o) => o.lang), [null, 'en', 'ar', 'es', 'fr']);
    assert.ok(options.every((o) => o.role === 'menuitemradio'));
    assert.equal(options[0].text, tr('fr', 'language.followSystem', { lang: SELF_NAMES.fr }));
    assert.deepEqual(options.slice(1).map((o) => o.text), ['English', 'العربية', 'Español', 'Français']);
    assert.deepEqual(options.map((o) => o.checked), ['false', 'false', 'false', 'false', 'true']);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('lang')), 'fr', 'focus on the checked option');

    // A click outside closes it; Escape closes it too.
    await page.click('#list', { position: { x: 5, y: 5 } });
    assert.equal(await page.isHidden('#lang-menu'), true);
    assert.equal(await page.getAttribute('#lang-btn', 'aria-expanded'), 'false');
    await page.click('#lang-btn');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#lang-menu'), true);
    assert.equal((await host.call('host.window')).visible, true, 'Escape closed only the menu');

    await page.click('#lang-btn');
    await page.click('#lang-menu .lang-option[lang=es]');
    await page.waitForFunction(() => document.documentElement.lang === 'es');
    assert.equal(await page.isHidden('#lang-menu'), true);
    assert.deepEqual(await tabTexts(page), tabWords('es'));
    await win.waitCall('set_ui_language');
    assert.equal(await host.call('get_ui_language'), 'es');
    const relabel = await win.waitCall('set_tray_labels', { where: (c) => c.args.show === tr('es', 'tray.show') });
    assert.equal(relabel.args.quit, tr('es', 'tray.quit'));
    assert.equal((await host.call('host.tray')).show, tr('es', 'tray.show'));
    assert.equal(await page.textContent('#clear-btn'), tr('es', 'status.clear'));
  });
});

test('plural forms follow each language\'s rules', async (t) => {
  // Rule limits are cheap to set to any number, so the rule line's item limit
  // walks every plural category; the status bar's count covers a second base.
  const numbers = [1, 2, 3, 5, 11, 21, 100, 102, 1000000];
  for (const lang of LANGS) {
    await t.test(lang, () => withWindow({
      before: async (host) => {
        await host.call('set_ui_language', { choice: lang });
        for (const text of ['a', 'bb', 'ccc']) await host.copy({ text });
      },
    }, async (win) => {
      const { page, host } = win;
      // The count first: a small item limit would evict items.
      await page.waitForFunction((e) => document.getElementById('count').textContent === e, trPlural(lang, 'status.count', 3, { size: formatBytes(lang, 6) }))
        .catch(async () => assert.equal(await page.textContent('#count'), trPlural(lang, 'status.count', 3, { size: formatBytes(lang, 6) })));
      for (const [n, bytes] of [[2, 3], [1, 1]]) {
        await page.hover('#list .item');
        await page.click('#list .item .actions button:has-text("✕")');
        const want = trPlural(lang, 'status.count', n, { size: formatBytes(lang, bytes) });
        await page.waitForFunction((e) => document.getElementById('count').textContent === e, want, { timeout: 5000 })
          .catch(async () => assert.equal(await page.textContent('#count'), want));
      }
      // The link tab holds nothing, so its item limit can walk every category.
      const settings = await host.call('get_settings');
      const linkRule = settings.find((r) => r.category === 'link');
      for (const n of numbers) {
        await host.call('set_settings', { settings: { ...linkRule, max_items: n } });
        await page.click('.tab[data-cat=link]');
        const expected = trPlural(lang, 'rule.items', n);
        await page.waitForFunction((e) => document.querySelector('.rule-text')?.textContent.split(' · ')[0] === e, expected, { timeout: 5000 })
          .catch(async () => assert.equal((await page.textContent('.rule-text')).split(' · ')[0], expected, `${lang} ${n}`));
      }
    }));
  }
});

test('pseudo-localisation accents and pads every text and leaves filled-in values alone', async () => {
  await withWindow({
    storage: { 'stashwell.pseudo': '1' },
    before: (host) => host.copy({ text: 'plain value' }),
  }, async (win) => {
    const { page, host } = win;
    await page.waitForSelector('#list .item');
    assert.equal(await page.textContent('#clear-btn'), pseudo(tr('en', 'status.clear')));
    assert.deepEqual(await tabTexts(page), tabWords('en').map(pseudo));
    // Placeholders are filled after the accents: the item count's digits and
    // size stay plain, the preview (not a catalogue text) is untouched.
    assert.equal(await page.textContent('#count'), pseudo(tr('en', 'status.count.one')).replace('{n}', '1').replace('{size}', pseudo(tr('en', 'bytes.b')).replace('{n}', '11')));
    assert.equal(await page.textContent('#list .item .preview'), 'plain value');
    await host.call('set_pause', { minutes: -1 });
    await win.eventsDelivered();
    assert.equal(await page.textContent('#pause-bar span'), pseudo(tr('en', 'pause.untilResumed')));
  });
});

test('pseudo-localisation stays off for any stored value but "1"', async (t) => {
  for (const value of ['0', 'true', '', null]) {
    await t.test(String(value), () => withWindow({ storage: { 'stashwell.pseudo': value } }, async (win) => {
      await win.waitCall('set_tray_labels');
      assert.equal(await win.page.textContent('#clear-btn'), tr('en', 'status.clear'));
    }));
  }
});
