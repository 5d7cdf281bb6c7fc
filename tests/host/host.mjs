// Drives a real stashwell-host process: one JSON request per line in, answers
// and events out. Each test starts its own host on its own data folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const HOST = process.env.STASHWELL_HOST ?? new URL('../../build/stashwell-host', import.meta.url).pathname;

export function tempFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'stashwell-host-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export class Host {
  // Starts a host on `dataDir` (a fresh folder when left out).
  static async start({ dataDir, args = [] } = {}) {
    const folder = dataDir ? null : tempFolder();
    const host = new Host(dataDir ?? join(folder.dir, 'data'), args, folder);
    await host.call('app_version');  // answered only after setup
    return host;
  }

  constructor(dataDir, args, folder) {
    this.dataDir = dataDir;
    this.folder = folder;
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.stderr = '';
    this.proc = spawn(HOST, ['--data', dataDir, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    // A host that a failed test never stopped must not keep the test file's
    // process alive: the process and its pipes do not hold the event loop;
    // a waiting request does (see #hold). An abandoned host ends when our
    // end of its standard input closes.
    this.proc.unref();
    for (const stream of [this.proc.stdin, this.proc.stdout, this.proc.stderr]) stream.unref?.();
    this.waiting = 0;
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const { reject } of this.pending.values())
        reject(new Error(`host exited (${code ?? signal}) before answering:\n${this.stderr}`));
      this.pending.clear();
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => this.#onLine(line));
  }

  #onLine(line) {
    // Integers beyond 2^53 (the until-resumed pause, far deadlines) would
    // lose digits as JS numbers, so they arrive as decimal strings.
    const msg = JSON.parse(line.replace(/([:\[,])(-?\d{16,})(?=[,\]}])/g, '$1"$2"'));
    if ('event' in msg) {
      this.events.push(msg);
      this.eventWaiters = this.eventWaiters.filter((w) => !w(msg));
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (!waiter) throw new Error(`answer to an unknown request: ${line}`);
    this.pending.delete(msg.id);
    waiter.resolve(msg);
  }

  // Sends a request; resolves with the raw answer object ({id, ok} or {id, err}).
  // `args` may be a string: JSON text sent as it stands (for integers that a
  // JS number cannot hold).
  send(cmd, args) {
    const id = this.nextId++;
    let line = JSON.stringify({ id, cmd });
    if (args !== undefined) {
      const text = typeof args === 'string' ? args : JSON.stringify(args);
      line = line.slice(0, -1) + `,"args":${text}}`;
    }
    const release = this.#hold();
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.proc.stdin.write(line + '\n');
    }).finally(release);
  }

  // Sends one line as it stands (a string, or a Buffer for bytes that are
  // not UTF-8), without its newline. With `id`, resolves with the raw answer
  // to that id; without, resolves once the line is written.
  sendLine(line, id) {
    const release = this.#hold();
    return new Promise((resolve, reject) => {
      if (id === undefined) resolve(undefined);
      else this.pending.set(id, { resolve, reject });
      this.proc.stdin.write(Buffer.concat([Buffer.from(line), Buffer.from('\n')]));
    }).finally(release);
  }

  // Resolves once standard error holds `text` (it comes on its own pipe, so
  // it may trail the answers that follow it).
  async waitStderr(text, { timeoutMs = 10000 } = {}) {
    const until = Date.now() + timeoutMs;
    while (!this.stderr.includes(text)) {
      if (Date.now() > until) throw new Error(`no ${JSON.stringify(text)} on standard error:\n${this.stderr}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // Keeps the event loop alive while something waits on this host.
  #hold() {
    if (this.waiting++ === 0) this.keepAlive = setInterval(() => {}, 1 << 30);
    return () => { if (--this.waiting === 0) clearInterval(this.keepAlive); };
  }

  // Resolves with the value of a successful answer; rejects with the error text.
  async call(cmd, args) {
    const answer = await this.send(cmd, args);
    if ('err' in answer) throw new HostError(cmd, answer.err);
    return answer.ok;
  }

  // Resolves with the error text of an answer that must fail.
  async fails(cmd, args) {
    const answer = await this.send(cmd, args);
    if (!('err' in answer)) throw new Error(`${cmd} should have failed but answered ${JSON.stringify(answer.ok)}`);
    return answer.err;
  }

  // Puts content on the fake clipboard and waits until capture has handled it.
  async copy(content) {
    await this.call('host.copy', content);
    await this.call('host.settle');
  }

  eventsNamed(name) {
    return this.events.filter((e) => e.event === name).map((e) => e.payload);
  }

  // Resolves with the next event of that name (or one already seen after `since`).
  waitEvent(name, { timeoutMs = 10000 } = {}) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} event within ${timeoutMs} ms`)), timeoutMs);
      this.eventWaiters.push((msg) => {
        if (msg.event !== name) return false;
        clearTimeout(timer);
        resolve(msg.payload);
        return true;
      });
    });
  }

  // Ends input; resolves with the exit status once the host has ended.
  async stop() {
    const release = this.#hold();
    this.proc.stdin.end();
    const status = await this.exited.finally(release);
    this.folder?.remove();
    return status;
  }
}

// A bare device-independent bitmap as the clipboard holds one: a 40-byte
// header, then rows padded to 4 bytes, filled with a fixed pattern.
export function dib(width, height, bits = 32) {
  const stride = Math.ceil((width * bits) / 32) * 4;
  const b = Buffer.alloc(40 + stride * Math.abs(height));
  b.writeUInt32LE(40, 0);
  b.writeInt32LE(width, 4);
  b.writeInt32LE(height, 8);
  b.writeUInt16LE(1, 12);
  b.writeUInt16LE(bits, 14);
  for (let i = 40; i < b.length; i++) b[i] = i % 251;
  return b;
}

export class HostError extends Error {
  constructor(cmd, text) {
    super(`${cmd} failed: ${text}`);
    this.text = text;
  }
}

// Runs the host to completion on `dataDir` with no input; resolves with its
// exit status and what it wrote to standard error.
export function runToEnd(dataDir, args = []) {
  return new Promise((resolve) => {
    const proc = spawn(HOST, ['--data', dataDir, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code) => resolve({ code, stderr }));
    proc.stdin.end();
  });
}
