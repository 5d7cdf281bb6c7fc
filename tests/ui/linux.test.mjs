// The window on the Linux desktop: the core answers host_platform "linux"
// and the document shows the Linux rows of its texts, offers no store
// rating, and names nothing that belongs to Windows.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withWindow, closeBrowsers } from './harness.mjs';
import { tr } from './words.mjs';

after(closeBrowsers);

const onLinux = (host) => Promise.all([
  host.call('host.install', { platform: 'linux' }),
  host.call('set_summon_shortcut', { spec: 'Super+Shift+KeyV' }),
]);
const WINDOWS_WORDS = /Windows|Microsoft|\bWin\b|\.exe|\b[Tt]he store\b|tienda|boutique|المتجر/u;

for (const lang of ['en', 'ar']) {
  test(`${lang}: Help and Settings speak of Linux`, async () => {
    await withWindow({ before: onLinux, languages: [lang] }, async (win) => {
      const { page } = win;
      await page.click('#help-btn');
      await page.waitForSelector('#help .faq');
      const faqs = await page.$$eval('#help .faq', (fs) => fs.map((f) => f.children[1]?.textContent));
      const summon = `\u2066${tr(lang, 'key.super.linux')} + ${tr(lang, 'key.shift')} + V\u2069`;
      assert.equal(faqs[0], tr(lang, 'help.what.a.linux', { summon }));
      assert.ok(faqs.includes(tr(lang, 'help.close.a.linux')), faqs.join('\n'));
      // No store to rate in: neither the question nor its button.
      assert.equal(faqs.length, 13);
      assert.equal(await page.$$eval('#help button.rate', (b) => b.length), 0);
      assert.doesNotMatch(await page.innerText('#help'), WINDOWS_WORDS);

      await page.click('#settings-btn');
      await page.waitForSelector('#settings .set-section');
      const titles = await page.$$eval('#settings .set-section > h2', (hs) => hs.map((h) => h.textContent));
      assert.ok(titles.includes(tr(lang, 'settings.autostart.title.linux')), titles.join(' | '));
      const settings = await page.innerText('#settings');
      for (const key of ['language.note.linux', 'never.note.linux']) assert.ok(settings.includes(tr(lang, key)), key);
      assert.doesNotMatch(settings, WINDOWS_WORDS);
    });
  });
}
