// The extension's two forms: GNOME Shell 43 and 44 load a script, 45 and
// later an ES module. The end-to-end tests run the form the GNOME Shell here
// loads; this checks what they cannot: that both forms describe the same
// extension for shells that do not overlap, that the module form parses as
// the module later shells load, and that the form installed follows the
// installed shell.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { tempDir } from '../desktop/desktop.mjs';

const SOURCE = new URL('../../platform/linux/gnome/extension/', import.meta.url).pathname;
const ASSEMBLE = join(SOURCE, 'assemble.sh');
const which = (tool) => execFileSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).trim();
const metadata = (form) => JSON.parse(readFileSync(join(SOURCE, form, 'metadata.json'), 'utf8'));

test('both forms are one extension, for shells that do not overlap', () => {
  const legacy = metadata('legacy');
  const modules = metadata('modules');
  const { 'shell-version': legacyShells, ...legacyRest } = legacy;
  const { 'shell-version': moduleShells, ...moduleRest } = modules;
  assert.deepEqual(moduleRest, legacyRest);
  assert.ok(legacyShells.every((v) => Number(v) < 45), legacyShells.join());
  assert.ok(moduleShells.every((v) => Number(v) >= 45), moduleShells.join());
});

test('the module form and the service parse as ES modules', () => {
  for (const file of ['modules/extension.js', 'service.js']) {
    execFileSync(process.execPath, ['--input-type=module', '--check', '-'], { input: readFileSync(join(SOURCE, file)) });
  }
  // What the module form imports from its folder is there and exported.
  const wrapper = readFileSync(join(SOURCE, 'modules/extension.js'), 'utf8');
  assert.match(wrapper, /import \{StashwellService\} from '\.\/service\.js'/);
  assert.match(readFileSync(join(SOURCE, 'service.js'), 'utf8'), /^export class StashwellService /m);
});

test('the installed form follows the installed GNOME Shell', () => {
  const cases = [
    { says: 'GNOME Shell 43.9', form: 'legacy' },
    { says: 'GNOME Shell 44.10', form: 'legacy' },
    { says: 'GNOME Shell 45.0', form: 'modules' },
    { says: 'GNOME Shell 50.rc', form: 'modules' },
    { says: null, form: 'modules' },  // no gnome-shell at all
  ];
  const dir = tempDir('stashwell-forms-');
  for (const [i, c] of cases.entries()) {
    // A PATH with the tools the script needs and this case's gnome-shell.
    const bin = join(dir, `bin${i}`);
    mkdirSync(bin);
    for (const tool of ['bash', 'sed', 'cp', 'mkdir', 'rm', 'dirname']) symlinkSync(which(tool), join(bin, tool));
    if (c.says) {
      writeFileSync(join(bin, 'gnome-shell'), `#!/bin/sh\necho '${c.says}'\n`);
      chmodSync(join(bin, 'gnome-shell'), 0o755);
    }
    const target = join(dir, `ext${i}`);
    execFileSync(join(bin, 'bash'), [ASSEMBLE, target, 'auto'], { env: { ...process.env, PATH: bin } });
    assert.deepEqual(readFileSync(join(target, 'metadata.json'), 'utf8'), readFileSync(join(SOURCE, c.form, 'metadata.json'), 'utf8'), c.says ?? 'none');
    assert.deepEqual(readFileSync(join(target, 'extension.js'), 'utf8'), readFileSync(join(SOURCE, c.form, 'extension.js'), 'utf8'));
  }
});
