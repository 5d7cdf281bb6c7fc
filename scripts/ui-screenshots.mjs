#!/usr/bin/env node
// Renders the window's document in its main states, against a real headless
// host, into PNG files for people to look at:
//   node scripts/ui-screenshots.mjs [OUT_DIR] [STATE...]
// OUT_DIR defaults to build/screenshots/ui; STASHWELL_HOST picks the host.
// Each state is one fresh window; a state that fails is reported and the
// others still render (the exit status is 1 then).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWindow, closeBrowsers, bmpOf, scratch } from '../tests/ui/harness.mjs';

const files = scratch('stashwell-ui-shots-');
const out = process.argv[2] ?? new URL('../build/screenshots/ui/', import.meta.url).pathname;
const only = process.argv.slice(3);

// A shelf with something in every tab: texts, links, files, pictures.
async function fill(host) {
  const pictures = [
    bmpOf(64, 48, (x, y) => [200, 60 + y * 3, 40 + x * 2]),
    bmpOf(320, 200, (x, y) => ((x >> 4) + (y >> 4)) % 2 ? [30, 90, 200] : [240, 240, 240]),
    bmpOf(40, 120, (x, y) => [x * 6, 180, 255 - y * 2]),
  ];
  for (const p of pictures) await host.copy({ image: p.toString('base64') });
  // Real files, so that the rows show their sizes; and one list whose files are gone.
  const report = join(files.dir, 'report-2026.pdf');
  writeFileSync(report, Buffer.alloc(182345, 1));
  const notes = join(files.dir, 'notes.txt');
  writeFileSync(notes, 'notes\n'.repeat(300));
  for (const f of [['/home/ada/Pictures/gone.png'], [notes], [report, notes]])
    await host.copy({ files: f });
  for (const l of ['https://example.org/a/long/path?with=query&and=more', 'https://stashwell.test/'])
    await host.copy({ text: l });
  for (const t of ['Meeting moved to Thursday 10:00, room 4.', 'A longer note that goes on for a while so that the preview has to be cut somewhere near the end of the row',
    '<img src=x onerror=alert(1)>', 'مرحبا بالعالم', 'Second line\nof a two-line copy'])
    await host.copy({ text: t });
}

// A data folder whose shelf is no longer a database: the start sets it
// aside and the window tells what was recovered.
let damagedFolders = 0;
function damagedShelf() {
  const data = join(files.dir, `damaged-${++damagedFolders}`);
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'stashwell.db'), Buffer.alloc(8192, 0x41));
  return data;
}

// Opens a tab and waits until its rows are drawn (its list answered and
// its count written).
const tab = (cat) => async (win) => {
  await win.page.click(`.tab[data-cat=${cat}]`);
  const listed = await win.waitCall('list_items', { where: (c) => c.args?.category === cat });
  await win.waitCall('counts', { where: (c) => c.args?.category === cat && win.calls.indexOf(c) > win.calls.indexOf(listed) });
  await win.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
};

// The same shelf on the Linux desktop: the document takes the Linux forms of
// its texts from host_platform.
const fillLinux = async (host) => {
  await host.call('host.install', { platform: 'linux' });
  await fill(host);
};
// Settings scrolled to the start-at-sign-in section.
const autostartSettings = async (win) => {
  await win.page.click('#settings-btn');
  await win.page.locator('#settings .set-section:has(> label.set-row.inline > input[type=checkbox])').first()
    .evaluate((section) => section.scrollIntoView({ block: 'start' }));
};

