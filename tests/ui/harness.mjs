// Opens the window's real document in real Chromium against a real headless
// host: the page is served from a test origin under the window's content
// security policy, and `window.stashwell` forwards every call to the host's
// dispatcher and every host event back into the page.
//
//   const win = await openWindow({ before: (host) => host.copy({ text: 'hi' }) });
//   await win.page.click('.tab[data-cat=link]');
//   win.assertClean();   // no console error, no CSP violation, no stray request
//   await win.close();
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, normalize, extname } from 'node:path';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { Host, dib, tempFolder } from '../host/host.mjs';

export { Host, dib };

export const ORIGIN = 'https://stashwell.test';
export const UI_ROOT = process.env.STASHWELL_UI ?? new URL('../../ui/src/', import.meta.url).pathname;
export const CSP = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'";
export const CHROMIUM = process.env.STASHWELL_CHROMIUM ?? '/usr/bin/chromium';

// The web view is started without background traffic, as the app starts it.
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.woff2': 'font/woff2', '.ico': 'image/x-icon' };

// Sent before the document's own script: the bridge object the app installs
// over its web view, the preferred languages of the "system", and the local
// storage the user left behind (seeded once per window, so a reload keeps
// what the document stored).
function bridgeScript({ languages, storage }) {
  const handlers = new Map();
  if (languages) {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => Object.freeze([...languages]), configurable: true });
    Object.defineProperty(Navigator.prototype, 'language', { get: () => languages[0], configurable: true });
  }
  try {
    if (storage && !sessionStorage.getItem('stashwell-test.seeded')) {
      sessionStorage.setItem('stashwell-test.seeded', '1');
      for (const [k, v] of Object.entries(storage)) {
        if (v === null) localStorage.removeItem(k); else localStorage.setItem(k, v);
      }
    }
  } catch { /* a test may make storage unreadable on purpose */ }
  const callLog = [];  // { cmd, t } of each call as the document made it, for timings
  Object.defineProperty(window, '__stashwellCallLog', { value: callLog });
  const call = (command, args) => {
    callLog.push({ cmd: String(command), t: performance.now() });
    return window.__stashwellCall(String(command), args === undefined ? null : args)
      .then((answer) => (Object.prototype.hasOwnProperty.call(answer, 'err') ? Promise.reject(answer.err) : answer.ok));
  };
  const on = (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    window.__stashwellSubscribed(String(event));
  };
  Object.defineProperty(window, 'stashwell', { value: Object.freeze({ call, on }), writable: false, configurable: false });
  Object.defineProperty(window, '__stashwellEvent', {
    value: (event, payload) => {
      for (const handler of handlers.get(event) ?? []) {
        try { handler(payload); } catch (e) { console.error(e); }
      }
    },
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__stashwellViolation(`${e.violatedDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile}:${e.lineNumber}`);
  });
}

const TEST_TOOLS = {
  '/__test__/axe.min.js': createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
};

