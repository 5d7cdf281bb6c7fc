// The shelf view as a user meets it: tabs and rows, pin, delete, copy and
// paste back, the two-click clear, search (with answers that come back late)
// and the rule line with its editor. Content arrives through the real core's
// capture (host.copy), events come from the core.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { withWindow, closeBrowsers, bmpOf } from './harness.mjs';
import { tr, trPlural, formatBytes } from './words.mjs';

after(closeBrowsers);

const previews = (page) => page.$$eval('#list .item .preview', (ps) => ps.map((p) => p.textContent));
const rowsDrawn = (page, texts) => page.waitForFunction((want) => {
  const got = [...document.querySelectorAll('#list .item .preview')].map((p) => p.textContent);
  return JSON.stringify(got) === JSON.stringify(want);
}, texts, { timeout: 10000 }).catch(async () => assert.deepEqual(await previews(page), texts));
const textIs = (page, selector, want) => page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [selector, want], { timeout: 10000 })
  .catch(async () => assert.equal(await page.textContent(selector), want, selector));
const rowButton = async (page, index, which) => {
  const row = page.locator('#list .item').nth(index);
  await row.hover();
  const selectors = { paste: '.actions button.primary', copy: '.actions button:nth-child(2)', delete: '.actions button:nth-child(3)', pin: '.pin-btn' };
  return row.locator(selectors[which]);
};

// Opens a tab and waits until its own rows are drawn (the previous tab's rows
// stay on screen until the new answer arrives).
async function showTab(win, cat) {
  const items = await win.host.call('list_items', { category: cat, limit: 100, offset: 0 });
  await win.page.click(`.tab[data-cat=${cat}]`);
  await win.page.waitForFunction(([cat, previews]) => {
    if (document.querySelector('.tab.active')?.dataset.cat !== cat) return false;
    const drawn = [...document.querySelectorAll('#list .item .preview')]
      .map((p) => (p.querySelector('img') ? p.querySelector('img').alt : p.textContent));
    return JSON.stringify(drawn) === JSON.stringify(previews);
  }, [cat, items.map((i) => i.preview)], { timeout: 10000 });
  return items;
}

async function fillShelf(host) {
  for (const text of ['first note', 'second note']) await host.copy({ text });
  await host.copy({ text: 'https://example.org/page' });
  await host.copy({ files: ['/nonexistent/stashwell-ui/a.txt', '/nonexistent/stashwell-ui/b.txt'] });
  await host.copy({ image: bmpOf(32, 24).toString('base64') });
}

test('each tab lists its own items, newest first, with a count of the whole tab', async () => {
  await withWindow({ before: fillShelf }, async (win) => {
    const { page } = win;
    await rowsDrawn(page, ['second note', 'first note']);
    assert.equal(await page.textContent('#count'), trPlural('en', 'status.count', 2, { size: formatBytes('en', 21) }));
    const cases = [
      { cat: 'link', rows: 1, preview: 'https://example.org/page' },
      { cat: 'file', rows: 1 },
      { cat: 'image', rows: 1 },
      { cat: 'text', rows: 2, preview: 'second note' },
    ];
    for (const c of cases) {
      const items = await showTab(win, c.cat);
      assert.equal(items.length, c.rows);
      assert.deepEqual(await page.$$eval('#tabs .tab.active', (ts) => ts.map((t) => t.dataset.cat)), [c.cat]);
      const bytes = items.reduce((sum, i) => sum + Math.max(0, i.bytes), 0);
      await textIs(page, '#count', trPlural('en', 'status.count', c.rows, { size: formatBytes('en', bytes) }));
      if (c.preview) assert.equal(await page.textContent('#list .item .preview'), c.preview);
    }
    // A file item whose files are all gone shows only its age, no size.
    await showTab(win, 'file');
    const meta = await page.textContent('#list .item .meta');
    assert.equal(meta, tr('en', 'age.now'));
    // Every row has its actions in order and an unlit pin.
    const actions = await page.$$eval('#list .item .actions button', (bs) => bs.map((b) => [b.textContent, b.title]));
    assert.deepEqual(actions, [
      [tr('en', 'item.paste.windows'), tr('en', 'item.pasteTitle.windows')],
      [tr('en', 'item.copy'), tr('en', 'item.copyTitle')],
      ['✕', tr('en', 'item.deleteTitle')],
    ]);
    assert.equal(await page.textContent('#list .item .pin-btn'), '☆');
  });
});

