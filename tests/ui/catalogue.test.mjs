// Checks the four message catalogues against each other: English carries
// exactly the product's key list, and every other language carries the same
// keys, the plural forms its grammar needs, the same placeholders and no
// empty or left-over English texts. A missing key would fall back to English
// inside a translated window; a lost placeholder would show a raw "{n}".
//
//   node --test tests/ui/catalogue.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const folder = new URL('../../ui/src/i18n/', import.meta.url);
const load = (lang) => JSON.parse(readFileSync(new URL(`${lang}.json`, folder), 'utf8'));

// The English catalogue's keys, by group, in file order.
const ENGLISH_KEYS = {
  tabs: ['tabs.text', 'tabs.image', 'tabs.link', 'tabs.file'],
  panel: ['panel.help', 'panel.settings'],
  status: [
    'status.clear', 'status.clearTitle', 'status.clearConfirm', 'status.cleared', 'status.count.one',
    'status.count.other', 'status.skipped.one', 'status.skipped.other', 'status.skipped.tip',
    'status.skipped.listTitle', 'status.skipped.listNote.windows', 'status.skipped.listNote.mac',
    'status.skipped.unknown', 'status.skipped.times.one', 'status.skipped.times.other', 'status.refused.one',
    'status.refused.other',
  ],
  guard: [
    'guard.title', 'guard.what', 'guard.iban', 'guard.ibanOn', 'guard.ibanOff', 'guard.listTitle',
    'guard.listNote', 'guard.kind.card', 'guard.kind.privateKey', 'guard.kind.apiKey', 'guard.kind.iban',
    'guard.keep', 'guard.keepTip', 'guard.kept', 'guard.never', 'guard.neverTip', 'guard.neverDone',
    'guard.unsaved', 'guard.discard', 'guard.keepEditing',
  ],
  never: [
    'never.title', 'never.none', 'never.placeholder', 'never.add', 'never.remove', 'never.removed',
    'never.note.windows', 'never.note.linux', 'never.note.mac', 'never.noOwner',
  ],
  error: [
    'error.never.noName', 'error.try.clipboard', 'error.autostart.blockedByUser.mac',
    'error.autostart.blockedByUser.windows', 'error.autostart.blockedByPolicy', 'error.autostart.macNotFound',
    'error.autostart.macTooOld', 'error.autostart.macUnknown', 'error.autostart.winRead',
    'error.autostart.winRefused', 'error.autostart.winDisable', 'error.summon.invalid', 'error.summon.taken',
    'error.gnome.extension',
    'error.copy.macImage', 'error.copy.clipboard', 'error.copy.unsupported', 'error.paste.unsupported',
    'error.drag.missing', 'error.drag.windowOnly', 'error.rate.notStore', 'error.rate.wouldNotOpen',
  ],
  pause: [
    'pause.title', 'pause.15', 'pause.60', 'pause.forever', 'pause.resume', 'pause.running', 'pause.until',
    'pause.untilResumed', 'pause.paused', 'pause.resumed', 'pause.note',
  ],
  recovery: ['recovery.notice', 'recovery.dismiss'],
  language: ['language.title', 'language.followSystem', 'language.note', 'language.note.linux'],
  tray: ['tray.show', 'tray.quit', 'tray.pause'],
  bytes: ['bytes.b', 'bytes.kb', 'bytes.mb'],
  age: ['age.now', 'age.minutes', 'age.hours', 'age.days'],
  list: ['list.empty'],
  keepFor: ['keepFor.hour', 'keepFor.day', 'keepFor.week', 'keepFor.month', 'keepFor.always', 'keepFor.tip'],
  rule: [
    'rule.items.one', 'rule.items.other', 'rule.noItemLimit', 'rule.mb', 'rule.noTimeLimit', 'rule.survives',
    'rule.clearedAtRestart', 'rule.meterItems', 'rule.meterMb', 'rule.change', 'rule.tip', 'rule.reason.text',
    'rule.reason.image', 'rule.reason.link', 'rule.reason.file', 'rule.restartLabel', 'rule.saveTip',
    'rule.saved',
  ],
  search: [
    'search.placeholder', 'search.placeholderAll', 'search.tip.windows', 'search.tip.mac', 'search.all',
    'search.allTip', 'search.note', 'search.none', 'search.noneAll', 'search.found.one', 'search.found.other',
  ],
  tryIt: ['tryIt.button', 'tryIt.tip', 'tryIt.working', 'tryIt.done'],
  item: [
    'item.meta', 'item.dragHint.mac', 'item.dragHint.windows', 'item.paste.mac', 'item.paste.windows',
    'item.pasteTitle.mac', 'item.pasteTitle.windows', 'item.copy', 'item.copyTitle', 'item.deleteTitle',
    'item.pinTitle', 'item.unpinTitle',
  ],
  toast: ['toast.copied', 'toast.pressKeys', 'toast.saved', 'toast.openingStore'],
  settings: [
    'settings.save', 'settings.cancel', 'settings.limits.title', 'settings.limits.maxItems',
    'settings.limits.maxMb', 'settings.limits.keepFor', 'settings.limits.keep', 'settings.limits.keepTitle',
    'settings.limits.unlimited', 'settings.limits.category.text', 'settings.limits.category.image',
    'settings.limits.category.link', 'settings.limits.category.file', 'settings.limits.note',
    'settings.shortcut.title', 'settings.shortcut.note', 'settings.shortcut.bind', 'settings.shortcut.pressKeys',
    'settings.shortcut.useDefault', 'settings.autostart.title.mac', 'settings.autostart.title.windows',
    'settings.autostart.title.linux',
    'settings.autostart.label', 'settings.autostart.note', 'settings.autostart.refused',
    'settings.textSize.title', 'settings.textSize.smaller', 'settings.textSize.larger',
    'settings.textSize.reset', 'settings.textSize.percent', 'settings.about.title', 'settings.about.version',
    'settings.about.versionUnavailable',
  ],
  update: [
    'update.note', 'update.check', 'update.checking', 'update.none', 'update.ready', 'update.install',
    'update.installing', 'update.failed', 'update.installFailed',
  ],
  key: [
    'key.control.mac', 'key.control.windows', 'key.super.mac', 'key.super.windows', 'key.super.linux', 'key.alt.mac',
    'key.alt.windows', 'key.space', 'key.shift',
  ],
  outbound: ['outbound.shared', 'outbound.windows', 'outbound.unmeasured', 'outbound.updater'],
  store: ['store.mac', 'store.windows'],
  help: [
    'help.title', 'help.lede', 'help.what.q', 'help.what.a.mac', 'help.what.a.windows', 'help.what.a.linux', 'help.paste.q',
    'help.paste.a.mac', 'help.paste.a.windows', 'help.drag.q', 'help.drag.a', 'help.pin.q', 'help.pin.a',
    'help.keep.q', 'help.keep.a', 'help.where.q', 'help.passwords.q', 'help.passwords.a', 'help.autostart.q',
    'help.autostart.a', 'help.summonKey.q', 'help.summonKey.a', 'help.delete.q', 'help.delete.a',
    'help.close.q', 'help.close.a.mac', 'help.close.a.windows', 'help.close.a.linux', 'help.account.q',
    'help.account.a',
    'help.rate.q', 'help.rate.a', 'help.rateButton',
  ],
};