// Runs the axe-core accessibility audit over the page as it stands (served
// from the test origin, within the policy); resolves with its violations.
export async function audit(page, { include } = {}) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ url: `${ORIGIN}/__test__/axe.min.js` });
  return page.evaluate(async (ctx) => {
    const result = await window.axe.run(ctx ?? document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('').trim()}`) }));
  }, include ?? null);
}

let sharedBrowser = null;

// Chromium's locale emulation wants a well-formed tag; an upper-case "AR"
// stays as it is in navigator.languages.
function wellFormedLocale(tag) {
  try { return Intl.getCanonicalLocales(tag)[0]; } catch { return 'en-US'; }
}

// One browser per argument set for the whole test file: a window gets its own
// context (own storage, own cookies), which is what a fresh profile gives.
async function browserFor(extraArgs) {
  const key = extraArgs.join(' ');
  if (sharedBrowser?.key === key && sharedBrowser.browser.isConnected()) return sharedBrowser.browser;
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] });
  if (!extraArgs.length) {
    sharedBrowser?.browser.close().catch(() => {});
    sharedBrowser = { key, browser };
  }
  return browser;
}

// Closes the shared browser; call from an `after` hook of each test file.
export async function closeBrowsers() {
  const b = sharedBrowser;
  sharedBrowser = null;
  await b?.browser.close().catch(() => {});
}

// Opens a window. Options:
//   hostDataDir     the host's data folder (kept), instead of a fresh one
//   hostArgs        extra host arguments (e.g. ['--hold-shortcut', 'Control+Backquote'])
//   before(host)    runs after the host is up and before the page loads (fill the shelf here)
//   hostAfterPage   start the host only once the document has subscribed to this event
//                   (the app's order: the window loads while setup runs)
//   languages       the system's preferred languages, e.g. ['de-DE', 'fr-CA']
//   colorScheme     'light' | 'dark'
//   viewport        { width, height }, default 440 x 680
//   deviceScaleFactor
//   storage         local storage left by an earlier run, e.g. { 'stashwell.zoom': '1.25' }
//   ready           selector to wait for after load (default: the list has been asked for)
//   uiRoot          folder served as the document's origin (default ui/src)
//   beforeLoad(win) runs after the page exists and before the document loads
//                   (hold answers here to watch the start-up order)
export async function openWindow(opts = {}) {
  const {
    hostArgs = [], before, hostAfterPage, languages, colorScheme = 'light',
    viewport = { width: 440, height: 680 }, deviceScaleFactor = 1, storage = {}, uiRoot = UI_ROOT,
    ready = 'list', beforeLoad, hostDataDir,
  } = opts;
  // The preferred languages are the context's locale (navigator.language,
  // Accept-Language, the default locale of Intl and times) and, for a list,
  // navigator.languages as the init script sets it: one browser serves all.
  const browser = await browserFor([]);
  const ownBrowser = null;
  const context = await browser.newContext({
    viewport, deviceScaleFactor, colorScheme, locale: languages ? wellFormedLocale(languages[0]) : 'en-US',
    serviceWorkers: 'block',
  });
  const win = new Window({ context, ownBrowser, uiRoot });
  try {
    await win.init({ languages, storage });
    if (beforeLoad) await beforeLoad(win);
    if (hostAfterPage) {
      const subscribed = win.waitSubscribed(hostAfterPage);
      const loading = win.page.goto(`${ORIGIN}/index.html`);
      await subscribed;
      await win.startHost(hostArgs, before, hostDataDir);
      await loading;
    } else {
      await win.startHost(hostArgs, before, hostDataDir);
      await win.page.goto(`${ORIGIN}/index.html`);
    }
    if (ready === 'list') await win.waitCall('list_items');
    else if (ready) await win.page.waitForSelector(ready);
    return win;
  } catch (e) {
    await win.close({ check: false });
    throw e;
  }
}

export class Window {
  constructor({ context, ownBrowser, uiRoot }) {
    this.context = context;
    this.ownBrowser = ownBrowser;
    this.uiRoot = normalize(uiRoot + '/');
    this.host = null;
    this.hostReady = new Promise((resolve) => { this.resolveHost = resolve; });
    this.calls = [];          // { cmd, args, answer } of every call the page made, in order
    this.consoleErrors = [];  // console errors and warnings, and uncaught page errors
    this.consoleWarnings = [];
    this.violations = [];     // content security policy violations
    this.blocked = [];        // requests to anything but the document's origin
    this.missing = [];        // requests for files the document does not have
    this.subscribed = new Set();
    this.subscribeWaiters = [];
    this.callWaiters = [];
    this.eventChain = Promise.resolve();
    this.rawAnswers = new Map();
    this.gates = [];          // answers held back until released (a slow core)
  }

  async init({ languages, storage }) {
    const { context } = this;
    await context.route('**/*', (route) => this.#serve(route));
    this.page = await context.newPage();
    const page = this.page;
    page.on('console', (msg) => {
      if (msg.type() === 'error') this.consoleErrors.push(msg.text());
      else if (msg.type() === 'warning') this.consoleWarnings.push(msg.text());
    });
    page.on('pageerror', (err) => this.consoleErrors.push(`uncaught: ${err.message}`));
    await page.exposeFunction('__stashwellCall', (cmd, args) => this.#call(cmd, args));
    await page.exposeFunction('__stashwellSubscribed', (event) => {
      this.subscribed.add(event);
      this.subscribeWaiters = this.subscribeWaiters.filter((w) => !w(event));
    });
    await page.exposeFunction('__stashwellViolation', (text) => this.violations.push(text));
    await page.addInitScript(bridgeScript, { languages, storage });
  }

  async #serve(route) {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      this.blocked.push(route.request().url());
      return route.abort('blockedbyclient');
    }
    let path = decodeURIComponent(url.pathname);
    if (path === '/') path = '/index.html';
    const headers = { 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' };
    // Test tools are served from the document's own origin so that the
    // window's policy stays as strict as in the app.
    if (TEST_TOOLS[path]) return route.fulfill({ status: 200, headers, contentType: TYPES['.js'], body: readFileSync(TEST_TOOLS[path]) });
    const file = normalize(join(this.uiRoot, path));
    if (!file.startsWith(this.uiRoot) || !existsSync(file) || !statSync(file).isFile()) {
      this.missing.push(path);
      return route.fulfill({ status: 404, headers, contentType: 'text/plain', body: 'not found' });
    }
    return route.fulfill({ status: 200, headers, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  }

  async startHost(hostArgs, before, dataDir) {
    // Started as Host.start does, but the page reads the raw lines from the
    // first one on (setup's own events included), so that it gets numbers as
    // the app's web view parses them (a 19-digit pause value loses digits
    // there too).
    const folder = dataDir ? null : tempFolder();
    this.host = new Host(dataDir ?? join(folder.dir, 'data'), hostArgs, folder);
    createInterface({ input: this.host.proc.stdout }).on('line', (line) => this.#onHostLine(line));
    await this.host.call('app_version');  // answered only after setup
    if (before) await before(this.host);
    this.resolveHost(this.host);
  }

  #onHostLine(line) {
    const msg = JSON.parse(line);
    if ('event' in msg) {
      if (!this.page) return;
      this.eventChain = this.eventChain.then(() => this.page.evaluate(
        ([name, payload]) => window.__stashwellEvent?.(name, payload), [msg.event, msg.payload],
      )).catch(() => {});  // a page closed mid-test drops its events, like a closed window
      return;
    }
    this.rawAnswers.set(msg.id, msg);
  }

  async #call(cmd, args) {
    const host = await this.hostReady;
    const record = { cmd, args, answer: undefined };
    this.calls.push(record);
    this.callWaiters = this.callWaiters.filter((w) => !w(record));
    const parsed = await host.send(cmd, args ?? undefined);
    const raw = this.rawAnswers.get(parsed.id) ?? parsed;
    this.rawAnswers.delete(parsed.id);
    record.answer = 'err' in raw ? { err: raw.err } : { ok: raw.ok };
    const gate = this.gates.find((g) => g.cmd === cmd && g.where(args));
    if (gate) {
      gate.held.push(record);
      gate.heldWaiters.splice(0).forEach((w) => w());
      await gate.opened;
    }
    return record.answer;
  }

  // Holds back the answers of matching calls (the core has answered; the page
  // does not see it yet) until `release()`: answers that arrive late, as
  // from a busy core. `held()` resolves once a call has been held.
  hold(cmd, where = () => true) {
    let open;
    const gate = { cmd, where, held: [], heldWaiters: [], opened: new Promise((r) => { open = r; }) };
    this.gates.push(gate);
    return {
      held: () => (gate.held.length ? Promise.resolve(gate.held[0]) : new Promise((r) => gate.heldWaiters.push(() => r(gate.held[0])))),
      release: () => { this.gates = this.gates.filter((g) => g !== gate); open(); },
    };
  }

  // The calls of one command the page made so far.
  callsOf(cmd) { return this.calls.filter((c) => c.cmd === cmd); }

  // Resolves with the next call of `cmd` (or the first one when already made
  // and `fresh` is false).
  waitCall(cmd, { fresh = false, timeoutMs = 10000, where = () => true } = {}) {
    if (!fresh) {
      const seen = this.calls.find((c) => c.cmd === cmd && where(c));
      if (seen) return Promise.resolve(seen);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the page did not call ${cmd} within ${timeoutMs} ms`)), timeoutMs);
      this.callWaiters.push((c) => {
        if (c.cmd !== cmd || !where(c)) return false;
        clearTimeout(timer);
        resolve(c);
        return true;
      });
    });
  }

  waitSubscribed(event, timeoutMs = 10000) {
    if (this.subscribed.has(event)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the page did not subscribe to ${event} within ${timeoutMs} ms`)), timeoutMs);
      this.subscribeWaiters.push((e) => {
        if (e !== event) return false;
        clearTimeout(timer);
        resolve();
        return true;
      });
    });
  }

  // Waits until every host event sent so far has reached the page's handlers.
  async eventsDelivered() {
    await this.host.call('app_version');  // every event line before this answer has been read
    let chain;
    do { chain = this.eventChain; await chain; } while (chain !== this.eventChain);
  }

  // Puts content on the clipboard as another application, lets capture
  // finish, and waits until its events reached the page.
  async copy(content) {
    await this.host.copy(content);
    await this.eventsDelivered();
  }

  // Problems a test should fail on: console errors, uncaught errors, CSP
  // violations, requests that left the document's origin or found nothing.
  problems() {
    return [
      ...this.consoleErrors.map((t) => `console: ${t}`),
      ...this.violations.map((t) => `CSP: ${t}`),
      ...this.blocked.map((t) => `request outside the origin: ${t}`),
      ...this.missing.map((t) => `missing file: ${t}`),
    ];
  }

  assertClean(allow = []) {
    const left = this.problems().filter((p) => !allow.some((re) => re.test(p)));
    if (left.length) throw new Error(`the page reported problems:\n  ${left.join('\n  ')}`);
  }

  // Closes page, context and host; with `check`, fails on recorded problems.
  async close({ check = true, allow = [] } = {}) {
    try {
      if (check) this.assertClean(allow);
    } finally {
      await this.context.close().catch(() => {});
      await this.ownBrowser?.close().catch(() => {});
      if (this.host) await this.host.stop();
    }
  }
}

// Runs `fn(win)` in a window opened with `opts`, then closes it, failing on
// any recorded problem unless `allow` matches it.
export async function withWindow(opts, fn) {
  const win = await openWindow(opts);
  let failed = false;
  try {
    return await fn(win);
  } catch (e) {
    failed = true;
    throw e;
  } finally {
    await win.close({ check: !failed, allow: opts.allow ?? [] });
  }
}

// A picture as the clipboard holds one: a bottom-up 24-bit device-independent
// bitmap (40-byte header, rows padded to 4 bytes, BGR order), painted by
// `paint(x, y)` → [r, g, b] so that thumbnails show something recognisable.
export function bmpOf(width, height, paint = (x, y) => [x * 255 / width, y * 255 / height, 128]) {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const b = Buffer.alloc(40 + stride * height);
  b.writeUInt32LE(40, 0);
  b.writeInt32LE(width, 4);
  b.writeInt32LE(height, 8);
  b.writeUInt16LE(1, 12);
  b.writeUInt16LE(24, 14);
  b.writeUInt32LE(stride * height, 20);
  for (let y = 0; y < height; y++) {
    const row = 40 + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const [r, g, bl] = paint(x, y);
      b[row + x * 3] = bl & 255;
      b[row + x * 3 + 1] = g & 255;
      b[row + x * 3 + 2] = r & 255;
    }
  }
  return b;
}

// A fresh temporary folder removed with `remove()`.
export function scratch(prefix = 'stashwell-ui-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