test('a clipboard text that looks like markup stays text', async () => {
  const payloads = ['<img src=x onerror="window.__pwned=1">', '<b>bold</b> & <script>window.__pwned=2</script>'];
  await withWindow({ before: async (host) => { for (const text of payloads) await host.copy({ text }); } }, async (win) => {
    const { page } = win;
    await rowsDrawn(page, [...payloads].reverse());
    assert.equal(await page.$$eval('#list img, #list b, #list script', (n) => n.length), 0);
    await page.hover('#list .item .preview');  // fetches the full text for the tooltip and drag
    await win.waitCall('get_text');
    await page.click('.tab[data-cat=text]');
    await rowsDrawn(page, [...payloads].reverse());
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // Searching for it draws it as text too.
    await page.fill('#search', 'onerror');
    await rowsDrawn(page, [payloads[0]]);
    assert.equal(await page.$$eval('#list img', (n) => n.length), 0);
  });
  // withWindow fails the test on any CSP violation or request for "x".
});

test('an empty shelf offers the samples; an empty tab beside a full one does not', async () => {
  await withWindow({}, async (win) => {
    const { page } = win;
    await page.waitForSelector('#list .empty .try-it');
    assert.equal((await page.textContent('#list .empty')).startsWith(tr('en', 'list.empty')), true);
    assert.equal(await page.textContent('#count'), '');
    await win.copy({ text: 'now there is one' });
    await rowsDrawn(page, ['now there is one']);
    await page.click('.tab[data-cat=link]');
    await page.waitForSelector('#list .empty');
    await win.waitCall('counts', { fresh: true, where: (c) => c.args?.category === 'file' }).catch(() => {});
    await win.eventsDelivered();
    assert.equal(await page.textContent('#list .empty'), tr('en', 'list.empty'));
    assert.equal(await page.$$eval('#list .try-it', (n) => n.length), 0);
    assert.equal(await page.textContent('#count'), '');
  });
});

test('"Try it" fills every tab through the real clipboard and counts the refused card', async () => {
  await withWindow({}, async (win) => {
    const { page } = win;
    await page.click('#list .try-it button');
    await textIs(page, '#toast', tr('en', 'tryIt.done'));
    await page.waitForSelector('#list .item');
    const counts = await Promise.all(['text', 'image', 'link', 'file'].map((category) => win.host.call('counts', { category })));
    assert.ok(counts.every(([n]) => n >= 1), `every tab got a sample: ${JSON.stringify(counts)}`);
    await page.waitForSelector('#skips:not([hidden])');
    assert.equal(await page.textContent('#skips'), trPlural('en', 'status.refused', 1));
  });
});

test('pin, unpin and delete act on the core and redraw the list', async () => {
  await withWindow({ before: async (host) => { for (const text of ['alpha', 'beta', 'gamma']) await host.copy({ text }); } }, async (win) => {
    const { page, host } = win;
    await rowsDrawn(page, ['gamma', 'beta', 'alpha']);
    await (await rowButton(page, 2, 'pin')).click();
    await rowsDrawn(page, ['alpha', 'gamma', 'beta']);
    const pinned = page.locator('#list .item').first();
    assert.match(await pinned.getAttribute('class'), /\bpinned\b/);
    assert.equal(await pinned.locator('.pin-btn').textContent(), '★');
    assert.equal(await pinned.locator('.pin-btn').getAttribute('title'), tr('en', 'item.unpinTitle'));
    assert.deepEqual((await host.call('list_items', { category: 'text', limit: 10, offset: 0 })).map((i) => [i.preview, i.pinned]),
      [['alpha', true], ['gamma', false], ['beta', false]]);

    await (await rowButton(page, 1, 'delete')).click();
    await rowsDrawn(page, ['alpha', 'beta']);
    assert.deepEqual((await host.call('list_items', { category: 'text', limit: 10, offset: 0 })).map((i) => i.preview), ['alpha', 'beta']);

    await (await rowButton(page, 0, 'pin')).click();
    await rowsDrawn(page, ['beta', 'alpha']);
    assert.equal(await page.locator('#list .item.pinned').count(), 0);
  });
});