const PLURAL_BASES = ['status.count', 'status.skipped', 'status.skipped.times', 'status.refused', 'rule.items',
  'search.found'];
const CATEGORY_ORDER = ['zero', 'one', 'two', 'few', 'many', 'other'];
const TRANSLATIONS = ['ar', 'es', 'fr'];

// Texts that may read the same in a translation as in English: names and
// symbols a user of that language sees unchanged.
const SAME_AS_ENGLISH = {
  common: ['guard.kind.iban', 'key.control.windows', 'key.alt.windows', 'key.super.windows', 'item.meta',
    'settings.about.version'],
  ar: ['key.control.mac', 'key.super.mac', 'key.super.linux', 'key.alt.mac', 'key.shift', 'store.mac',
    'store.windows'],
  es: ['key.control.mac'],
  fr: ['key.super.linux', 'key.alt.mac', 'pause.title', 'pause.15', 'tabs.image', 'settings.limits.category.image',
    'status.skipped.times.other'],
};

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const placeholders = (text) => [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]))].sort();
const categoriesOf = (lang) => {
  const found = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
  return CATEGORY_ORDER.filter((c) => found.includes(c));
};
// A category that stands for one whole number only (Arabic "zero", "one",
// "two") may spell the number out instead of showing {n}: "عنصران" is
// "two items", and "2 عنصران" would be wrong.
const namesOneNumber = (lang, category) => {
  const rules = new Intl.PluralRules(lang);
  let count = 0;
  for (let n = 0; n <= 1000; n++) if (rules.select(n) === category) count++;
  return count === 1;
};
const pluralBaseOf = (key) => {
  const cut = key.lastIndexOf('.');
  const base = key.slice(0, cut);
  return PLURAL_BASES.includes(base) && CATEGORY_ORDER.includes(key.slice(cut + 1)) ? base : null;
};

