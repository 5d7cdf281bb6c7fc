// The two programs together, as a person runs them: build/stashwell with the
// real window program beside it. The window comes up at start, copies from
// other programs land while it is open or gone, the summon shortcut puts it
// away, an idle window's process ends, and the next summon starts a new one.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Desktop, SCREENSHOTS, TOOLS, activeWindow, mapState, screenshot, until, xclip, xdotool } from './desktop.mjs';

const run = promisify(execFile);

// How many colours the window's picture holds: an empty window is one or
// two flat colours, a drawn document (text, lines, the accent) many more.
async function colours(window) {
  const { stdout } = await run('sh', ['-c', `import -window ${window} png:- | convert png:- -format '%k' info:`]);
  return Number(stdout.trim());
}

test('the real window comes and goes with the summon shortcut and ends when idle; capture never stops', async () => {
  const app = await Desktop.start({ window: 'real', waitReady: false, env: { STASHWELL_WINDOW_IDLE_SECS: '2' } });
  try {
    const first = await until(() => app.shownWindow(), 'the window shown at start', 30000);
    const firstPid = app.windowPid();
    await until(async () => (await activeWindow()) === first, 'the window in front');

    // The window shows before setup has started capture: copy until the app
    // hears it (the same text again is never stored twice).
    await until(async () => {
      await xclip('UTF8_STRING', 'copied while the window is open');
      return (await app.items()).length === 1;
    }, 'the first copy stored', 30000);
    await until(async () => (await colours(first)) > 24, 'the document drawn in the window', 30000);
    await screenshot('app-real-window');

    await xdotool('key', 'ctrl+grave');
    await until(async () => (await mapState(first)) === 'IsUnMapped', 'the window put away');
    // Hidden for longer than its idle time: the window's process ends, the app stays.
    await until(() => app.windowPid() === 0, 'the idle window process to end', 30000);
    assert.equal(app.proc.exitCode, null, 'the background program keeps running');

    await xclip('UTF8_STRING', 'copied while no window runs');
    await until(async () => (await app.items()).length === 2, 'the second copy stored');

    await xdotool('key', 'ctrl+grave');
    const second = await until(() => app.shownWindow(), 'a new window shown after the summon', 30000);
    assert.notEqual(app.windowPid(), firstPid, 'a new window process');
    await until(async () => (await activeWindow()) === second, 'the new window in front');
    await until(async () => (await colours(second)) > 24, 'the document drawn in the new window', 30000);
    await screenshot('app-real-window-again');
  } finally {
    const { code } = await app.stop();
    assert.equal(code, 0, app.stderr);
  }
});

// The first frame a summon from rest puts on screen is already the drawn
// list in the theme's colours: never an empty (black or white) window that
// fills in later.
test('a summon from rest shows the drawn list as the window\'s very first frame', async () => {
  const app = await Desktop.start({ window: 'real', waitReady: false });
  try {
    const first = await until(() => app.shownWindow(), 'the window shown at start', 30000);
    await until(async () => {
      await xclip('UTF8_STRING', 'a row for the first frame');
      return (await app.items()).length === 1;
    }, 'the copy stored', 30000);
    // The shortcut puts the window away only when it is in front.
    await until(async () => (await activeWindow()) === first, 'the window in front');
    await xdotool('key', 'ctrl+grave');
    await until(async () => (await app.shownWindow()) === 0, 'the window put away');
    process.kill(app.windowPid(), 'SIGTERM');
    await until(() => app.windowPid() === 0, 'the window program ended');

    await xdotool('mousemove', '5', '5');
    mkdirSync(SCREENSHOTS, { recursive: true });
    const frame = join(SCREENSHOTS, 'first-frame-from-rest.ppm');
    const grab = run(join(TOOLS, 'sw-first-frame'), ['stashwell', frame, '30000']);
    await xdotool('key', 'ctrl+grave');
    const { stdout } = await grab;
    await run('convert', [frame, frame.replace(/\.ppm$/, '.png')]);
    const colours = Number(/colours (\d+)/.exec(stdout)?.[1]);
    assert.ok(colours > 24, `the first frame holds ${colours} colours: an empty window, not the drawn list`);
  } finally {
    const { code } = await app.stop();
    assert.equal(code, 0, app.stderr);
  }
});
