// Pictures in the list: each row's picture is asked for only when the row
// comes near view, and only once; a picture the core cannot read shows the
// row's preview text instead. Counted at the bridge, against the real core.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { withWindow, closeBrowsers, bmpOf } from './harness.mjs';

after(closeBrowsers);

const PICTURES = 30;

async function fillPictures(host) {
  for (let i = 0; i < PICTURES; i++) {
    // Each picture differs from the one before, so none is a repeat.
    await host.copy({ image: bmpOf(24, 16, (x, y) => [(i * 37) % 256, (x * 10) % 256, (y * 15 + i) % 256]).toString('base64') });
  }
}

const asked = (win) => win.callsOf('get_image').map((c) => c.args.id);
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));

test('pictures load as their rows come into view, each asked for once', async () => {
  await withWindow({ before: fillPictures }, async (win) => {
    const { page, host } = win;
    await page.click('.tab[data-cat=image]');
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, PICTURES);
    await page.waitForFunction(() => document.querySelector('#list .item img')?.src.startsWith('data:image/'));
    await settle(page);
    const items = await host.call('list_items', { category: 'image', limit: 100, offset: 0 });
    const order = items.map((i) => i.id);

    // Only the rows within reach of the visible part were asked for, from the top.
    const first = asked(win);
    const { visible, rowHeight, listHeight } = await page.evaluate(() => {
      const list = document.getElementById('list');
      const rows = [...list.querySelectorAll('.item')];
      const box = list.getBoundingClientRect();
      return {
        visible: rows.filter((r) => r.getBoundingClientRect().top < box.bottom).length,
        rowHeight: rows[0].getBoundingClientRect().height,
        listHeight: box.height,
      };
    });
    assert.ok(visible < PICTURES, `the list must scroll for this test (${visible} rows visible)`);
    const reach = Math.ceil((listHeight + 200) / rowHeight) + 1;
    assert.ok(first.length >= visible, `every visible row asked (${first.length} of ${visible})`);
    assert.ok(first.length <= reach, `asked ${first.length} pictures, at most ${reach} rows are within reach`);
    assert.deepEqual([...first].sort((a, b) => a - b), order.slice(0, first.length).sort((a, b) => a - b));

    // Scrolling down brings the rest, one ask per row; scrolling back asks nothing.
    for (let y = 0; y <= PICTURES * rowHeight; y += listHeight / 2) {
      await page.evaluate((top) => { document.getElementById('list').scrollTop = top; }, y);
      await settle(page);
    }
    await page.waitForFunction((n) => [...document.querySelectorAll('#list .item img')].filter((i) => i.src.startsWith('data:image/')).length === n, PICTURES);
    await page.evaluate(() => { document.getElementById('list').scrollTop = 0; });
    await settle(page);
    const all = asked(win);
    assert.equal(all.length, PICTURES, 'one ask per row');
    assert.deepEqual([...all].sort((a, b) => a - b), [...order].sort((a, b) => a - b));
    // Every picture really decoded.
    const decoded = await page.$$eval('#list .item img', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length);
    assert.equal(decoded, PICTURES);

    // A redraw (a new copy lands in this tab) builds new rows: those ask again,
    // once each, and again only as they come into view.
    const before = all.length;
    await win.copy({ image: bmpOf(8, 8).toString('base64') });
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, PICTURES + 1);
    await settle(page);
    const again = asked(win).slice(before);
    assert.ok(again.length > 0 && again.length <= reach, `after the redraw: ${again.length}`);
    assert.equal(new Set(again).size, again.length, 'no row asked twice');
  });
});

test('a picture the core cannot read shows the preview text, with no toast', async () => {
  await withWindow({
    before: async (host) => {
      await host.copy({ image: bmpOf(10, 10).toString('base64') });
      await host.copy({ image: Buffer.alloc(60, 7).toString('base64') });  // not a bitmap
    },
  }, async (win) => {
    const { page } = win;
    await page.click('.tab[data-cat=image]');
    await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 2);
    await page.waitForFunction(() => {
      const previews = document.querySelectorAll('#list .item .preview');
      return previews[1]?.querySelector('img')?.src.startsWith('data:') && previews[0] && !previews[0].querySelector('img[src^="data:"]');
    });
    await win.waitCall('get_image', { where: (c) => c.answer?.err });
    await page.waitForFunction(() => document.querySelector('#list .item .preview').textContent.trim() !== '');
    const broken = await page.$eval('#list .item .preview', (p) => ({ text: p.textContent.trim(), imgs: [...p.querySelectorAll('img')].filter((i) => i.src).length }));
    assert.equal(broken.imgs, 0);
    const items = await win.host.call('list_items', { category: 'image', limit: 10, offset: 0 });
    assert.equal(broken.text, items[0].preview);
    assert.equal(await page.isHidden('#toast'), true);
    // The alternative text of a drawn picture is its preview.
    assert.equal(await page.$eval('#list .item:nth-child(2) img', (i) => i.alt), items[1].preview);
  });
});