export const STATES = {
  'text': { before: fill, act: tab('text') },
  'image': { before: fill, act: tab('image') },
  'link': { before: fill, act: tab('link') },
  'file': { before: fill, act: tab('file') },
  'search': { before: fill, act: async (win) => { await win.page.fill('#search', 'meeting'); await win.waitCall('search_items'); } },
  'settings': { before: fill, act: async (win) => { await win.page.click('#settings-btn'); } },
  'help': { before: fill, act: async (win) => { await win.page.click('#help-btn'); } },
  'paused': { before: async (h) => { await fill(h); }, act: async (win) => { await win.host.call('host.tray_click', { item: 'pause' }); await win.eventsDelivered(); } },
  'skip-list': {
    before: async (h) => {
      await fill(h);
      await h.copy({ text: 'secret', owner: 'KeePassXC.exe', marks: { ExcludeClipboardContentFromMonitorProcessing: null } });
      await h.copy({ text: '4111111111111111', owner: 'notes.exe' });
    },
    act: async (win) => { await win.page.click('#skips'); },
  },
  'row-actions': { before: fill, act: async (win) => { await tab('text')(win); await win.page.hover('#list .item >> nth=1'); } },
  'rule-editor': { before: fill, act: async (win) => { await win.page.click('.rule-line'); } },
  'empty': {},
  'banner': { hostAfterPage: 'summon-failed', hostArgs: ['--hold-shortcut', 'Control+Backquote'] },
  'recovered': { get hostDataDir() { return damagedShelf(); }, before: fill },
  'arabic': { before: fill, languages: ['ar'] },
  'arabic-recovered': { get hostDataDir() { return damagedShelf(); }, before: fill, languages: ['ar'] },
  'arabic-settings': { before: fill, languages: ['ar'], act: async (win) => { await win.page.click('#settings-btn'); } },
  'arabic-skip-list': {
    languages: ['ar'],
    before: async (h) => {
      await fill(h);
      await h.copy({ text: 'secret', owner: null, marks: { ExcludeClipboardContentFromMonitorProcessing: null } });
      await h.copy({ text: '4111111111111111', owner: 'notes.exe' });
    },
    act: async (win) => { await win.page.click('#skips'); },
  },
  'linux-settings': { before: fillLinux, act: autostartSettings },
  'linux-help': { before: fillLinux, act: async (win) => { await win.page.click('#help-btn'); } },
  // The end of Help: the Linux way to quit, and no store rating.
  'linux-help-end': {
    before: fillLinux,
    act: async (win) => {
      await win.page.click('#help-btn');
      await win.page.locator('#help .faq').last().evaluate((faq) => faq.scrollIntoView({ block: 'end' }));
    },
  },
  'arabic-linux-settings': { before: fillLinux, languages: ['ar'], act: autostartSettings },
  'arabic-linux-help': { before: fillLinux, languages: ['ar'], act: async (win) => { await win.page.click('#help-btn'); } },
  'dark': { before: fill, colorScheme: 'dark' },
  'dark-settings': { before: fill, colorScheme: 'dark', act: async (win) => { await win.page.click('#settings-btn'); } },
  'dark-image': { before: fill, colorScheme: 'dark', act: tab('image') },
  'pseudo': { before: fill, storage: { 'stashwell.pseudo': '1' } },
  'narrow-360': { before: fill, viewport: { width: 360, height: 480 } },
  'zoom-200': { before: fill, deviceScaleFactor: 2 },
};

async function render(name, state) {
  const win = await openWindow({ ...state, allow: undefined });
  try {
    if (state.act) await state.act(win);
    await win.eventsDelivered();
    // Let pictures decode and transitions end.
    await win.page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
    await win.page.waitForTimeout(300);
    const file = join(out, `${name}.png`);
    await win.page.screenshot({ path: file });
    const problems = win.problems();
    return { file, problems };
  } finally {
    await win.close({ check: false });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  mkdirSync(out, { recursive: true });
  let failed = false;
  for (const [name, state] of Object.entries(STATES)) {
    if (only.length && !only.includes(name)) continue;
    try {
      const { file, problems } = await render(name, state);
      console.log(`${file}${problems.length ? `  (page problems: ${problems.join('; ')})` : ''}`);
    } catch (e) {
      failed = true;
      console.error(`${name}: ${e.message.split('\n')[0]}`);
    }
  }
  await closeBrowsers();
  files.remove();
  process.exit(failed ? 1 : 0);
}
