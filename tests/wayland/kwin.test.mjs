// The background program under KWin's virtual backend (KDE Plasma 5.27):
// capture through wlr data-control, the owner by KDE's window management,
// paste typed through KDE's fake input, and the Settings shortcut held by
// KDE's global shortcuts service.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { Desktop, until } from '../desktop/desktop.mjs';
import { WL_TOOLS, startKWin } from './wayland.mjs';

let kwin;
let app;

before(async () => {
  kwin = await startKWin();
  app = await Desktop.start({ env: kwin.env });
});
after(async () => {
  const { code } = await app.stop();
  await kwin.stop();
  assert.equal(code, 0, app.stderr);
});

function wlCopy(input) {
  return new Promise((resolve, reject) => {
    const proc = spawn('wl-copy', [], { stdio: ['pipe', 'ignore', 'ignore'], env: { ...process.env, ...kwin.env } });
    proc.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`wl-copy failed with ${code}`))));
    proc.stdin.end(input);
  });
}

async function newItem(count) {
  return until(async () => {
    const items = await app.items();
    return items.length > count && items[items.length - 1];
  }, 'a new item');
}

test('copies land and a private-marked one is skipped, through KWin\'s data-control', async () => {
  const line = app.stderr.split('\n').find((l) => /Wayland session/.test(l));
  assert.match(line, /zwlr-data-control-unstable-v1/);
  assert.doesNotMatch(line, /stashwell --toggle/);  // KDE holds the shortcut for us
  const before = (await app.items()).length;
  await wlCopy('copied under KWin');
  assert.equal((await newItem(before)).preview, 'copied under KWin');
  const skips = await app.call('privacy_skips');
  const owner = kwin.spawnClient(join(WL_TOOLS, 'sw-wl-owner'), ['kwallet secret', 'secret'], { ready: /owned/ });
  await owner.ready;
  await until(async () => (await app.call('privacy_skips')) > skips, 'the privacy skip');
  owner.kill();
  assert.equal((await app.items()).length, before + 1);
});

test('the owner of a copy is the app whose window KDE reports active', async () => {
  assert.deepEqual(await app.call('desktop_limits'), { names_owner: true, user_binds_shortcut: false, types_keys: true });
  const field = kwin.spawnClient(join(WL_TOOLS, 'sw-gtk-field'), ['sw-kde-app'], { ready: /active/ });
  await field.ready;
  await wlCopy('4111 1111 1111 1111');
  await until(async () => JSON.stringify(await app.call('guard_refused')).includes('["sw-kde-app","card",1]'),
    'the refusal named after the active app');
  field.stdin.end();
  await field.exited;
});

test('a paste types Ctrl+V through fake input into the GTK field in front', async () => {
  const field = kwin.spawnClient(join(WL_TOOLS, 'sw-gtk-field'), ['sw-paste-field'], { ready: /active/ });
  await field.ready;
  const before = (await app.items()).length;
  await wlCopy('pasted through fake input');
  const item = await newItem(before);
  await wlCopy('moved on');
  await newItem(before + 1);
  assert.equal(await app.call('paste_item', { id: item.id }), null);
  await until(() => field.output.includes('text:pasted through fake input'), 'the pasted text', 10000);
  field.stdin.end();
  await field.exited;
});

test('the shortcut set in Settings fires through KDE\'s global shortcuts service', async () => {
  assert.equal(await app.call('set_summon_shortcut', { spec: 'Control+Alt+KeyY' }), null);
  const shows = () => app.received().filter((m) => m.window === 'show').length;
  const before = shows();
  await kwin.client(join(WL_TOOLS, 'sw-wl-keys'), ['Control_L+Alt_L+y']);
  await until(() => shows() > before, 'the window shown by the shortcut');
  // The old combination no longer reaches us.
  await kwin.client(join(WL_TOOLS, 'sw-wl-keys'), ['Control_L+grave']);
  await kwin.client(join(WL_TOOLS, 'sw-wl-keys'), ['Control_L+Alt_L+y']);
  await until(() => shows() > before + 1, 'the second press');
  assert.equal(shows(), before + 2);
});