test('copy and double-click give the whole text back; paste also types Ctrl+V', async () => {
  const long = `${'a long line of text '.repeat(20)}end`;
  await withWindow({ before: async (host) => { await host.copy({ text: long }); await host.copy({ text: 'short' }); } }, async (win) => {
    const { page, host } = win;
    await page.waitForSelector('#list .item');
    await (await rowButton(page, 1, 'copy')).click();
    await textIs(page, '#toast', tr('en', 'toast.copied'));
    assert.deepEqual(await host.call('host.clipboard'), { text: long });
    assert.doesNotMatch(await page.getAttribute('#toast', 'class') ?? '', /\bbad\b/);

    await page.locator('#list .item').first().dblclick();
    const paste = await win.waitCall('paste_item');
    while (!paste.answer) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(paste.answer, { ok: null });
    assert.deepEqual(await host.call('host.clipboard'), { text: 'short' });
    // The window steps aside and the core types Ctrl+V into the app behind it.
    assert.equal((await host.call('host.window')).minimized, true);
    let typed = [];
    for (let i = 0; i < 200 && typed.length === 0; i++) {
      typed = await host.call('host.keystrokes');
      if (!typed.length) await new Promise((r) => setTimeout(r, 25));
    }
    assert.deepEqual(typed, [[[17, 'down'], [86, 'down'], [86, 'up'], [17, 'up']]]);
    assert.equal(win.callsOf('paste_item').length, 1, 'a double-click pastes once');
    // Nothing new landed on the shelf: the core knew its own write.
    await host.call('host.settle');
    assert.equal((await host.call('counts', { category: 'text' }))[0], 2);
  });
});

test('"Clear unpinned" asks for a second click on the same tab and keeps pinned items', async () => {
  await withWindow({ before: async (host) => {
    for (const text of ['keep me', 'drop me']) await host.copy({ text });
    await host.copy({ text: 'https://example.org/' });
  } }, async (win) => {
    const { page, host } = win;
    await rowsDrawn(page, ['drop me', 'keep me']);
    await (await rowButton(page, 1, 'pin')).click();
    await rowsDrawn(page, ['keep me', 'drop me']);

    // Armed on one tab, a click on another tab arms it anew instead of clearing.
    await page.click('#clear-btn');
    assert.equal(await page.textContent('#clear-btn'), tr('en', 'status.clearConfirm'));
    assert.match(await page.getAttribute('#clear-btn', 'class'), /\barmed\b/);
    await page.click('.tab[data-cat=link]');
    await page.waitForSelector('#list .item');
    await page.click('#clear-btn');
    assert.equal(win.callsOf('clear_category').length, 0);
    assert.equal(await page.textContent('#clear-btn'), tr('en', 'status.clearConfirm'));
    // Left alone, the arming lapses and the button reads as before.
    await page.waitForFunction((t) => document.getElementById('clear-btn').textContent === t, tr('en', 'status.clear'), { timeout: 10000 });
    assert.doesNotMatch(await page.getAttribute('#clear-btn', 'class') ?? '', /\barmed\b/);
    assert.equal(win.callsOf('clear_category').length, 0);

    await page.click('.tab[data-cat=text]');
    await rowsDrawn(page, ['keep me', 'drop me']);
    await page.click('#clear-btn');
    await page.click('#clear-btn');
    await rowsDrawn(page, ['keep me']);
    assert.deepEqual(win.callsOf('clear_category').map((c) => c.args), [{ category: 'text' }]);
    await textIs(page, '#toast', tr('en', 'status.cleared', { tab: tr('en', 'tabs.text') }));
    assert.equal(await page.textContent('#clear-btn'), tr('en', 'status.clear'));
    assert.equal((await host.call('counts', { category: 'link' }))[0], 1, 'the other tab is untouched');
  });
});