const english = load('en');
const englishKeys = Object.values(ENGLISH_KEYS).flat();

test('English holds exactly the product key list, in group order', () => {
  assert.equal(new Set(englishKeys).size, englishKeys.length, 'the fixture names a key twice');
  assert.deepEqual(Object.keys(english), englishKeys);
});

test('English plural bases have exactly one and other, with the same placeholders', () => {
  for (const base of PLURAL_BASES) {
    const forms = Object.keys(english).filter((k) => pluralBaseOf(k) === base);
    assert.deepEqual(forms, [`${base}.one`, `${base}.other`], base);
    assert.deepEqual(placeholders(english[`${base}.one`]), placeholders(english[`${base}.other`]), base);
    assert.ok(placeholders(english[`${base}.other`]).includes('n'), `${base} does not show its number`);
  }
});

test('English fixed texts the core and the tray rely on', () => {
  const cases = [
    ['tray.show', 'Show Stashwell'],
    ['tray.pause', 'Pause until I resume'],
    ['tray.quit', 'Quit'],
    ['pause.resume', 'Resume now'],
    ['error.summon.taken', '{shortcut} could not be set ({error}). Another app may be using it.'],
    ['error.drag.missing', 'Those files are no longer on disk.'],
    ['status.count.other', '{n} items · {size}'],
  ];
  for (const [key, text] of cases) assert.equal(english[key], text, key);
});

// Checks every catalogue, English included, must pass.
for (const lang of ['en', ...TRANSLATIONS]) {
  describe(`${lang}: well-formed texts`, () => {
    const catalogue = load(lang);

    test('a flat object of non-empty strings without stray white space', () => {
      for (const [key, text] of Object.entries(catalogue)) {
        assert.equal(typeof text, 'string', key);
        assert.notEqual(text.trim(), '', `${key} is empty`);
        assert.equal(text, text.trim(), `${key} starts or ends with white space`);
      }
    });

    test('braces appear only around placeholder names', () => {
      for (const [key, text] of Object.entries(catalogue)) {
        assert.doesNotMatch(text.replace(PLACEHOLDER, ''), /[{}]/, `${key}: ${text}`);
      }
    });

    test('the product name is never translated', () => {
      for (const [key, text] of Object.entries(english)) {
        if (text.includes('Stashwell')) assert.match(catalogue[key] ?? '', /Stashwell/, key);
      }
    });
  });
}

