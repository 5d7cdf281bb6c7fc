// Pictures in the list: each row's picture is asked for only when the row
// comes near view, and only once; a picture the core cannot read shows the
// row's preview text instead. Counted at the bridge, against the real core.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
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

    // A redraw (a new copy lands in this tab) builds new rows: the pictures
    // already fetched are drawn from what the document kept; only the new one is asked for.
    const before = all.length;
    await win.copy({ image: bmpOf(8, 8).toString('base64') });
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, PICTURES + 1);
    await page.waitForFunction(() => document.querySelector('#list .item img')?.src.startsWith('data:image/'));
    await settle(page);
    const newest = (await host.call('list_items', { category: 'image', limit: 1, offset: 0 }))[0].id;
    assert.deepEqual(asked(win).slice(before), [newest]);
  });
});

test('reopening the Images tab draws every kept picture at once, asking the core for none', async () => {
  await withWindow({ before: fillPictures }, async (win) => {
    const { page } = win;
    await page.click('.tab[data-cat=image]');
    await page.waitForFunction(() => document.querySelector('#list .item img')?.src.startsWith('data:image/'));
    await settle(page);
    const fetched = asked(win).length;
    assert.ok(fetched > 0);
    for (const cat of ['text', 'link', 'image', 'file', 'image']) {
      await page.click(`.tab[data-cat=${cat}]`);
      await page.waitForFunction((c) => document.querySelector('.tab.active')?.dataset.cat === c, cat);
    }
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, PICTURES);
    // The rows that were drawn before have their pictures in the same frame as the rows.
    const drawn = await page.$$eval('#list .item img', (imgs) => imgs.filter((i) => i.src.startsWith('data:image/')).length);
    assert.equal(drawn, fetched);
    await settle(page);
    assert.equal(asked(win).length, fetched, 'no picture asked for again');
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

// A PNG of noise that fits the preview box, so the core sends it as stored:
// 16-bit RGBA, not compressed, about 860 K characters as a data URL.
function noisePng(width, height, seed) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = table[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 16; // bits per channel
  header[9] = 6;  // RGBA
  const stride = 1 + width * 8;
  const raw = Buffer.alloc(stride * height);
  let s = seed >>> 0;
  for (let i = 0; i < raw.length; i++) {
    if (i % stride === 0) continue; // row filter: none
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    raw[i] = s >>> 24;
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 0 })), chunk('IEND', Buffer.alloc(0))]);
}

// The kept pictures are bounded (16 Mi characters of data URLs, about twenty
// of these): after more than fit, the ones drawn longest ago are asked for again.
test('the kept pictures stay within their bound, the longest unseen going first', async () => {
  const LARGE = 24;
  await withWindow({
    before: async (host) => {
      for (let i = 0; i < LARGE; i++) await host.copy({ image: noisePng(480, 168, i + 1).toString('base64') });
    },
  }, async (win) => {
    const { page, host } = win;
    await page.click('.tab[data-cat=image]');
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, LARGE);
    const order = (await host.call('list_items', { category: 'image', limit: 100, offset: 0 })).map((i) => i.id);
    // Down the whole list, so that every picture is fetched once.
    const height = await page.$eval('#list', (l) => l.clientHeight);
    for (let y = 0; ; y += height / 2) {
      const bottom = await page.evaluate((top) => { const l = document.getElementById('list'); l.scrollTop = top; return l.scrollTop + l.clientHeight >= l.scrollHeight; }, y);
      await settle(page);
      if (bottom) break;
    }
    await page.waitForFunction((n) => [...document.querySelectorAll('#list .item img')].filter((i) => i.src.startsWith('data:image/')).length === n, LARGE);
    assert.equal(asked(win).length, LARGE);

    await page.click('.tab[data-cat=text]');
    await page.click('.tab[data-cat=image]');
    await page.waitForFunction((n) => document.querySelectorAll('#list .item').length === n, LARGE);
    await page.waitForFunction(() => document.querySelector('#list .item img')?.src.startsWith('data:image/'));
    await settle(page);
    const again = asked(win).slice(LARGE);
    assert.ok(again.length > 0, 'the first pictures fetched no longer fit and are asked for again');
    assert.ok(again.every((id) => order.indexOf(id) < 8), `only pictures at the top, fetched first: ${again}`);
  });
});
