// Where the user left the list comes back when the document starts again
// (the window program ended and started anew): the open tab, the search text
// with its all-tabs choice, and the scroll position. A stored place that
// makes no sense opens the list as a first start does.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withWindow, closeBrowsers } from './harness.mjs';

after(closeBrowsers);

const TEXTS = 60;

async function fill(host) {
  for (let i = 0; i < TEXTS; i++) await host.copy({ text: `note ${i} about the garden` });
  await host.copy({ text: 'https://example.org/garden' });
}

const view = (page) => page.evaluate(() => ({
  tab: document.querySelector('.tab.active')?.dataset.cat,
  query: document.getElementById('search').value,
  all: document.getElementById('search-all').checked,
  scroll: document.getElementById('list').scrollTop,
  rows: document.querySelectorAll('#list .item').length,
}));

async function restart(win) {
  const before = win.callsOf('list_items').length + win.callsOf('search_items').length;
  await win.page.reload();
  await win.page.waitForFunction(() => document.querySelectorAll('#list .item, #list .empty').length > 0);
  assert.ok(win.callsOf('list_items').length + win.callsOf('search_items').length > before);
}

test('the tab, the search and the scroll position come back after a new start', async () => {
  await withWindow({ before: fill }, async (win) => {
    const { page } = win;
    // Scrolled down the text tab.
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, TEXTS);
    await page.evaluate(() => { document.getElementById('list').scrollTop = 900; });
    const scrolled = (await view(page)).scroll;
    assert.ok(scrolled > 500, `the list must scroll for this test (${scrolled})`);
    await page.waitForTimeout(400); // the place is written a moment after the last scroll
    await restart(win);
    assert.deepEqual(await view(page), { tab: 'text', query: '', all: false, scroll: scrolled, rows: TEXTS });

    // A search over every tab, opened from the link tab.
    await page.click('.tab[data-cat=link]');
    await page.check('#search-all');
    await page.fill('#search', 'garden');
    await page.waitForFunction(() => document.querySelector('#list .hit-tab'));
    await page.waitForTimeout(400);
    await restart(win);
    await page.waitForFunction(() => document.querySelector('#list .hit-tab'));
    const searched = await view(page);
    assert.deepEqual({ ...searched, rows: undefined, scroll: undefined },
      { tab: 'link', query: 'garden', all: true, rows: undefined, scroll: undefined });
    assert.equal(win.callsOf('search_items').at(-1).args.query, 'garden');
  });
});

test('a stored place that makes no sense opens the first tab, unsearched', async () => {
  for (const stored of ['{not json', '"text"', JSON.stringify({ tab: 'nonsense', query: 42, all: 'yes', scroll: 'far' })]) {
    await withWindow({ before: fill, storage: { 'stashwell.place': stored } }, async (win) => {
      await win.page.waitForFunction(() => document.querySelectorAll('#list .item').length > 0);
      const got = await view(win.page);
      assert.deepEqual({ tab: got.tab, query: got.query, all: got.all, scroll: got.scroll },
        { tab: 'text', query: '', all: false, scroll: 0 }, stored);
    });
  }
});