test('search shows the matches, drops answers that come back after the query changed, and Escape clears it', async () => {
  await withWindow({ before: async (host) => {
    for (const text of ['apple pie', 'apple tart', 'banana bread']) await host.copy({ text });
    await host.copy({ text: 'https://apple.example/' });
  } }, async (win) => {
    const { page } = win;
    await rowsDrawn(page, ['banana bread', 'apple tart', 'apple pie']);
    assert.equal(await page.getAttribute('#search', 'placeholder'), tr('en', 'search.placeholder'));
    assert.equal(await page.getAttribute('#search', 'title'), tr('en', 'search.tip.windows'));

    // The answer for "ban" is held until "apple" has been drawn: it must not
    // replace the newer result.
    const slow = win.hold('search_items', (a) => a.query === 'ban');
    await page.fill('#search', 'ban');
    await slow.held();
    await page.fill('#search', '  apple ');
    await rowsDrawn(page, ['apple tart', 'apple pie']);
    assert.equal(win.callsOf('search_items').at(-1).args.query, 'apple', 'the query is trimmed');
    slow.release();
    await win.eventsDelivered();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.deepEqual(await previews(page), ['apple tart', 'apple pie']);
    assert.equal(await page.textContent('#count'), trPlural('en', 'search.found', 2));

    // A new copy in this tab re-runs the search; one in another tab does not.
    await win.copy({ text: 'apple juice' });
    await rowsDrawn(page, ['apple juice', 'apple tart', 'apple pie']);
    const searches = win.callsOf('search_items').length;
    await win.copy({ files: ['/tmp/apple.txt'] });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
    assert.equal(win.callsOf('search_items').length, searches);

    // All tabs: results carry their tab; a new item anywhere re-runs it.
    await page.check('#search-all');
    await page.waitForFunction(() => document.querySelectorAll('#list .item .hit-tab').length === 5);
    assert.equal(await page.getAttribute('#search', 'placeholder'), tr('en', 'search.placeholderAll'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search');
    const badges = await page.$$eval('#list .item', (rows) => rows.map((r) => r.firstElementChild.className + ':' + r.firstElementChild.textContent));
    assert.ok(badges.includes(`hit-tab:${tr('en', 'tabs.link')}`) && badges.includes(`hit-tab:${tr('en', 'tabs.file')}`), badges.join());
    await win.copy({ files: ['/tmp/apple-2.txt'] });
    await page.waitForFunction(() => document.querySelectorAll('#list .item').length === 6);

    await page.fill('#search', 'zzz');
    await textIs(page, '#list .empty', tr('en', 'search.noneAll', { q: 'zzz' }));
    await page.uncheck('#search-all');
    await textIs(page, '#list .empty', tr('en', 'search.none', { q: 'zzz' }));

    // Spaces alone are no search.
    await page.fill('#search', '   ');
    await rowsDrawn(page, ['apple juice', 'banana bread', 'apple tart', 'apple pie']);
    await page.fill('#search', 'pie');
    await rowsDrawn(page, ['apple pie']);
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#search'), '');
    await rowsDrawn(page, ['apple juice', 'banana bread', 'apple tart', 'apple pie']);
    assert.equal((await win.host.call('host.window')).visible, true, 'Escape cleared the box, it did not hide');
  });
});

test('the rule line sums up the tab\'s rule, and its editor saves only that tab', async () => {
  await withWindow({ before: async (host) => { for (const text of ['one', 'two', 'three']) await host.copy({ text }); } }, async (win) => {
    const { page, host } = win;
    const rules = await host.call('get_settings');
    const textRule = rules.find((r) => r.category === 'text');
    await page.waitForSelector('.rule-line .rule-text');
    const summary = (rule) => [
      rule.max_items === null ? tr('en', 'rule.noItemLimit') : trPlural('en', 'rule.items', rule.max_items),
      ...(rule.max_mb === null ? [] : [tr('en', 'rule.mb', { n: rule.max_mb })]),
      ({ 3600: tr('en', 'keepFor.hour'), 86400: tr('en', 'keepFor.day'), 604800: tr('en', 'keepFor.week'), 2592000: tr('en', 'keepFor.month') })[rule.keep_secs] ?? tr('en', 'rule.noTimeLimit'),
      rule.persist ? tr('en', 'rule.survives') : tr('en', 'rule.clearedAtRestart'),
    ].join(' · ');
    assert.equal(await page.textContent('.rule-text'), summary(textRule));
    assert.equal(await page.textContent('.rule-reason'), tr('en', 'rule.reason.text'));

    // Odd rules read sensibly: 1000 s is none of the choices.
    const cases = [
      { rule: { ...textRule, max_items: 4, max_mb: null, keep_secs: 1000 }, fill: 75, meter: tr('en', 'rule.meterItems', { n: 3, max: 4 }) },
      // Both limits: the fuller one names the meter.
      { rule: { ...textRule, max_items: 3, max_mb: 1, keep_secs: 3600, persist: false }, fill: 100, meter: tr('en', 'rule.meterItems', { n: 3, max: 3 }) },
      { rule: { ...textRule, max_items: null, max_mb: null, keep_secs: null }, fill: null },
    ];
    for (const c of cases) {
      await host.call('set_settings', { settings: c.rule });
      const now = await host.call('get_settings');
      await page.click('.tab[data-cat=text]');
      await textIs(page, '.rule-text', summary(now.find((r) => r.category === 'text')));
      if (c.fill === null) {
        assert.equal(await page.$$eval('.rule-meter', (m) => m.length), 0);
      } else {
        assert.equal(await page.$eval('.rule-meter .rule-fill', (f) => f.style.width), `${c.fill}%`);
        assert.equal(await page.getAttribute('.rule-meter', 'title'), c.meter);
        assert.equal(await page.getAttribute('.rule-meter', 'aria-label'), c.meter);
        assert.equal(await page.getAttribute('.rule-meter', 'role'), 'img');
      }
    }

    await page.fill('#search', 'two');
    await rowsDrawn(page, ['two']);
    await page.click('.rule-line');
    await page.waitForSelector('.rule-edit');
    assert.equal(await page.$$eval('.rule-reason', (r) => r.length), 0);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.rule-field') !== null), true, 'focus in the first field');
    // Escape closes the editor only: the search stays, the window stays.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.rule-line');
    assert.equal(await page.inputValue('#search'), 'two');
    await page.fill('#search', '');
    await rowsDrawn(page, ['three', 'two', 'one']);

    // A value the core refuses keeps the editor open with what was typed.
    await page.click('.rule-line');
    const maxItems = page.locator('.rule-edit input[type=number]').first();
    await maxItems.fill('2.5');
    await page.click('.rule-buttons button.primary');
    await page.waitForSelector('#toast.bad:not([hidden])');
    assert.match(await page.textContent('#toast'), /max_items/);
    assert.equal(await maxItems.inputValue(), '2.5');
    assert.equal(await page.isEnabled('.rule-buttons button.primary'), true);

    // A rule that removes items: Enter saves, the list shrinks at once.
    await maxItems.fill('2');
    await maxItems.press('Enter');
    await textIs(page, '#toast', tr('en', 'rule.saved', { tab: tr('en', 'tabs.text') }));
    await page.waitForSelector('.rule-line');
    await rowsDrawn(page, ['three', 'two']);
    const after = await host.call('get_settings');
    assert.equal(after.find((r) => r.category === 'text').max_items, 2);
    for (const r of rules.filter((r) => r.category !== 'text'))
      assert.deepEqual(after.find((a) => a.category === r.category), r, `${r.category} kept its rule`);

    // Opening another tab closes an open editor.
    await page.click('.rule-line');
    await page.click('.tab[data-cat=image]');
    await page.waitForSelector('.rule-line');
    assert.equal(await page.$$eval('.rule-edit', (e) => e.length), 0);
  });
});

test('dragging a row: texts and links travel as text, pictures and files leave through the core', async () => {
  const long = `https://example.org/${'very/long/path/'.repeat(12)}end`;
  await withWindow({ before: async (host) => {
    await host.copy({ text: `${'many words '.repeat(30)}tail` });
    await host.copy({ text: long });
    await host.copy({ files: ['/nonexistent/stashwell-ui/gone.txt'] });
    await host.copy({ image: bmpOf(20, 10).toString('base64') });
  } }, async (win) => {
    const { page, host } = win;
    // A drag start as the web view delivers it, with a real DataTransfer.
    const dragStart = () => page.evaluate(() => {
      const dt = new DataTransfer();
      const ev = new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: dt });
      document.querySelector('#list .item .preview').dispatchEvent(ev);
      // (effectAllowed cannot be read back from a constructed DataTransfer.)
      return { plain: dt.getData('text/plain'), uris: dt.getData('text/uri-list'), cancelled: ev.defaultPrevented };
    });
    const items = async (category) => host.call('list_items', { category, limit: 10, offset: 0 });

    // A link dragged before its full text arrived carries the preview.
    await showTab(win, 'link');
    assert.equal(win.callsOf('get_text').length, 0);
    const link = await dragStart();
    const [linkItem] = await items('link');
    assert.deepEqual(link, { plain: linkItem.preview, uris: linkItem.preview, cancelled: false });

    // Once the pointer has fetched the full text, the drag carries all of it.
    await showTab(win, 'text');
    await page.hover('#list .item .preview');
    const fetched = await win.waitCall('get_text');
    while (!fetched.answer) await new Promise((r) => setTimeout(r, 20));
    const text = await dragStart();
    assert.equal(text.plain, `${'many words '.repeat(30)}tail`);
    assert.equal(text.uris, '', 'a text is no link');

    // A picture: the web view's own drag is cancelled and the core drags a file.
    await showTab(win, 'image');
    const picture = await dragStart();
    assert.equal(picture.cancelled, true);
    await win.waitCall('drag_out');
    let drags = [];
    for (let i = 0; i < 200 && drags.length === 0; i++) {
      drags = await host.call('host.drags');
      if (!drags.length) await new Promise((r) => setTimeout(r, 25));
    }
    assert.equal(drags.length, 1);
    const [imageItem] = await items('image');
    assert.deepEqual(drags[0].paths, [join(host.dataDir, 'drag-cache', `stashwell-${imageItem.id}.bmp`)]);

    // Files that are gone: the core's reason, in words.
    await showTab(win, 'file');
    assert.equal((await dragStart()).cancelled, true);
    await textIs(page, '#toast', tr('en', 'error.drag.missing'));
    assert.match(await page.getAttribute('#toast', 'class'), /\bbad\b/);
  });
});