for (const lang of TRANSLATIONS) {
  describe(`${lang}: the same catalogue as English`, () => {
    const catalogue = load(lang);
    const categories = categoriesOf(lang);

    test('every English key is present (plural bases by the language’s own forms)', () => {
      const missing = englishKeys.filter((k) => !pluralBaseOf(k) && !(k in catalogue));
      assert.deepEqual(missing, []);
    });

    test('every plural base has exactly the forms the language needs', () => {
      for (const base of PLURAL_BASES) {
        const forms = Object.keys(catalogue).filter((k) => pluralBaseOf(k) === base);
        assert.deepEqual(forms, categories.map((c) => `${base}.${c}`), base);
      }
    });

    test('no key beyond English’s but the extra plural forms', () => {
      const extra = Object.keys(catalogue).filter((k) => !(k in english) && !pluralBaseOf(k));
      assert.deepEqual(extra, []);
    });

    test('the same placeholder names as English', () => {
      for (const [key, text] of Object.entries(catalogue)) {
        const base = pluralBaseOf(key);
        if (!base) {
          assert.deepEqual(placeholders(text), placeholders(english[key]), key);
          continue;
        }
        const expected = placeholders(english[`${base}.other`]);
        const category = key.slice(base.length + 1);
        const found = placeholders(text);
        if (namesOneNumber(lang, category) && !found.includes('n')) {
          assert.deepEqual(found, expected.filter((p) => p !== 'n'), key);
        } else {
          assert.deepEqual(found, expected, key);
        }
      }
    });

    test('no English text left untranslated', () => {
      const allowed = new Set([...SAME_AS_ENGLISH.common, ...SAME_AS_ENGLISH[lang]]);
      const same = Object.keys(english).filter((k) => catalogue[k] === english[k] && !allowed.has(k));
      assert.deepEqual(same, []);
    });
  });
}

// On Linux the document shows a base's `.linux` row where there is one, in
// place of the `.windows` row (language.note.linux in place of language.note).
test('Linux rows: in every language, with their Windows row\'s placeholders, naming nothing of Windows', () => {
  const linuxKeys = englishKeys.filter((k) => k.endsWith('.linux'));
  assert.ok(linuxKeys.length > 0);
  for (const key of linuxKeys) {
    const windowsKey = key === 'language.note.linux' ? 'language.note' : key.replace(/\.linux$/, '.windows');
    assert.ok(windowsKey in english, `${key} replaces nothing`);
    for (const lang of ['en', ...TRANSLATIONS]) {
      const catalogue = load(lang);
      assert.ok(key in catalogue, `${lang} lacks ${key}`);
      assert.deepEqual(placeholders(catalogue[key]), placeholders(english[windowsKey]), `${lang} ${key}`);
      assert.doesNotMatch(catalogue[key], /Windows|Microsoft|\bWin\b|\.exe|Task Manager/u, `${lang} ${key}`);
    }
  }
});

describe('typography of each language', () => {
  test('French: a no-break space before : ; ? ! and inside « », typographic apostrophes, no English quotes', () => {
    const fr = load('fr');
    for (const [key, text] of Object.entries(fr)) {
      assert.doesNotMatch(text, /[^\u00a0\u202f][:;?!]/u, `${key}: ${text}`);
      assert.doesNotMatch(text, /«[^\u00a0\u202f]|[^\u00a0\u202f]»/u, `${key}: ${text}`);
      assert.doesNotMatch(text, /["“”']/u, `${key}: ${text}`);
    }
  });

  test('Spanish: questions open with ¿ and no English quotes', () => {
    const es = load('es');
    for (const [key, text] of Object.entries(es)) {
      for (const question of text.match(/[^.!?]*\?/g) ?? []) assert.match(question, /¿/, `${key}: ${text}`);
      assert.doesNotMatch(text, /["“”']/u, `${key}: ${text}`);
    }
  });

  test('Arabic: Arabic punctuation, and Arabic words in every text not left as a name', () => {
    const ar = load('ar');
    const names = new Set([...SAME_AS_ENGLISH.common, ...SAME_AS_ENGLISH.ar]);
    for (const [key, text] of Object.entries(ar)) {
      assert.doesNotMatch(text, /[?;]|, /u, `${key} uses a Latin ? ; or , : ${text}`);
      if (!names.has(key)) assert.match(text, /\p{Script=Arabic}/u, `${key}: ${text}`);
    }
  });
});
