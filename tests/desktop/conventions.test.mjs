// The X clipboard's conventions with real programs: every text form lands,
// a reply of the wrong type is no content, GTK's hand-over to the clipboard
// manager, copies that outlive the program that made them (but never private
// ones), and copy back read as plain text and pasted into a GTK text field.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { Desktop, TOOLS, clipboardAs, screenshot, sleep, tempDir, until, xclip, xdotool } from './desktop.mjs';

const run = promisify(execFile);
const PY_TOOLS = new URL('./tools/', import.meta.url).pathname;
// Debian's Python, the one python3-gi is for (another python3 may come first on PATH).
const PYTHON = '/usr/bin/python3';
const scratch = tempDir('stashwell-conventions-');
let app;

before(async () => {
  app = await Desktop.start();
});
after(async () => {
  const { code } = await app.stop();
  assert.equal(code, 0, app.stderr);
});

async function newItem(count) {
  return until(async () => {
    const items = await app.items();
    return items.length > count && items[items.length - 1];
  }, 'a new item');
}

// Runs a tool until it prints its first line; answers the process.
async function started(program, args) {
  const proc = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  proc.firstLine = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(String(d).trim()));
    proc.once('exit', (code) => reject(new Error(`${program} ended with ${code}`)));
  });
  proc.ended = new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
  return proc;
}

// sw-clip-offer with [target, type, format, bytes] offers.
function offer(offers, hint) {
  const args = hint ? ['-m', hint] : [];
  for (const [target, type, format, bytes] of offers) args.push(target, type, String(format), bytes.toString('hex'));
  return started(join(TOOLS, 'sw-clip-offer'), args);
}

async function quit(proc) {
  proc.kill();
  await proc.ended;
}

// What the clipboard holds as `type`, or nothing while nobody offers it.
async function heldAs(type) {
  try {
    return await clipboardAs(type);
  } catch {
    return null;
  }
}

const latin1 = (s) => Buffer.from(s, 'latin1');
const utf8 = (s) => Buffer.from(s, 'utf8');

test('each text form offered alone lands with its text', async () => {
  const cases = [
    { target: 'UTF8_STRING', text: 'utf8 string: Grüße ✓' },
    { target: 'text/plain;charset=utf-8', text: 'plain utf-8: Grüße ✓' },
    { target: 'text/plain', text: 'tp only' },
    { target: 'text/plain', text: 'plain that is UTF-8: café ✓' },
    { target: 'text/plain', text: 'plain that is Latin-1: café ½', latin1: true },
    { target: 'STRING', text: 'string only' },
    { target: 'STRING', text: 'string in Latin-1: Grüße ÿ', latin1: true },
    { target: 'TEXT', type: 'UTF8_STRING', text: 'TEXT as UTF-8: ✓ Grüße' },
    { target: 'TEXT', type: 'STRING', text: 'TEXT as Latin-1: Grüße', latin1: true },
    { target: 'TEXT', type: 'COMPOUND_TEXT', text: 'TEXT as compound text: Grüße', latin1: true },
    { target: 'COMPOUND_TEXT', type: 'COMPOUND_TEXT', text: 'compound text: déjà vu', latin1: true },
    // Compound text switching to ISO 8859-5 (ESC - L) for two Cyrillic letters.
    { target: 'COMPOUND_TEXT', type: 'COMPOUND_TEXT', text: 'compound text: Ая',
      bytes: Buffer.concat([latin1('compound text: '), Buffer.from([0x1b, 0x2d, 0x4c, 0xb0, 0xef])]) },
  ];
  for (const c of cases) {
    const { text } = c;
    const bytes = c.bytes ?? (c.latin1 ? latin1(text) : utf8(text));
    const before = (await app.items()).length;
    // xclip answers with the target as the type; TEXT replies need an owner of our own.
    const owner = c.type ? await offer([[c.target, c.type, 8, bytes]]) : null;
    if (!owner) await xclip(c.target, bytes);
    const item = await newItem(before);
    const label = `${c.target}${c.type ? ` as ${c.type}` : ''}: ${text}`;
    assert.equal(item.category, 'text', label);
    assert.equal((await app.itemData(item.id)).toString('utf8'), text, label);
    if (owner) await quit(owner);
  }
});

test('a reply of another type than the target asked for is no content', async () => {
  // UTF8_STRING answered with a number: the next text form is read instead.
  let before = (await app.items()).length;
  let owner = await offer([['UTF8_STRING', 'INTEGER', 32, Buffer.from('0000002a', 'hex')],
    ['STRING', 'STRING', 8, latin1('the fallback form')]]);
  const item = await newItem(before);
  assert.equal(item.preview, 'the fallback form');
  await quit(owner);

  // Only wrong replies: nothing is stored, and the next copy lands normally.
  before = (await app.items()).length;
  owner = await offer([['UTF8_STRING', 'INTEGER', 32, Buffer.from('0000002a', 'hex')],
    ['text/plain', 'UTF8_STRING', 8, utf8('typed as another target')]]);
  await sleep(600);
  await quit(owner);
  await xclip('UTF8_STRING', 'after the wrong replies');
  const next = await newItem(before);
  assert.equal(next.preview, 'after the wrong replies');
  assert.equal((await app.items()).length, before + 1);
});

