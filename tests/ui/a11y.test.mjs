// Accessibility audit (axe-core) of every view: the list with items, the skip
// list, Settings and Help, in the light and the dark scheme and in Arabic.
// Serious and critical findings fail; the rest are printed for people.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withWindow, closeBrowsers, audit, bmpOf } from './harness.mjs';

after(closeBrowsers);

async function fill(host) {
  await host.copy({ image: bmpOf(40, 30).toString('base64') });
  await host.copy({ text: 'https://example.org/' });
  for (const text of ['A note to keep', 'Another note']) await host.copy({ text });
  await host.copy({ text: 'secret', owner: 'KeePassXC.exe', marks: { ExcludeClipboardContentFromMonitorProcessing: null } });
  await host.copy({ text: '4111111111111111', owner: null });
  await host.call('set_pause', { minutes: -1 });  // the pause bar is part of every view
}

const VIEWS = [
  { name: 'list', open: async (page) => { await page.click('.tab[data-cat=text]'); await page.waitForSelector('#list .item'); await page.hover('#list .item'); } },
  { name: 'image tab', open: async (page) => { await page.click('.tab[data-cat=image]'); await page.waitForSelector('#list .item img[src^="data:"]'); } },
  { name: 'rule editor', open: async (page) => { await page.click('.tab[data-cat=text]'); await page.click('.rule-line'); await page.waitForSelector('.rule-edit'); } },
  { name: 'skip list', open: async (page) => { await page.keyboard.press('Escape'); await page.click('#skips'); await page.waitForSelector('#skip-list:not([hidden]) li'); } },
  { name: 'language menu', open: async (page) => { await page.keyboard.press('Escape'); await page.click('#lang-btn'); await page.waitForSelector('#lang-menu:not([hidden])'); } },
  { name: 'settings', open: async (page) => { await page.keyboard.press('Escape'); await page.click('#settings-btn'); await page.waitForSelector('#settings .set-actions'); } },
  { name: 'help', open: async (page) => { await page.click('#help-btn'); await page.waitForSelector('#help .faq'); } },
];

const SETUPS = [
  { name: 'light', opts: { colorScheme: 'light' } },
  { name: 'dark', opts: { colorScheme: 'dark' } },
  { name: 'Arabic', opts: { languages: ['ar'] } },
];

for (const setup of SETUPS) {
  test(`no serious or critical accessibility findings, ${setup.name}`, async (t) => {
    await withWindow({ ...setup.opts, before: fill }, async (win) => {
      await win.page.waitForSelector('#pause-bar:not([hidden])');
      for (const view of VIEWS) {
        await t.test(view.name, async () => {
          await view.open(win.page);
          const findings = await audit(win.page);
          const minor = findings.filter((f) => f.impact !== 'serious' && f.impact !== 'critical');
          if (minor.length) t.diagnostic(`${view.name}: ${minor.map((f) => `${f.impact} ${f.id} (${f.nodes.length})`).join('; ')}`);
          const blocking = findings.filter((f) => f.impact === 'serious' || f.impact === 'critical');
          assert.deepEqual(blocking.map((f) => `${f.impact} ${f.id}: ${f.help}\n    ${f.nodes.slice(0, 4).join('\n    ')}`), []);
        });
      }
    });
  });
}