test('items the keep-for sweep removes leave the open list at once; new copies in another tab do not redraw it', async () => {
  await withWindow({ before: async (host) => {
    const rules = await host.call('get_settings');
    await host.call('set_settings', { settings: { ...rules.find((r) => r.category === 'text'), keep_secs: 3600 } });
    await host.copy({ text: 'old note' });
  } }, async (win) => {
    const { page, host } = win;
    await rowsDrawn(page, ['old note']);
    await host.call('host.clock', { advance: 1800 });
    await win.copy({ text: 'newer note' });
    await rowsDrawn(page, ['newer note', 'old note']);
    const lists = win.callsOf('list_items').length;
    await win.copy({ text: 'https://example.org/elsewhere' });
    assert.equal(win.callsOf('list_items').length, lists, 'a link does not redraw the text tab');
    // An hour after the first copy, the sweep takes it and the core says so.
    await host.call('host.clock', { advance: 1900 });
    await host.call('host.sweep');
    await win.eventsDelivered();
    assert.deepEqual(host.eventsNamed('expired'), [1]);
    await rowsDrawn(page, ['newer note']);
    // The pinned survive every sweep.
    await (await rowButton(page, 0, 'pin')).click();
    await page.waitForSelector('#list .item.pinned');
    await host.call('host.clock', { advance: 7200 });
    await host.call('host.sweep');
    await win.eventsDelivered();
    await rowsDrawn(page, ['newer note']);
  });
});