test('a GTK program that copies, hands its copy over and quits: the copy lands and stays on the clipboard', async () => {
  const text = 'copied by GTK, which quit at once ✓';
  const before = (await app.items()).length;
  const gtk = await started(PYTHON, [join(PY_TOOLS, 'gtk_copy_store.py'), text]);
  assert.equal(gtk.firstLine, 'stored');
  await gtk.ended;
  const item = await newItem(before);
  assert.equal(item.preview, text);
  const held = await until(() => heldAs('UTF8_STRING'), 'the copy back on the clipboard');
  assert.equal(held.toString('utf8'), text);
  await sleep(300);
  assert.equal((await app.items()).length, before + 1);
});

test('an owner that quits leaves its copy on the clipboard; a private one leaves it empty', async () => {
  const text = 'outlives its owner: Grüße ✓ \t two  spaces\n';
  const before = (await app.items()).length;
  let owner = await started(join(TOOLS, 'sw-clip-owner'), [text]);
  const item = await newItem(before);
  assert.equal((await app.itemData(item.id)).toString('utf8'), text);
  await quit(owner);
  const held = await until(() => heldAs('UTF8_STRING'), 'the copy back on the clipboard');
  assert.deepEqual(held, utf8(text));  // byte for byte
  assert.deepEqual(await clipboardAs('text/plain'), utf8(text));
  await sleep(300);
  assert.equal((await app.items()).length, before + 1);  // taking over added no item

  const skips = await app.call('privacy_skips');
  owner = await started(join(TOOLS, 'sw-clip-owner'), ['a private copy', 'secret']);
  await until(async () => (await app.call('privacy_skips')) > skips, 'the privacy skip');
  await quit(owner);
  await sleep(600);
  assert.equal(await heldAs('UTF8_STRING'), null);
  assert.equal(await heldAs('TARGETS'), null);
  assert.equal((await app.items()).length, before + 1);
});

test('copy back of a text and of a file row reads as plain text and pastes into a GTK text field', async () => {
  let before = (await app.items()).length;
  await xclip('UTF8_STRING', 'back into GTK: Grüße ✓');
  const text = await newItem(before);
  before = (await app.items()).length;
  await xclip('text/uri-list', 'file:///tmp/a%20b.txt\r\nfile:///etc/hostname\r\n');
  const files = await newItem(before);

  const log = join(scratch, 'gtk-field.log');
  writeFileSync(log, '');
  const field = await started(PYTHON, [join(PY_TOOLS, 'gtk_paste_field.py'), log]);
  const fieldText = () => {
    const lines = readFileSync(log, 'utf8').split('\n').filter((l) => l.startsWith('field '));
    return lines.length ? JSON.parse(lines.at(-1).slice(6)) : null;
  };
  const pasteInto = async (expected) => {
    await xdotool('windowactivate', '--sync', field.firstLine);
    await xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+v');
    await until(() => fieldText() === expected, `"${expected}" in the GTK field (last: ${fieldText()})`);
  };
  try {
    assert.equal(await app.call('copy_item', { id: text.id }), null);
    assert.equal((await clipboardAs('text/plain')).toString('utf8'), 'back into GTK: Grüße ✓');
    await pasteInto('back into GTK: Grüße ✓');

    assert.equal(await app.call('copy_item', { id: files.id }), null);
    for (const type of ['text/plain', 'UTF8_STRING', 'text/plain;charset=utf-8'])
      assert.equal((await clipboardAs(type)).toString('utf8'), '/tmp/a b.txt\n/etc/hostname', type);
    assert.equal((await clipboardAs('text/uri-list')).toString('utf8'), 'file:///tmp/a%20b.txt\r\nfile:///etc/hostname\r\n');
    await pasteInto('/tmp/a b.txt\n/etc/hostname');
    await screenshot('gtk-paste-field');
  } finally {
    await quit(field);
  }
  await sleep(300);
  assert.equal((await app.items()).length, before + 1);  // copy back stored nothing new
});

test('a second copy finds CLIPBOARD_MANAGER held, says so in one line and leaves it to the first', async () => {
  const second = await Desktop.start();
  try {
    await until(() => second.stderr.includes('CLIPBOARD_MANAGER'), 'the clipboard manager line');
    const lines = second.stderr.split('\n').filter((l) => l.includes('CLIPBOARD_MANAGER'));
    assert.equal(lines.length, 1, second.stderr);
    assert.match(lines[0], /^CLIPBOARD_MANAGER is held by \S*stashwell; copies of programs that quit are left to it$/);
    assert.ok(!app.stderr.includes('CLIPBOARD_MANAGER'), app.stderr);
  } finally {
    const { code } = await second.stop();
    assert.equal(code, 0, second.stderr);
  }
  // The first still takes GTK's hand-over.
  const before = (await app.items()).length;
  const gtk = await started(PYTHON, [join(PY_TOOLS, 'gtk_copy_store.py'), 'handed to the first copy']);
  await gtk.ended;
  assert.equal((await newItem(before)).preview, 'handed to the first copy');
});
