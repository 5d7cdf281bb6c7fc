#!/usr/bin/env node
// The window's document under a full shelf, in Chromium against a real host:
// 10,000 texts and 100 pictures of 1920 x 1080. Prints
//   - tab click → drawn list (100 rows; for pictures, the visible ones decoded),
//   - end of the search timer (the search_items call) → drawn result,
//   - the page's JS heap after garbage collection, before and after switching
//     through every tab ten times.
// Figures are for people to read; nothing here passes or fails on speed.
//   node bench/ui/ui_bench.mjs [--texts N] [--pictures N] [--runs N]
// STASHWELL_HOST picks the host (build-bench/stashwell-host from bench.sh).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { Host } from '../../tests/host/host.mjs';
import { openWindow, closeBrowsers, bmpOf, scratch } from '../../tests/ui/harness.mjs';
import { trPlural } from '../../tests/ui/words.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const TEXTS = arg('texts', 10000);
const PICTURES = arg('pictures', 100);
const RUNS = arg('runs', 7);
const CAPTURED_TEXTS = Math.min(200, TEXTS);
const CAPTURED_PICTURES = Math.min(10, PICTURES);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)} (${xs.length} runs)`;

// Fills a data folder: the first pictures and texts through the real capture
// path (host.copy); the rest as copies of captured rows, written with SQLite
// while no host runs, since each capture cycle waits 80 ms by design (10,000
// cycles would take a quarter of an hour) and a full-HD picture costs seconds
// on a busy machine. Copied rows differ in id, preview, hash and time.
async function fillShelf(dataDir) {
  const host = await Host.start({ dataDir });
  for (const cat of ['text', 'image', 'link', 'file'])
    await host.call('set_settings', { settings: { category: cat, max_items: null, max_mb: null, persist: true, keep_secs: null } });
  const t0 = Date.now();
  for (let i = 0; i < CAPTURED_PICTURES; i++) {
    const picture = bmpOf(1920, 1080, (x, y) => [(x + i * 13) & 255, (y + i * 7) & 255, ((x ^ y) + i) & 255]);
    await host.copy({ image: picture.toString('base64') });
  }
  const t1 = Date.now();
  for (let i = 0; i < CAPTURED_TEXTS; i++) await host.copy({ text: `Note ${i}: the quick brown fox jumps over the lazy dog ${i % 37}` });
  const t2 = Date.now();
  await host.stop();
  const replicate = (category, captured, total, data) => `WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ${Math.ceil(total / captured)})
      INSERT INTO items (category, data, preview, bytes, hash, pinned, created)
      SELECT category, ${data}, preview || ' #' || n, bytes, hash + n * 1000003, 0, created - n
      FROM items, seq WHERE category = '${category}' AND id <= (SELECT max(id) FROM items) ORDER BY n, id LIMIT ${total - captured};`;
  const sql = [];
  if (PICTURES > CAPTURED_PICTURES) sql.push(replicate('image', CAPTURED_PICTURES, PICTURES, 'data'));
  if (TEXTS > CAPTURED_TEXTS) sql.push(replicate('text', CAPTURED_TEXTS, TEXTS, "CAST(preview || ' #' || n AS BLOB)"));
  if (sql.length) execFileSync('sqlite3', [join(dataDir, 'stashwell.db'), sql.join('\n')]);
  console.log(`filled: ${CAPTURED_PICTURES} of ${PICTURES} pictures (1920 x 1080) through capture in ${((t1 - t0) / 1000).toFixed(1)} s, `
    + `${CAPTURED_TEXTS} of ${TEXTS} texts in ${((t2 - t1) / 1000).toFixed(1)} s; the rest copied in SQLite`);
}

// Clicks a tab inside the page and resolves with the time until the list
// shows `rows` rows and, for pictures, every visible row's picture is decoded,
// measured to the next frame.
function tabToDrawn(page, cat, rows) {
  return page.evaluate(([cat, rows]) => new Promise((resolve) => {
    const list = document.getElementById('list');
    const done = () => {
      const items = list.querySelectorAll('.item');
      if (items.length !== rows || document.querySelector('.tab.active')?.dataset.cat !== cat) return false;
      if (cat === 'image') {
        const box = list.getBoundingClientRect();
        const visible = [...items].filter((r) => r.getBoundingClientRect().top < box.bottom);
        if (!visible.every((r) => { const img = r.querySelector('img'); return img && img.src.startsWith('data:') && img.complete && img.naturalWidth > 0; })) return false;
      }
      return true;
    };
    const start = performance.now();
    let finished = false;
    const check = () => {
      if (finished || !done()) return;
      finished = true;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - start));
    };
    const observer = new MutationObserver(check);
    observer.observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
    list.addEventListener('load', check, true);
    document.querySelector(`.tab[data-cat=${cat}]`).click();
  }), [cat, rows]);
}

// Types a query and resolves with the time from the search_items call (the
// end of the search timer) to the drawn result.
function searchToDrawn(page, query, countText) {
  return page.evaluate(([query, countText]) => new Promise((resolve) => {
    const box = document.getElementById('search');
    const log = window.__stashwellCallLog;
    const seen = log.length;
    const observer = new MutationObserver(() => {
      if (document.getElementById('count').textContent !== countText) return;
      const sent = log.slice(seen).find((c) => c.cmd === 'search_items');
      if (!sent) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - sent.t));
    });
    observer.observe(document.getElementById('app'), { childList: true, subtree: true, characterData: true });
    box.value = query;
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }), [query, countText]);
}

async function heap(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await cdp.send('Runtime.getHeapUsage')).usedSize;
}

const folder = scratch('stashwell-ui-bench-');
try {
  const dataDir = join(folder.dir, 'data');
  await fillShelf(dataDir);
  const win = await openWindow({ hostDataDir: dataDir });
  try {
    const { page } = win;
    await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 100, null, { timeout: 60000 });
    const cdp = await page.context().newCDPSession(page);

    const tabs = { text: [], image: [], link: [] };
    for (let r = 0; r < RUNS; r++) {
      tabs.link.push(await tabToDrawn(page, 'link', 0));
      tabs.image.push(await tabToDrawn(page, 'image', Math.min(100, PICTURES)));
      tabs.text.push(await tabToDrawn(page, 'text', Math.min(100, TEXTS)));
    }
    console.log(`tab click → drawn list, text tab (100 of ${TEXTS} rows): ${fmt(tabs.text)}`);
    console.log(`tab click → drawn list, image tab (${Math.min(100, PICTURES)} rows, visible pictures decoded): ${fmt(tabs.image)}`);
    console.log(`tab click → drawn list, empty link tab: ${fmt(tabs.link)}`);
    console.log(`get_image calls so far: ${win.callsOf('get_image').length} for ${RUNS} openings of the image tab`);

    const searches = { few: [], many: [], none: [] };
    const queries = { few: ['lazy dog 36 #17'], many: ['quick brown'], none: ['no such words anywhere'] };
    for (let r = 0; r < RUNS; r++) {
      for (const [kind, [q]] of Object.entries(queries)) {
        const found = (await win.host.call('search_items', { category: 'text', query: q, limit: 100 })).length;
        searches[kind].push(await searchToDrawn(page, q, trPlural('en', 'search.found', found)));
        await page.evaluate(() => { const b = document.getElementById('search'); b.value = ''; b.dispatchEvent(new Event('input', { bubbles: true })); });
        await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 100);
      }
    }
    for (const [kind, [q]] of Object.entries(queries)) console.log(`search timer end → drawn result, "${q}": ${fmt(searches[kind])}`);

    const before = await heap(cdp);
    for (let i = 0; i < 10; i++) {
      for (const cat of ['text', 'image', 'link', 'file']) {
        const rows = { text: Math.min(100, TEXTS), image: Math.min(100, PICTURES), link: 0, file: 0 }[cat];
        await tabToDrawn(page, cat, rows);
      }
    }
    const afterSwitching = await heap(cdp);
    const mb = (b) => (b / 1048576).toFixed(2);
    console.log(`JS heap after GC: ${mb(before)} MB before, ${mb(afterSwitching)} MB after switching through every tab ten times (${afterSwitching > before ? '+' : ''}${mb(afterSwitching - before)} MB)`);
    if (afterSwitching > before * 1.1 + 1048576) console.log('WARNING: the heap grew while switching tabs');
    const problems = win.problems();
    if (problems.length) console.log(`page problems: ${problems.join('; ')}`);
  } finally {
    await win.close({ check: false });
  }
} finally {
  await closeBrowsers();
  folder.remove();
}

