// The document's words as the catalogues on disk say them, for expected
// texts: the same lookup, plural and placeholder rules the document follows,
// so a test states what a user must read without copying any text.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { UI_ROOT } from './harness.mjs';

export const LANGS = ['en', 'ar', 'es', 'fr'];
export const SELF_NAMES = { en: 'English', ar: 'العربية', es: 'Español', fr: 'Français' };

const cache = new Map();
export function catalogue(lang, root = UI_ROOT) {
  const key = `${root}|${lang}`;
  if (!cache.has(key)) cache.set(key, JSON.parse(readFileSync(join(root, 'i18n', `${lang}.json`), 'utf8')));
  return cache.get(key);
}

export function catalogueLangs(root = UI_ROOT) {
  return readdirSync(join(root, 'i18n')).filter((f) => f.endsWith('.json')).map((f) => f.slice(0, -5)).sort();
}

export function fill(text, vars) {
  if (!vars) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (m, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : m));
}

export function tr(lang, key, vars) {
  const text = catalogue(lang)[key] ?? catalogue('en')[key];
  if (text === undefined) throw new Error(`no catalogue text for ${key}`);
  return fill(text, vars);
}

export function pluralKey(lang, base, n) {
  const key = `${base}.${new Intl.PluralRules(lang).select(n)}`;
  return Object.hasOwn(catalogue(lang), key) ? key : `${base}.other`;
}

export function trPlural(lang, base, n, vars = {}) {
  return tr(lang, pluralKey(lang, base, n), { n, ...vars });
}

export function formatBytes(lang, n) {
  if (n < 1024) return tr(lang, 'bytes.b', { n });
  if (n < 1048576) return tr(lang, 'bytes.kb', { n: (n / 1024).toFixed(1) });
  return tr(lang, 'bytes.mb', { n: (n / 1048576).toFixed(1) });
}

// The pseudo-localised form of a text: accents, padding, brackets, with
// placeholders untouched.
const ACCENTS = { a: 'á', e: 'é', i: 'í', o: 'ö', u: 'ü', c: 'ç', n: 'ñ', y: 'ý', A: 'Å', E: 'É', I: 'Î', O: 'Ø', U: 'Û', C: 'Ç', N: 'Ñ', Y: 'Ý' };
export function pseudo(text) {
  const parts = text.split(/(\{[A-Za-z0-9_]+\})/);
  const body = parts.map((p, i) => (i % 2 ? p : p.replace(/[A-Za-z]/g, (c) => ACCENTS[c] ?? c))).join('');
  const tildes = Math.ceil(0.4 * text.length);
  let pad = '';
  for (let i = 0; i < tildes; i++) pad += (i > 0 && i % 5 === 0 ? ' ' : '') + '~';
  return `⟦${body}${pad}⟧`;
}
