// The message catalogues: every language carries every English text, the
// plural forms its language needs, and the same placeholders as English, so
// no window ever shows a key, a raw brace or a missing number.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { catalogue, catalogueLangs, LANGS } from './words.mjs';

const PLURAL_BASES = ['status.count', 'status.skipped', 'status.skipped.times', 'status.refused', 'rule.items', 'search.found'];
const CATEGORIES = ['zero', 'one', 'two', 'few', 'many', 'other'];
const placeholders = (text) => [...new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]))].sort();
const en = catalogue('en');

// How many of the integers 0 to 1000 select a plural category.
function integersIn(lang, category) {
  const rules = new Intl.PluralRules(lang);
  let n = 0;
  for (let i = 0; i <= 1000; i++) if (rules.select(i) === category) n++;
  return n;
}

// A plural form's key splits into its base and category, e.g.
// status.skipped.times.one → ['status.skipped.times', 'one'].
function pluralOf(key) {
  const dot = key.lastIndexOf('.');
  const base = key.slice(0, dot);
  return PLURAL_BASES.includes(base) && CATEGORIES.includes(key.slice(dot + 1)) ? [base, key.slice(dot + 1)] : null;
}

test('the four languages are there and no other', () => {
  assert.deepEqual(catalogueLangs(), [...LANGS].sort());
});

test('English is a flat table of non-empty texts with the plural bases in .one and .other', () => {
  for (const [key, text] of Object.entries(en)) {
    assert.equal(typeof text, 'string', key);
    assert.notEqual(text.trim(), '', key);
    assert.match(key, /^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$/, `dotted camel case: ${key}`);
  }
  for (const base of PLURAL_BASES) {
    for (const form of ['one', 'other']) assert.ok(Object.hasOwn(en, `${base}.${form}`), `${base}.${form}`);
  }
  // Platform texts come in pairs (the outbound notes pair .windows with
  // .unmeasured instead).
  for (const key of Object.keys(en).filter((k) => k.endsWith('.windows') && !k.startsWith('outbound.')))
    assert.ok(Object.hasOwn(en, key.replace(/\.windows$/, '.mac')), `${key} has a .mac twin`);
});

for (const lang of LANGS) {
  test(`${lang}: every English key, every plural form the language needs, nothing else`, () => {
    const cat = catalogue(lang);
    const needed = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
    const missing = Object.keys(en).filter((k) => !pluralOf(k) && !Object.hasOwn(cat, k));
    assert.deepEqual(missing, [], `${lang} lacks English keys`);
    for (const base of PLURAL_BASES) {
      const lacking = needed.filter((c) => !Object.hasOwn(cat, `${base}.${c}`));
      assert.deepEqual(lacking, [], `${lang} ${base} needs ${needed.join(', ')}`);
    }
    const extra = Object.keys(cat).filter((k) => !Object.hasOwn(en, k) && !(pluralOf(k) && needed.includes(pluralOf(k)[1])));
    assert.deepEqual(extra, [], `${lang} has keys no window asks for`);
    for (const [key, text] of Object.entries(cat)) {
      assert.equal(typeof text, 'string', `${lang} ${key}`);
      assert.notEqual(text.trim(), '', `${lang} ${key} is empty`);
    }
  });

  test(`${lang}: the same placeholders as English in every text`, () => {
    const cat = catalogue(lang);
    const wrong = [];
    for (const [key, text] of Object.entries(cat)) {
      const plural = pluralOf(key);
      const english = en[key] ?? (plural && en[`${plural[0]}.other`]);
      if (english === undefined) continue;  // reported by the key test
      let want = placeholders(english);
      const got = placeholders(text);
      // A form whose category holds one number only (Arabic's zero, one and
      // two) may spell the number out; any other form must show it.
      if (plural && integersIn(lang, plural[1]) === 1 && !got.includes('n')) want = want.filter((p) => p !== 'n');
      if (JSON.stringify(want) !== JSON.stringify(got)) wrong.push(`${key}: ${got.join(',') || '-'} instead of ${want.join(',') || '-'}`);
      // A stray or broken brace would show on screen.
      if (/\{(?![A-Za-z0-9_]+\})|(?<!\{[A-Za-z0-9_]+)\}/.test(text)) wrong.push(`${key}: unbalanced brace in ${JSON.stringify(text)}`);
    }
    assert.deepEqual(wrong, []);
  });
}

test('the core\'s error keys are all in the catalogue', () => {
  const keys = ['error.summon.invalid', 'error.summon.taken', 'error.copy.clipboard', 'error.drag.windowOnly', 'error.drag.missing',
    'error.try.clipboard', 'error.never.noName', 'error.rate.notStore', 'error.rate.wouldNotOpen', 'error.autostart.blockedByUser.windows',
    'error.autostart.blockedByPolicy', 'error.autostart.winRead', 'error.autostart.winRefused', 'error.autostart.winDisable'];
  for (const lang of LANGS) assert.deepEqual(keys.filter((k) => !Object.hasOwn(catalogue(lang), k)), [], lang);
});
