// The window's document: one script for the shell (words, views, keys), the
// shelf list, Settings, Help and the notices. It reaches the core only through
// window.stashwell (call / on), installed by the host before this runs.
'use strict';

(() => {
  // ---------------------------------------------------------------- bridge

  const bridge = window.stashwell;

  // Always a promise, even when the bridge is missing or throws synchronously.
  function call(command, args) {
    try {
      return Promise.resolve(bridge.call(command, args === undefined ? {} : args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function on(event, handler) {
    try {
      bridge.on(event, handler);
    } catch (e) {
      console.warn('stashwell: cannot subscribe to ' + event, e);
    }
  }

  const ignore = () => {};

  // ---------------------------------------------------------------- constants

  const CATS = ['text', 'image', 'link', 'file'];
  const LANGS = [['en', 'English'], ['ar', 'العربية'], ['es', 'Español'], ['fr', 'Français']];
  const RTL_LANGS = new Set(['ar']);
  const PAGE_SIZE = 100;
  const SEARCH_DELAY_MS = 120;
  const CLEAR_ARM_MS = 4000;
  const TOAST_MS = 6000;
  const QUIET_MS = 3000;
  const ZOOM_KEY = 'stashwell.zoom';
  const PSEUDO_KEY = 'stashwell.pseudo';
  const PLACE_KEY = 'stashwell.place';
  const PLACE_SAVE_MS = 250;
  const ZOOM_MIN = 0.8;
  const ZOOM_MAX = 1.5;
  const DEFAULT_SHORTCUT = 'Control+Backquote';
  // The summon command users bind where the desktop lets no program take keys.
  const SUMMON_COMMAND = '\u2066stashwell --toggle\u2069';
  // Anything above this is "paused until resumed" (the core sends i64::MAX).
  const PAUSE_FOREVER_ABOVE = 4000000000000000;
  const KEEP_FOR = [
    [3600, 'keepFor.hour'],
    [86400, 'keepFor.day'],
    [604800, 'keepFor.week'],
    [2592000, 'keepFor.month'],
    [null, 'keepFor.always'],
  ];
  const MODIFIER_CODES = new Set([
    'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight',
    'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight',
  ]);
  const MIB = 1048576;

  // ---------------------------------------------------------------- state

  const state = {
    view: 'list',
    tab: 'text',
    platform: 'windows',
    choice: 'system',
    lang: 'en',
    lastPause: 0,
  };

  const catalogues = {}; // code -> table, only for the catalogues that loaded
  let current = {};       // the resolved language's table
  let pseudo = false;
  let zoomFactor = 1;

  const $ = (id) => document.getElementById(id);
  const el = {
    root: document.documentElement,
    app: $('app'),
    pauseBar: $('pause-bar'),
    recoveryNotice: $('recovery-notice'),
    tabs: $('tabs'),
    helpBtn: $('help-btn'),
    settingsBtn: $('settings-btn'),
    langBtn: $('lang-btn'),
    langMenu: $('lang-menu'),
    tabRule: $('tab-rule'),
    searchbar: $('searchbar'),
    search: $('search'),
    searchAll: $('search-all'),
    list: $('list'),
    settings: $('settings'),
    help: $('help'),
    toast: $('toast'),
    skipList: $('skip-list'),
    statusbar: $('statusbar'),
    count: $('count'),
    skips: $('skips'),
    clearBtn: $('clear-btn'),
  };

  // Small DOM builder: text always goes in as text, never as markup.
  function h(tag, props, ...children) {
    const node = document.createElement(tag);
    if (props) {
      for (const [name, value] of Object.entries(props)) {
        if (value === undefined || value === null || value === false) continue;
        if (name === 'class') node.className = value;
        else if (name === 'text') node.textContent = value;
        else if (name === 'on') for (const [ev, fn] of Object.entries(value)) node.addEventListener(ev, fn);
        else if (name in node && typeof value !== 'string') node[name] = value;
        else node.setAttribute(name, value === true ? '' : value);
      }
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child);
    }
    return node;
  }

  // ---------------------------------------------------------------- words

  const ACCENTS = {
    a: 'á', e: 'é', i: 'í', o: 'ö', u: 'ü', c: 'ç', n: 'ñ', y: 'ý',
    A: 'Å', E: 'É', I: 'Î', O: 'Ø', U: 'Û', C: 'Ç', N: 'Ñ', Y: 'Ý',
  };
  const PLACEHOLDER = /\{(\w+)\}/g;

  function pseudoLocalise(text) {
    let out = '';
    let last = 0;
    for (const m of text.matchAll(PLACEHOLDER)) {
      out += accent(text.slice(last, m.index)) + m[0];
      last = m.index + m[0].length;
    }
    out += accent(text.slice(last));
    const tildes = Math.ceil(0.4 * text.length);
    let pad = '';
    for (let i = 0; i < tildes; i++) {
      if (i > 0 && i % 5 === 0) pad += ' ';
      pad += '~';
    }
    return '⟦' + out + pad + '⟧';
  }

  function accent(s) {
    return s.replace(/[a-zA-Z]/g, (c) => ACCENTS[c] || c);
  }

  function lookup(table, key) {
    return table && Object.hasOwn(table, key) && typeof table[key] === 'string' ? table[key] : undefined;
  }

  function tr(key, vars) {
    let text = lookup(current, key);
    if (text === undefined) text = lookup(catalogues.en, key);
    if (text === undefined) {
      console.warn('i18n: no string for ' + key);
      return key;
    }
    if (pseudo) text = pseudoLocalise(text);
    if (vars !== undefined && vars !== null && typeof vars === 'object') {
      text = text.replace(PLACEHOLDER, (m, name) => (Object.hasOwn(vars, name) ? String(vars[name]) : m));
    }
    return text;
  }

  const pluralRules = new Map();
  function pluralCategory(n) {
    let rules = pluralRules.get(state.lang);
    if (!rules) {
      try {
        rules = new Intl.PluralRules(state.lang);
      } catch {
        rules = { select: () => 'other' };
      }
      pluralRules.set(state.lang, rules);
    }
    return rules.select(n);
  }

  function trPlural(base, n, vars) {
    const key = base + '.' + pluralCategory(n);
    const all = Object.assign({ n }, vars || {});
    return tr(lookup(current, key) !== undefined ? key : base + '.other', all);
  }

  // A text that names the system: its `.mac` form on macOS; on Linux its
  // `.linux` form where the catalogue has one (the other bases say nothing
  // that belongs to Windows alone); otherwise its `.windows` form.
  function trPlatform(base, vars) {
    if (state.platform === 'macos') return tr(base + '.mac', vars);
    if (state.platform === 'linux' && lookup(catalogues.en, base + '.linux') !== undefined) return tr(base + '.linux', vars);
    return tr(base + '.windows', vars);
  }

  function errorString(err) {
    if (err instanceof Error) return err.message;
    return String(err);
  }

  function errorText(err) {
    const s = errorString(err);
    if (!s.startsWith('i18n:')) return s;
    let parsed;
    try {
      parsed = JSON.parse(s.slice(5));
    } catch {
      return s;
    }
    if (!parsed || typeof parsed !== 'object' || typeof parsed.key !== 'string') return s;
    const vars = parsed.vars && typeof parsed.vars === 'object' ? parsed.vars : {};
    return tr(parsed.key, vars);
  }

  function offered(code) {
    return LANGS.some(([c]) => c === code) && Object.hasOwn(catalogues, code);
  }

  function systemLanguage() {
    const list = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language];
    for (const tag of list) {
      if (typeof tag !== 'string') continue;
      const code = tag.split('-')[0].toLowerCase();
      if (offered(code)) return code;
    }
    return 'en';
  }

  function selfName(code) {
    const found = LANGS.find(([c]) => c === code);
    return found ? found[1] : code;
  }

  function applyLanguage() {
    const choice = state.choice;
    state.lang = choice !== 'system' && offered(choice) ? choice : systemLanguage();
    current = catalogues[state.lang] || catalogues.en || {};
    el.root.lang = state.lang;
    el.root.dir = RTL_LANGS.has(state.lang) ? 'rtl' : 'ltr';
  }

  function applyStaticText(root) {
    const scope = root || document;
    for (const node of scope.querySelectorAll('[data-i18n]')) node.textContent = tr(node.dataset.i18n);
    for (const node of scope.querySelectorAll('[data-i18n-title]')) node.title = tr(node.dataset.i18nTitle);
    // The skeleton's controls without a visible caption are named by their tooltips.
    el.search.setAttribute('aria-label', el.search.placeholder || tr('search.placeholder'));
    el.settings.setAttribute('aria-label', tr('panel.settings'));
    el.help.setAttribute('aria-label', tr('panel.help'));
    if (clearArm) el.clearBtn.textContent = tr('status.clearConfirm');
  }

  function formatBytes(n) {
    if (n < 1024) return tr('bytes.b', { n });
    if (n < MIB) return tr('bytes.kb', { n: (n / 1024).toFixed(1) });
    return tr('bytes.mb', { n: (n / MIB).toFixed(1) });
  }

  function formatAge(created) {
    const s = Math.max(0, Math.floor(Date.now() / 1000) - created);
    if (s < 60) return tr('age.now');
    if (s < 3600) return tr('age.minutes', { n: Math.floor(s / 60) });
    if (s < 86400) return tr('age.hours', { n: Math.floor(s / 3600) });
    return tr('age.days', { n: Math.floor(s / 86400) });
  }

  function formatClock(unixSeconds) {
    return new Date(unixSeconds * 1000).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  }

  // ---------------------------------------------------------------- zoom

  function readZoom() {
    let stored;
    try {
      stored = window.localStorage.getItem(ZOOM_KEY);
    } catch {
      return 1;
    }
    const f = Number(stored === null ? '1' : stored);
    if (!Number.isFinite(f) || f < ZOOM_MIN || f > ZOOM_MAX) return 1;
    return f;
  }

  function setZoom(f) {
    const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Number(f) || 1));
    zoomFactor = Math.round(clamped * 10) / 10;
    el.root.style.zoom = String(zoomFactor);
    try {
      window.localStorage.setItem(ZOOM_KEY, String(zoomFactor));
    } catch {
      // Storage refused: the factor still applies until the page is reloaded.
    }
  }

  function readPseudo() {
    try {
      return window.localStorage.getItem(PSEUDO_KEY) === '1';
    } catch {
      return false;
    }
  }

  // ---------------------------------------------------------------- place

  // Where the user left the list (tab, search, scroll), kept in local storage
  // so a window program started again opens the way the last one was left.
  const place = {
    timer: 0,
    scroll: null, // a scroll position still to apply to the first drawing
  };

  function readPlace() {
    let saved;
    try {
      saved = JSON.parse(window.localStorage.getItem(PLACE_KEY) ?? 'null');
    } catch {
      return;
    }
    if (!saved || typeof saved !== 'object') return;
    if (CATS.includes(saved.tab)) state.tab = saved.tab;
    if (typeof saved.query === 'string') el.search.value = saved.query.slice(0, 1000);
    el.searchAll.checked = saved.all === true;
    if (Number.isFinite(saved.scroll) && saved.scroll > 0) place.scroll = saved.scroll;
  }

  function savePlace() {
    clearTimeout(place.timer);
    place.timer = 0;
    if (place.scroll !== null) return; // the restored position is not drawn yet
    const saved = { tab: state.tab, query: el.search.value, all: el.searchAll.checked, scroll: el.list.scrollTop };
    try {
      window.localStorage.setItem(PLACE_KEY, JSON.stringify(saved));
    } catch {
      // Storage refused: the next start opens on the first tab.
    }
  }

  function savePlaceSoon() {
    if (!place.timer) place.timer = setTimeout(savePlace, PLACE_SAVE_MS);
  }

  // ---------------------------------------------------------------- first frame

  // The window program keeps its window off screen until the document has
  // drawn its list, so the user never sees an empty page. Browsers have no
  // such hook; there the call is simply absent.
  const startMarks = { script: performance.now() };
  let drawnSaid = false;

  function sayDrawn() {
    if (drawnSaid) return;
    drawnSaid = true;
    startMarks.drawn = performance.now();
    try {
      if (typeof bridge.drawn === 'function') bridge.drawn(startMarks);
    } catch (e) {
      console.warn('stashwell: cannot report the first frame', e);
    }
  }

  // ---------------------------------------------------------------- toast

  let toastTimer = 0;
  function toast(text, bad = true) {
    el.toast.textContent = text;
    el.toast.classList.toggle('bad', bad);
    el.toast.setAttribute('role', bad ? 'alert' : 'status');
    el.toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      el.toast.hidden = true;
    }, TOAST_MS);
  }

  const failToast = (err) => toast(errorText(err));

  // ---------------------------------------------------------------- views

  function showView(view, cat) {
    if (state.view === 'settings' && view !== 'settings' && settingsDirty()) {
      showUnsavedStrip(() => switchView(view, cat));
      return;
    }
    switchView(view, cat);
  }

  function switchView(view, cat) {
    if (cat && cat !== state.tab) closeRuleEditor();
    if (cat) state.tab = cat;
    state.view = view;
    applyView();
    savePlaceSoon();
    if (view === 'list') reloadList();
    else if (view === 'help') buildHelp();
    else if (view === 'settings') loadSettings();
  }

  function applyView() {
    const list = state.view === 'list';
    el.list.hidden = !list;
    el.searchbar.hidden = !list;
    el.tabRule.hidden = !list;
    el.statusbar.hidden = !list;
    el.settings.hidden = state.view !== 'settings';
    el.help.hidden = state.view !== 'help';
    renewSearchHints();
    el.settingsBtn.classList.toggle('active', state.view === 'settings');
    el.helpBtn.classList.toggle('active', state.view === 'help');
    el.settingsBtn.setAttribute('aria-pressed', String(state.view === 'settings'));
    el.helpBtn.setAttribute('aria-pressed', String(state.view === 'help'));
    for (const tab of el.tabs.querySelectorAll('.tab')) {
      const active = list && tab.dataset.cat === state.tab;
      tab.classList.toggle('active', active);
      if (active) tab.setAttribute('aria-current', 'page');
      else tab.removeAttribute('aria-current');
      if (active) revealTab(tab);
    }
  }

  // In a narrow window the strip scrolls sideways; the open tab stays in sight.
  function revealTab(tab) {
    const strip = el.tabs.getBoundingClientRect();
    const box = tab.getBoundingClientRect();
    if (box.left < strip.left) el.tabs.scrollLeft -= strip.left - box.left;
    else if (box.right > strip.right) el.tabs.scrollLeft += box.right - strip.right;
  }

  function toggleSettings() {
    showView(state.view === 'settings' ? 'list' : 'settings');
  }

  function toggleHelp() {
    showView(state.view === 'help' ? 'list' : 'help');
  }

  // ---------------------------------------------------------------- language menu

  function languageOptions() {
    const options = [['system', tr('language.followSystem', { lang: selfName(systemLanguage()) })]];
    for (const [code, name] of LANGS) if (offered(code)) options.push([code, name]);
    return options;
  }

  function langMenuOpen() {
    return !el.langMenu.hidden;
  }

  function openLangMenu() {
    const items = [];
    for (const [code, label] of languageOptions()) {
      const checked = code === state.choice;
      const item = h('button', {
        type: 'button',
        class: 'lang-option',
        role: 'menuitemradio',
        'aria-checked': String(checked),
        lang: code === 'system' ? undefined : code,
        tabindex: checked ? '0' : '-1',
        text: label,
      });
      item.dataset.choice = code;
      items.push(item);
    }
    el.langMenu.replaceChildren(...items);
    el.langMenu.hidden = false;
    el.langBtn.setAttribute('aria-expanded', 'true');
    const checked = items.find((i) => i.getAttribute('aria-checked') === 'true') || items[0];
    if (checked) checked.focus();
  }

  function closeLangMenu(returnFocus) {
    if (!langMenuOpen()) return;
    el.langMenu.hidden = true;
    el.langBtn.setAttribute('aria-expanded', 'false');
    if (returnFocus) el.langBtn.focus();
  }

  function langMenuKeys(e) {
    const items = [...el.langMenu.querySelectorAll('.lang-option')];
    const at = items.indexOf(document.activeElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (e.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = items.length - 1;
    else if (e.key === 'Tab') {
      closeLangMenu(false);
      return;
    } else return;
    e.preventDefault();
    if (items[next]) items[next].focus();
  }

  function changeLanguage(choice) {
    state.choice = choice;
    applyLanguage();
    applyStaticText();
    sendTrayLabels();
    applyView();
    writeSkipCounter();
    if (state.view === 'list') reloadList();
    else if (state.view === 'help') buildHelp();
    else if (state.view === 'settings') rerenderSettings();
    drawPauseBar(state.lastPause);
    drawRecoveryNotice();
    call('set_ui_language', { choice }).catch(failToast);
  }

  function sendTrayLabels() {
    call('set_tray_labels', {
      show: tr('tray.show'),
      quit: tr('tray.quit'),
      pause: tr('tray.pause'),
      resume: tr('pause.resume'),
    }).catch(ignore);
  }

  // ================================================================ shelf view

  const list = {
    textCache: new Map(),  // id -> full text; replaced on every redraw
    pendingText: new Set(),
    ruleEditorOpen: false,
    focusRuleLine: false, // the editor closed from the keyboard: its line takes focus back
    searchTimer: 0,
    items: new WeakMap(),  // row element -> item
  };
  let clearArm = null; // { cat, timer }

  // The pictures already fetched, kept across redraws and tab switches so that
  // reopening the Images tab draws at once instead of asking the core again.
  // Bounded by count and by size, least recently drawn first out. A stored
  // picture never changes and ids are never reused, so an entry cannot go stale.
  const PICTURE_CACHE_ENTRIES = 150;
  const PICTURE_CACHE_CHARS = 16 * MIB;
  const pictureCache = {
    urls: new Map(), // id -> data URL, oldest use first
    chars: 0,
    get(id) {
      const url = this.urls.get(id);
      if (url !== undefined) {
        this.urls.delete(id);
        this.urls.set(id, url);
      }
      return url;
    },
    put(id, url) {
      if (url.length > PICTURE_CACHE_CHARS / 4) return; // one huge picture would push out all others
      if (this.urls.has(id)) this.chars -= this.urls.get(id).length;
      this.urls.delete(id);
      this.urls.set(id, url);
      this.chars += url.length;
      for (const [oldId, oldUrl] of this.urls) {
        if (this.urls.size <= PICTURE_CACHE_ENTRIES && this.chars <= PICTURE_CACHE_CHARS) break;
        this.urls.delete(oldId);
        this.chars -= oldUrl.length;
      }
    },
  };

  // One observer for every picture row: a row's picture is asked for the first
  // time it comes within 200 px of the visible part of the list, and never again.
  const imageObserver = new IntersectionObserver(onRowsVisible, { root: el.list, rootMargin: '200px' });

  function onRowsVisible(entries) {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const preview = entry.target;
      imageObserver.unobserve(preview);
      const row = preview.closest('.item');
      const item = row && list.items.get(row);
      if (!item) continue;
      const img = preview.querySelector('img');
      call('get_image', { id: item.id }).then(
        (url) => {
          if (typeof url !== 'string') return;
          pictureCache.put(item.id, url);
          if (img) img.src = url;
        },
        () => {
          preview.replaceChildren(document.createTextNode(item.preview));
          preview.classList.remove('pic');
        },
      );
    }
  }

  function searchText() {
    return el.search.value.trim();
  }

  function allTabsSearch() {
    return searchText() !== '' && el.searchAll.checked;
  }

  function renewSearchHints() {
    el.search.placeholder = tr(el.searchAll.checked ? 'search.placeholderAll' : 'search.placeholder');
    el.search.title = trPlatform('search.tip');
    el.search.setAttribute('aria-label', el.search.placeholder);
  }

  function clearSearch() {
    if (el.search.value === '') return false;
    el.search.value = '';
    clearTimeout(list.searchTimer);
    reloadList();
    return true;
  }

  // Drops every old row (and its observation) and puts the new ones in at once.
  // A redraw of the same listing keeps the scroll position; another starts at the top.
  let drawnListing = '';
  function drawRows(nodes, listing) {
    imageObserver.disconnect();
    list.textCache = new Map();
    list.pendingText = new Set();
    const frag = document.createDocumentFragment();
    for (const node of nodes) frag.append(node);
    el.list.replaceChildren(frag);
    if (place.scroll !== null) {
      el.list.scrollTop = place.scroll;
      place.scroll = null;
    } else if (listing !== drawnListing) {
      el.list.scrollTop = 0;
    }
    drawnListing = listing;
    for (const preview of el.list.querySelectorAll('.preview.pic')) {
      if (!preview.querySelector('img[src]')) imageObserver.observe(preview);
    }
    sayDrawn();
  }

  function reloadList() {
    refreshRuleLine();
    if (searchText() !== '') {
      runSearch();
      return;
    }
    const tab = state.tab;
    Promise.all([call('list_items', { category: tab, limit: PAGE_SIZE, offset: 0 }), call('counts', { category: tab })])
      .then(([items, counts]) => {
        if (state.tab !== tab || searchText() !== '') return;
        const [n, bytes] = Array.isArray(counts) ? counts : [0, 0];
        el.count.textContent = n === 0 ? '' : trPlural('status.count', n, { size: formatBytes(bytes) });
        if (!Array.isArray(items) || items.length === 0) {
          const empty = h('div', { class: 'empty', text: tr('list.empty') });
          drawRows([empty], 'list:' + tab);
          offerTryIt(empty);
          return;
        }
        drawRows(items.map((item) => buildRow(item, false)), 'list:' + tab);
      })
      .catch(ignore);
  }

  function offerTryIt(empty) {
    Promise.all(CATS.map((category) => call('counts', { category })))
      .then((all) => {
        const total = all.reduce((sum, c) => sum + (Array.isArray(c) ? Number(c[0]) : 1), 0);
        if (total === 0 && empty.isConnected) empty.append(buildTryIt());
      })
      .catch(ignore);
  }

  function runSearch() {
    const q = searchText();
    const all = el.searchAll.checked;
    const tab = state.tab;
    call('search_items', { category: all ? null : state.tab, query: q, limit: PAGE_SIZE })
      .then((items) => {
        if (searchText() !== q || el.searchAll.checked !== all) return;
        // A one-tab search answered after a tab switch belongs to the old tab.
        if (!all && state.tab !== tab) return;
        const found = Array.isArray(items) ? items : [];
        el.count.textContent = trPlural('search.found', found.length);
        if (found.length === 0) {
          drawRows([h('div', { class: 'empty', text: tr(all ? 'search.noneAll' : 'search.none', { q }) })], 'search');
          return;
        }
        drawRows(found.map((item) => buildRow(item, all)), 'search:' + (all ? '' : tab) + ':' + q);
      })
      .catch(ignore);
  }

  function buildRow(item, withBadge) {
    const row = h('div', { class: item.pinned ? 'item pinned' : 'item' });
    list.items.set(row, item);
    if (withBadge) row.append(h('span', { class: 'hit-tab', text: tr('tabs.' + item.category) }));

    const preview = h('div', { class: 'preview', dir: 'auto', draggable: 'true' });
    if (item.category === 'image') {
      preview.classList.add('pic');
      const img = h('img', { alt: item.preview, draggable: 'false' });
      const cached = pictureCache.get(item.id);
      if (cached !== undefined) img.src = cached;
      preview.append(img);
    } else {
      preview.textContent = item.preview;
      if (item.preview) preview.title = item.preview;
    }
    if (!preview.title) preview.title = trPlatform('item.dragHint');
    row.append(preview);

    const age = formatAge(item.created);
    const meta = item.bytes < 0 ? age : tr('item.meta', { age, size: formatBytes(item.bytes) });
    row.append(h('span', { class: 'meta', text: meta }));

    const deleteTitle = tr('item.deleteTitle');
    row.append(h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'primary', 'data-act': 'paste', title: trPlatform('item.pasteTitle'), text: trPlatform('item.paste') }),
      h('button', { type: 'button', 'data-act': 'copy', title: tr('item.copyTitle'), text: tr('item.copy') }),
      h('button', { type: 'button', 'data-act': 'delete', title: deleteTitle, 'aria-label': deleteTitle, text: '✕' }),
    ));
    const pinTitle = tr(item.pinned ? 'item.unpinTitle' : 'item.pinTitle');
    row.append(h('button', {
      type: 'button',
      class: 'pin-btn',
      'data-act': 'pin',
      title: pinTitle,
      'aria-label': pinTitle,
      'aria-pressed': String(item.pinned),
      text: item.pinned ? '★' : '☆',
    }));
    return row;
  }

  function itemOf(node) {
    const row = node instanceof Element ? node.closest('.item') : null;
    return row ? list.items.get(row) : undefined;
  }

  // Where the desktop takes no synthetic keys, a paste is a copy and the
  // user presses Ctrl+V.
  function paste(item) {
    call('desktop_limits')
      .catch(() => ({}))
      .then((limits) => {
        if (limits && limits.types_keys === false) {
          return call('copy_item', { id: item.id }).then(() => toast(tr('toast.pressKeys'), false));
        }
        return call('paste_item', { id: item.id });
      })
      .catch(failToast);
  }

  function onListClick(e) {
    const button = e.target.closest('button[data-act]');
    if (!button || !el.list.contains(button)) return;
    const item = itemOf(button);
    if (!item) return;
    switch (button.dataset.act) {
      case 'paste':
        paste(item);
        break;
      case 'copy':
        call('copy_item', { id: item.id }).then(() => toast(tr('toast.copied'), false), failToast);
        break;
      case 'delete':
        call('delete_item', { id: item.id }).then(reloadList, failToast);
        break;
      case 'pin':
        call('set_pinned', { id: item.id, pinned: !item.pinned }).then(reloadList, failToast);
        break;
      default:
        break;
    }
  }

  function onListDoubleClick(e) {
    // A quick double press on a row's own buttons (delete, pin) is two presses
    // of that button, not a paste of a row that may already be gone.
    if (e.target.closest('button')) return;
    const item = itemOf(e.target);
    if (item) paste(item);
  }

  function wantText(e) {
    const preview = e.target instanceof Element ? e.target.closest('.preview') : null;
    if (!preview) return;
    const item = itemOf(preview);
    if (!item || (item.category !== 'text' && item.category !== 'link')) return;
    const cache = list.textCache;
    const pending = list.pendingText;
    if (cache.has(item.id) || pending.has(item.id)) return;
    pending.add(item.id);
    call('get_text', { id: item.id }).then(
      (text) => {
        pending.delete(item.id);
        if (typeof text === 'string' && cache === list.textCache) cache.set(item.id, text);
      },
      () => pending.delete(item.id),
    );
  }

  function onDragStart(e) {
    const preview = e.target instanceof Element ? e.target.closest('.preview') : null;
    const item = preview && itemOf(preview);
    if (!item) return;
    if (item.category === 'image' || item.category === 'file') {
      e.preventDefault();
      call('drag_out', { id: item.id }).catch(failToast);
      return;
    }
    const text = list.textCache.has(item.id) ? list.textCache.get(item.id) : item.preview;
    e.dataTransfer.setData('text/plain', text);
    if (item.category === 'link') e.dataTransfer.setData('text/uri-list', text);
    e.dataTransfer.effectAllowed = 'copy';
  }

  // ---------------------------------------------------------------- shared controls

  function keepForSelect(value, onChange, label) {
    const select = h('select', { title: tr('keepFor.tip'), 'aria-label': label });
    for (const [secs, key] of KEEP_FOR) {
      const option = h('option', { value: secs === null ? '' : String(secs), text: tr(key) });
      if (secs === value) option.selected = true;
      select.append(option);
    }
    // A duration none of the choices names shows as no choice rather than a wrong one.
    if (!KEEP_FOR.some(([secs]) => secs === value)) select.selectedIndex = -1;
    select.addEventListener('change', () => onChange(select.value === '' ? null : Number(select.value)));
    return select;
  }

  function limitField(value, onChange, label) {
    const input = h('input', {
      type: 'number',
      min: '1',
      placeholder: tr('settings.limits.unlimited'),
      'aria-label': label,
    });
    input.value = value === null || value === undefined ? '' : String(value);
    input.addEventListener('input', () => onChange(input.value === '' ? null : Number(input.value)));
    return input;
  }

  // ---------------------------------------------------------------- "Try it"

  function buildTryIt() {
    const button = h('button', { type: 'button', class: 'primary', title: tr('tryIt.tip'), text: tr('tryIt.button') });
    button.addEventListener('click', () => {
      button.disabled = true;
      button.textContent = tr('tryIt.working');
      call('try_samples').then(
        () => {
          button.disabled = false;
          button.textContent = tr('tryIt.button');
          toast(tr('tryIt.done'), false);
          reloadList();
        },
        (err) => {
          button.disabled = false;
          button.textContent = tr('tryIt.button');
          failToast(err);
        },
      );
    });
    return h('div', { class: 'try-it' }, button, h('div', { class: 'try-hint', text: tr('tryIt.tip') }));
  }

  // ---------------------------------------------------------------- rule line

  function keepForLabel(secs) {
    const found = KEEP_FOR.find(([s]) => s !== null && s === secs);
    return found ? tr(found[1]) : tr('rule.noTimeLimit');
  }

  function refreshRuleLine() {
    if (list.ruleEditorOpen) return;
    const tab = state.tab;
    Promise.all([call('get_settings'), call('counts', { category: tab })])
      .then(([rules, counts]) => {
        if (state.tab !== tab || list.ruleEditorOpen) return;
        const rule = Array.isArray(rules) ? rules.find((r) => r && r.category === tab) : undefined;
        if (!rule) return;
        drawRuleLine(rule, Array.isArray(counts) ? counts : [0, 0]);
      })
      .catch(ignore);
  }

  function ruleSummary(rule) {
    const parts = [rule.max_items === null ? tr('rule.noItemLimit') : trPlural('rule.items', rule.max_items)];
    if (rule.max_mb !== null) parts.push(tr('rule.mb', { n: rule.max_mb }));
    parts.push(keepForLabel(rule.keep_secs));
    parts.push(tr(rule.persist ? 'rule.survives' : 'rule.clearedAtRestart'));
    return parts.join(' · ');
  }

  function ruleMeter(rule, [n, bytes]) {
    let best = null;
    if (rule.max_items !== null) {
      best = { fraction: n / rule.max_items, text: tr('rule.meterItems', { n, max: rule.max_items }) };
    }
    if (rule.max_mb !== null) {
      const mb = { fraction: bytes / (rule.max_mb * MIB), text: tr('rule.meterMb', { size: formatBytes(bytes), max: rule.max_mb }) };
      if (!best || mb.fraction > best.fraction) best = mb;
    }
    if (!best) return null;
    const pct = Math.min(100, Math.round(best.fraction * 100));
    const fill = h('span', { class: 'rule-fill' });
    fill.style.width = (Number.isFinite(pct) ? Math.max(0, pct) : 100) + '%';
    return h('span', { class: 'rule-meter', role: 'img', title: best.text, 'aria-label': best.text }, fill);
  }

  function drawRuleLine(rule, counts) {
    const line = h('button', { type: 'button', class: 'rule-line', title: tr('rule.tip') },
      h('span', { class: 'rule-text', text: ruleSummary(rule) }),
      ruleMeter(rule, counts),
      h('span', { class: 'rule-change', text: tr('rule.change') }),
    );
    line.addEventListener('click', () => openRuleEditor(rule));
    el.tabRule.replaceChildren(line, h('div', { class: 'rule-reason', text: tr('rule.reason.' + rule.category) }));
    if (list.focusRuleLine) {
      list.focusRuleLine = false;
      if (!el.tabRule.hidden) line.focus();
    }
  }

  function closeRuleEditor() {
    list.focusRuleLine = false;
    if (!list.ruleEditorOpen) return;
    list.ruleEditorOpen = false;
    el.tabRule.replaceChildren();
  }

  function openRuleEditor(rule) {
    list.ruleEditorOpen = true;
    const work = { ...rule };
    const tabName = tr('tabs.' + rule.category);
    const field = (caption, control, inline) => h('label', { class: inline ? 'rule-field inline' : 'rule-field' },
      ...(inline ? [control, h('span', { text: caption })] : [h('span', { text: caption }), control]));
    const maxItems = limitField(work.max_items, (v) => { work.max_items = v; });
    const maxMb = limitField(work.max_mb, (v) => { work.max_mb = v; });
    const persist = h('input', { type: 'checkbox' });
    persist.checked = !!work.persist;
    persist.addEventListener('change', () => { work.persist = persist.checked; });
    const save = h('button', { type: 'button', class: 'primary', title: tr('rule.saveTip', { tab: tabName }), text: tr('settings.save') });
    const cancel = h('button', { type: 'button', text: tr('settings.cancel') });
    const editor = h('div', { class: 'rule-edit' },
      field(tr('settings.limits.maxItems'), maxItems),
      field(tr('settings.limits.maxMb'), maxMb),
      field(tr('settings.limits.keepFor'), keepForSelect(work.keep_secs, (v) => { work.keep_secs = v; })),
      field(tr('rule.restartLabel'), persist, true),
      h('div', { class: 'rule-buttons' }, save, cancel),
    );
    editor.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        cancel.click();
      } else if (e.key === 'Enter' && e.target instanceof HTMLInputElement && e.target.type === 'number') {
        e.preventDefault();
        if (!save.disabled) save.click();
      }
    });
    cancel.addEventListener('click', () => {
      list.ruleEditorOpen = false;
      list.focusRuleLine = editor.contains(document.activeElement);
      refreshRuleLine();
    });
    save.addEventListener('click', () => {
      const hadFocus = editor.contains(document.activeElement);
      save.disabled = true;
      const sent = { category: work.category, max_items: work.max_items, max_mb: work.max_mb, persist: work.persist, keep_secs: work.keep_secs };
      call('set_settings', { settings: sent }).then(
        () => {
          toast(tr('rule.saved', { tab: tabName }), false);
          list.ruleEditorOpen = false;
          list.focusRuleLine = hadFocus;
          refreshRuleLine();
          reloadList();
        },
        (err) => {
          save.disabled = false;
          failToast(err);
        },
      );
    });
    el.tabRule.replaceChildren(editor);
    maxItems.focus();
  }

  // ---------------------------------------------------------------- clear unpinned

  function disarmClear() {
    if (!clearArm) return;
    clearTimeout(clearArm.timer);
    clearArm = null;
    el.clearBtn.textContent = tr('status.clear');
    el.clearBtn.classList.remove('armed');
  }

  function onClearClick() {
    if (clearArm && clearArm.cat === state.tab) {
      const cat = clearArm.cat;
      disarmClear();
      call('clear_category', { category: cat }).then(() => {
        toast(tr('status.cleared', { tab: tr('tabs.' + cat) }), false);
        reloadList();
      }, failToast);
      return;
    }
    disarmClear();
    clearArm = { cat: state.tab, timer: setTimeout(disarmClear, CLEAR_ARM_MS) };
    el.clearBtn.textContent = tr('status.clearConfirm');
    el.clearBtn.classList.add('armed');
  }

  // ================================================================ settings

  const settings = {
    saved: null,
    work: null,
    autostart: null, // last autostart status received
    recording: false,
    loadSeq: 0,
    pauseLine: null, // the drawn pause line, updated by the pause event
    actions: null,   // { bar, save, cancel }
  };

  function copyRecord(rec) {
    return { cats: rec.cats.map((r) => ({ ...r })), shortcut: rec.shortcut, autostart: rec.autostart };
  }

  function ruleDiffers(a, b) {
    return !b || a.max_items !== b.max_items || a.max_mb !== b.max_mb || a.persist !== b.persist || a.keep_secs !== b.keep_secs;
  }

  function settingsDirty() {
    const { saved, work } = settings;
    if (!saved || !work) return false;
    if (work.shortcut !== saved.shortcut || work.autostart !== saved.autostart) return true;
    return work.cats.some((rule, i) => ruleDiffers(rule, saved.cats[i]));
  }

  function loadSettings() {
    const seq = ++settings.loadSeq;
    // The form left from the last visit would take edits that the fresh
    // values, once loaded, silently overwrite; nothing is editable until then.
    settings.saved = null;
    settings.work = null;
    settings.actions = null;
    el.settings.replaceChildren();
    Promise.all([call('get_settings'), call('get_summon_shortcut'), call('get_autostart'),
      call('desktop_limits').catch(() => ({}))])
      .then(([rules, shortcut, autostart, limits]) => {
        if (seq !== settings.loadSeq || state.view !== 'settings') return;
        settings.autostart = autostart && typeof autostart === 'object' ? autostart : null;
        settings.limits = limits && typeof limits === 'object' ? limits : {};
        settings.saved = {
          cats: Array.isArray(rules) ? rules.map((r) => ({ ...r })) : [],
          shortcut: typeof shortcut === 'string' ? shortcut : DEFAULT_SHORTCUT,
          autostart: !!settings.autostart && settings.autostart.state === 'on',
        };
        settings.work = copyRecord(settings.saved);
        drawSettings();
      })
      .catch(ignore);
  }

  function rerenderSettings() {
    if (settings.work) drawSettings();
  }

  function refreshSaveState() {
    const a = settings.actions;
    if (!a) return;
    const dirty = settingsDirty();
    a.save.disabled = !dirty;
    a.cancel.disabled = !dirty;
    a.bar.classList.toggle('dirty', dirty);
  }

  function section(titleKey, ...children) {
    return h('div', { class: 'set-section' }, h('h2', { text: titleKey }), ...children);
  }

  function note(text, cls) {
    return h('p', { class: cls ? 'set-note ' + cls : 'set-note', text });
  }

  function drawSettings() {
    const scroll = el.settings.scrollTop;
    settings.recording = false;
    el.settings.replaceChildren(
      drawLimits(),
      drawShortcut(),
      drawAutostart(),
      drawTextSize(),
      drawLanguage(),
      drawGuard(),
      drawAbout(),
      drawActions(),
    );
    el.settings.scrollTop = scroll;
    refreshSaveState();
  }

  function drawLimits() {
    const head = h('div', { class: 'lim-row lim-head', 'aria-hidden': 'true' },
      h('span'),
      h('span', { text: tr('settings.limits.maxItems') }),
      h('span', { text: tr('settings.limits.maxMb') }),
      h('span', { text: tr('settings.limits.keepFor') }),
      h('span', { class: 'lim-keep', title: tr('settings.limits.keepTitle'), text: tr('settings.limits.keep') }),
    );
    const rows = [...settings.work.cats]
      .filter((r) => r && CATS.includes(r.category))
      .sort((a, b) => CATS.indexOf(a.category) - CATS.indexOf(b.category))
      .map((rule) => {
        const name = tr('tabs.' + rule.category);
        const label = (key) => name + ' · ' + tr(key);
        const persist = h('input', { type: 'checkbox', title: tr('settings.limits.keepTitle'), 'aria-label': label('settings.limits.keepTitle') });
        persist.checked = !!rule.persist;
        persist.addEventListener('change', () => { rule.persist = persist.checked; refreshSaveState(); });
        return h('div', { class: 'lim-row' },
          h('span', { class: 'lim-cat', text: name }),
          limitField(rule.max_items, (v) => { rule.max_items = v; refreshSaveState(); }, label('settings.limits.maxItems')),
          limitField(rule.max_mb, (v) => { rule.max_mb = v; refreshSaveState(); }, label('settings.limits.maxMb')),
          keepForSelect(rule.keep_secs, (v) => { rule.keep_secs = v; refreshSaveState(); }, label('settings.limits.keepFor')),
          h('span', { class: 'lim-keep' }, persist),
        );
      });
    return section(tr('settings.limits.title'), h('div', { class: 'limits' }, head, ...rows), note(tr('settings.limits.note')));
  }

  function shortcutDisplay(spec) {
    return String(spec).split('+').map((part) => {
      switch (part) {
        case 'Backquote': return '`';
        case 'Space': return tr('key.space');
        case 'Shift': return tr('key.shift');
        case 'Control': return trPlatform('key.control');
        case 'Super': return trPlatform('key.super');
        case 'Alt': return trPlatform('key.alt');
        default: return part.replace(/^(Key|Digit)/, '');
      }
    }).join(' + ');
  }

  function shortcutFromKey(e) {
    if (!e.code || MODIFIER_CODES.has(e.code)) return null;
    const mods = [];
    if (e.ctrlKey) mods.push('Control');
    if (e.altKey) mods.push('Alt');
    if (e.shiftKey) mods.push('Shift');
    if (e.metaKey) mods.push('Super');
    if (mods.length === 0) return null;
    return [...mods, e.code].join('+');
  }

  function drawShortcut() {
    const button = h('button', { type: 'button', class: 'shortcut', dir: 'ltr', text: shortcutDisplay(settings.work.shortcut) });
    const stop = () => {
      settings.recording = false;
      button.classList.remove('capturing');
      button.textContent = shortcutDisplay(settings.work.shortcut);
    };
    button.addEventListener('click', () => {
      if (settings.recording) return;
      settings.recording = true;
      button.classList.add('capturing');
      button.textContent = tr('settings.shortcut.pressKeys');
    });
    button.addEventListener('keydown', (e) => {
      if (!settings.recording) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.code === 'Escape') {
        stop();
        return;
      }
      const spec = shortcutFromKey(e);
      if (!spec) return;
      settings.work.shortcut = spec;
      stop();
      refreshSaveState();
    });
    button.addEventListener('blur', () => {
      if (settings.recording) stop();
    });
    const useDefault = h('button', { type: 'button', class: 'linkish', text: tr('settings.shortcut.useDefault') });
    useDefault.addEventListener('click', () => {
      settings.work.shortcut = DEFAULT_SHORTCUT;
      stop();
      refreshSaveState();
    });
    return section(tr('settings.shortcut.title'),
      h('div', { class: 'set-row inline' }, button, useDefault),
      note(tr('settings.shortcut.note')),
      settings.limits?.user_binds_shortcut === true
        ? note(tr('settings.shortcut.bind', { command: SUMMON_COMMAND }), 'shortcut-bind') : null);
  }

  function drawAutostart() {
    const status = settings.autostart;
    const box = h('input', { type: 'checkbox' });
    box.checked = settings.work.autostart;
    if (status && status.locked) box.disabled = true;
    box.addEventListener('change', () => { settings.work.autostart = box.checked; refreshSaveState(); });
    const hasNote = status && status.note !== null && status.note !== undefined && status.note !== '';
    const explain = hasNote ? note(errorText(status.note), 'bad') : note(tr('settings.autostart.note'));
    return section(trPlatform('settings.autostart.title'),
      h('label', { class: 'set-row inline' }, box, h('span', { text: tr('settings.autostart.label') })),
      explain);
  }

  function drawTextSize() {
    const smaller = h('button', { type: 'button', title: tr('settings.textSize.smaller'), 'aria-label': tr('settings.textSize.smaller'), text: '−' });
    const larger = h('button', { type: 'button', title: tr('settings.textSize.larger'), 'aria-label': tr('settings.textSize.larger'), text: '+' });
    const reset = h('button', { type: 'button', text: tr('settings.textSize.reset') });
    const pct = h('span', { class: 'zoom-pct', 'aria-live': 'polite' });
    const renew = () => {
      pct.textContent = tr('settings.textSize.percent', { n: Math.round(zoomFactor * 100) });
      smaller.disabled = zoomFactor <= ZOOM_MIN;
      larger.disabled = zoomFactor >= ZOOM_MAX;
      reset.disabled = zoomFactor === 1;
    };
    smaller.addEventListener('click', () => { setZoom(zoomFactor - 0.1); renew(); });
    larger.addEventListener('click', () => { setZoom(zoomFactor + 0.1); renew(); });
    reset.addEventListener('click', () => { setZoom(1); renew(); });
    renew();
    return section(tr('settings.textSize.title'), h('div', { class: 'set-row inline' }, smaller, pct, larger, reset));
  }

  function drawLanguage() {
    const select = h('select', { class: 'lang-select', 'aria-label': tr('language.title') });
    for (const [code, label] of languageOptions()) {
      const option = h('option', { value: code, text: label, lang: code === 'system' ? undefined : code });
      if (code === state.choice) option.selected = true;
      select.append(option);
    }
    select.addEventListener('change', () => {
      changeLanguage(select.value);
      // The panel was redrawn in the new language; the keyboard stays on this control.
      const again = el.settings.querySelector('.lang-select');
      if (again) again.focus();
    });
    return section(tr('language.title'), h('div', { class: 'set-row inline' }, select), note(tr(state.platform === 'linux' ? 'language.note.linux' : 'language.note')));
  }

  function pauseLineText(v) {
    if (!v) return tr('pause.running');
    if (v > PAUSE_FOREVER_ABOVE) return tr('pause.untilResumed');
    return tr('pause.until', { time: formatClock(v) });
  }

  function updatePauseLine(v) {
    if (settings.pauseLine) settings.pauseLine.textContent = pauseLineText(v);
  }

  function drawNeverList(ul, names) {
    if (!Array.isArray(names) || names.length === 0) {
      ul.replaceChildren(h('li', { class: 'set-note', text: tr('never.none') }));
      return;
    }
    ul.replaceChildren(...names.map((name) => {
      const remove = h('button', { type: 'button', class: 'linkish link', text: tr('never.remove') });
      remove.addEventListener('click', () => {
        call('set_never_capture', { appName: name, never: false }).then((list2) => {
          drawNeverList(ul, list2);
          toast(tr('never.removed', { app: name }), false);
        }, failToast);
      });
      return h('li', null, h('span', { class: 'never-name', dir: 'auto', text: name }), remove);
    }));
  }

  function drawGuard() {
    const iban = h('input', { type: 'checkbox' });
    call('get_guard_iban').then((on) => { iban.checked = on === true; }, () => { iban.checked = false; });
    iban.addEventListener('change', () => {
      const want = iban.checked;
      call('set_guard_iban', { on: want }).then(() => toast(tr(want ? 'guard.ibanOn' : 'guard.ibanOff'), false), ignore);
    });

    const neverList = h('ul', { class: 'never-list' });
    call('get_never_capture').then((names) => drawNeverList(neverList, names), () => drawNeverList(neverList, []));

    const name = h('input', { type: 'text', placeholder: tr('never.placeholder'), 'aria-label': tr('never.title'), dir: 'auto' });
    const add = h('button', { type: 'button', text: tr('never.add') });
    const doAdd = () => {
      const app = name.value.trim();
      if (!app) {
        toast(tr('error.never.noName'));
        return;
      }
      call('set_never_capture', { appName: app, never: true }).then((names) => {
        drawNeverList(neverList, names);
        name.value = '';
        toast(tr('guard.neverDone', { app }), false);
      }, failToast);
    };
    add.addEventListener('click', doAdd);
    name.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        doAdd();
      }
    });

    const pauseButtons = [[15, 'pause.15'], [60, 'pause.60'], [-1, 'pause.forever'], [0, 'pause.resume']].map(([minutes, key]) => {
      const b = h('button', { type: 'button', text: tr(key) });
      b.addEventListener('click', () => {
        call('set_pause', { minutes }).then((v) => {
          const value = Number(v) || 0;
          updatePauseLine(value);
          drawPauseBar(value);
          toast(tr(minutes === 0 ? 'pause.resumed' : 'pause.paused'), false);
        }, ignore);
      });
      return b;
    });
    const line = note(pauseLineText(state.lastPause), 'pause-line');
    settings.pauseLine = line;
    call('get_pause').then((v) => updatePauseLine(Number(v) || 0), () => updatePauseLine(0));

    return section(tr('guard.title'),
      note(tr('guard.what')),
      h('label', { class: 'set-row inline' }, iban, h('span', { text: tr('guard.iban') })),
      h('h3', { text: tr('never.title') }),
      neverList,
      h('div', { class: 'set-row inline' }, name, add),
      note(trPlatform('never.note')),
      settings.limits?.names_owner === false ? note(tr('never.noOwner'), 'never-no-owner') : null,
      h('h3', { text: tr('pause.title') }),
      h('div', { class: 'set-row inline wrap' }, ...pauseButtons),
      line,
      note(tr('pause.note')),
    );
  }

  function drawAbout() {
    const version = note('Stashwell', 'version');
    call('app_version').then(
      (v) => { version.textContent = tr('settings.about.version', { version: String(v) }); },
      (err) => {
        version.textContent = tr('settings.about.versionUnavailable', { error: errorString(err) });
        version.classList.add('bad');
      },
    );
    return section(tr('settings.about.title'), version);
  }

  function drawActions() {
    const cancel = h('button', { type: 'button', text: tr('settings.cancel') });
    const save = h('button', { type: 'button', class: 'primary', text: tr('settings.save') });
    cancel.addEventListener('click', discardSettings);
    save.addEventListener('click', () => { saveSettings(); });
    const bar = h('div', { class: 'set-actions' }, cancel, save);
    settings.actions = { bar, save, cancel };
    return bar;
  }

  function discardSettings() {
    if (!settings.saved) return;
    settings.work = copyRecord(settings.saved);
    drawSettings();
  }

  let saving = false;
  async function saveSettings() {
    if (saving || !settings.saved || !settings.work) return;
    saving = true;
    if (settings.actions) {
      settings.actions.save.disabled = true;
      settings.actions.cancel.disabled = true;
    }
    const { saved, work } = settings;
    const errors = [];
    try {
      for (let i = 0; i < work.cats.length; i++) {
        const rule = work.cats[i];
        if (!ruleDiffers(rule, saved.cats[i])) continue;
        try {
          await call('set_settings', { settings: { ...rule } });
          saved.cats[i] = { ...rule };
        } catch (err) {
          errors.push(errorText(err));
        }
      }
      if (work.shortcut !== saved.shortcut) {
        try {
          await call('set_summon_shortcut', { spec: work.shortcut });
          saved.shortcut = work.shortcut;
        } catch (err) {
          errors.push(errorText(err));
        }
      }
      if (work.autostart !== saved.autostart) {
        const asked = work.autostart;
        try {
          const status = await call('set_autostart', { on: asked });
          settings.autostart = status && typeof status === 'object' ? status : settings.autostart;
          const isOn = !!status && status.state === 'on';
          saved.autostart = isOn;
          work.autostart = isOn;
          if (isOn !== asked) {
            const hasNote = status && status.note !== null && status.note !== undefined && status.note !== '';
            errors.push(hasNote ? errorText(status.note) : tr('settings.autostart.refused'));
          }
        } catch (err) {
          errors.push(errorText(err));
        }
      }
    } finally {
      saving = false;
    }
    if (settings.work === work) drawSettings();
    if (errors.length) toast(errors[0]);
    else toast(tr('toast.saved'), false);
  }

  function showUnsavedStrip(then) {
    for (const old of el.settings.querySelectorAll('.guard')) old.remove();
    const save = h('button', { type: 'button', class: 'primary', text: tr('settings.save') });
    const discard = h('button', { type: 'button', text: tr('guard.discard') });
    const keep = h('button', { type: 'button', text: tr('guard.keepEditing') });
    const strip = h('div', { class: 'guard', role: 'alert' },
      h('span', { class: 'guard-text', text: tr('guard.unsaved') }),
      h('span', { class: 'guard-buttons' }, save, discard, keep));
    save.addEventListener('click', async () => {
      await saveSettings();
      if (!settingsDirty()) then();
    });
    discard.addEventListener('click', () => {
      discardSettings();
      then();
    });
    keep.addEventListener('click', () => strip.remove());
    el.settings.prepend(strip);
    strip.scrollIntoView({ block: 'nearest' });
    save.focus();
  }

  // ================================================================ help

  let helpSeq = 0;
  function buildHelp() {
    const seq = ++helpSeq;
    call('get_summon_shortcut')
      .then((s) => (typeof s === 'string' ? s : DEFAULT_SHORTCUT), () => DEFAULT_SHORTCUT)
      .then((shortcut) => {
        if (seq !== helpSeq || state.view !== 'help') return;
        drawHelp(shortcut);
      });
  }

  function drawHelp(shortcut) {
    const store = trPlatform('store');
    const summon = '\u2066' + shortcutDisplay(shortcut) + '\u2069';
    const faq = (qKey, answer) => h('div', { class: 'faq' }, h('h3', { text: tr(qKey) }), h('p', { text: answer }));
    const where = tr('outbound.shared') + ' ' + tr(state.platform === 'windows' ? 'outbound.windows' : 'outbound.unmeasured');
    const rate = h('button', { type: 'button', class: 'primary rate', text: tr('help.rateButton', { store }) });
    rate.addEventListener('click', () => {
      call('open_store_review').then(() => toast(tr('toast.openingStore', { store }), false), failToast);
    });
    // A Linux copy comes from a package manager: there is no store page to rate.
    const storeRating = state.platform !== 'linux';
    el.help.replaceChildren(
      h('h2', { text: tr('help.title') }),
      h('p', { class: 'help-lede', text: tr('help.lede') }),
      faq('help.what.q', trPlatform('help.what.a', { summon })),
      faq('help.paste.q', trPlatform('help.paste.a')),
      faq('help.drag.q', tr('help.drag.a')),
      faq('help.pin.q', tr('help.pin.a')),
      faq('help.keep.q', tr('help.keep.a')),
      faq('help.where.q', where),
      faq('help.passwords.q', tr('help.passwords.a')),
      faq('help.autostart.q', tr('help.autostart.a')),
      faq('help.summonKey.q', tr('help.summonKey.a')),
      faq('help.delete.q', tr('help.delete.a')),
      faq('help.close.q', trPlatform('help.close.a')),
      faq('help.account.q', tr('help.account.a')),
      ...(storeRating ? [faq('help.rate.q', tr('help.rate.a', { store }))] : []),
      h('div', { class: 'faq' }, h('h3', { text: tr('tryIt.button') }), buildTryIt()),
      ...(storeRating ? [rate] : []),
    );
  }

  // ================================================================ notices

  function drawPauseBar(v) {
    state.lastPause = v;
    if (!v) {
      el.pauseBar.hidden = true;
      el.pauseBar.replaceChildren();
      return;
    }
    const text = v > PAUSE_FOREVER_ABOVE ? tr('pause.untilResumed') : tr('pause.until', { time: formatClock(v) });
    const resume = h('button', { type: 'button', text: tr('pause.resume') });
    resume.addEventListener('click', () => {
      call('set_pause', { minutes: 0 }).then((nv) => {
        const value = Number(nv) || 0;
        drawPauseBar(value);
        updatePauseLine(value);
        toast(tr('pause.resumed'), false);
      }, ignore);
    });
    el.pauseBar.replaceChildren(h('span', { class: 'pause-text', text }), resume);
    el.pauseBar.hidden = false;
  }

  // A damaged shelf set aside at start: told until the user dismisses it,
  // also across restarts (the core keeps it until then).
  let recovery = null;

  function drawRecoveryNotice() {
    if (!recovery) {
      el.recoveryNotice.hidden = true;
      el.recoveryNotice.replaceChildren();
      return;
    }
    const text = tr('recovery.notice', {
      items: trPlural('rule.items', recovery.items),
      // Isolated, so a path reads left to right inside Arabic text.
      path: '\u2066' + recovery.kept + '\u2069',
    });
    const dismiss = h('button', { type: 'button', text: tr('recovery.dismiss') });
    dismiss.addEventListener('click', () => {
      call('dismiss_shelf_recovery').then(() => {
        recovery = null;
        drawRecoveryNotice();
      }, failToast);
    });
    el.recoveryNotice.replaceChildren(h('span', { class: 'notice-text', text }), dismiss);
    el.recoveryNotice.hidden = false;
  }

  function loadRecoveryNotice() {
    call('get_shelf_recovery').then((r) => {
      recovery = r && typeof r === 'object' && typeof r.kept === 'string'
        ? { items: Number(r.items) || 0, kept: r.kept }
        : null;
      drawRecoveryNotice();
    }, ignore);
  }

  const totals = { skips: 0, refused: 0 };

  function writeSkipCounter() {
    const parts = [];
    if (totals.skips > 0) parts.push(trPlural('status.skipped', totals.skips));
    if (totals.refused > 0) parts.push(trPlural('status.refused', totals.refused));
    el.skips.hidden = parts.length === 0;
    el.skips.textContent = parts.join(' · ');
    el.skips.title = tr('status.skipped.tip');
    if (skipListOpen()) buildSkipList().catch(ignore);
  }

  function skipListOpen() {
    return !el.skipList.hidden;
  }

  function closeSkipList() {
    el.skipList.hidden = true;
    el.skips.setAttribute('aria-expanded', 'false');
  }

  let skipSeq = 0;
  async function buildSkipList() {
    const seq = ++skipSeq;
    const sources = await call('privacy_skip_sources');
    const refused = await call('guard_refused');
    if (seq !== skipSeq) return false;
    const parts = [];
    let titled = false;
    const title = (key) => {
      const t = h('div', { class: 'skip-title', text: tr(key) });
      if (!titled) {
        t.id = 'skip-list-title';
        titled = true;
      }
      return t;
    };
    const who = (name) => h('span', { class: 'skip-app', dir: 'auto', text: name === null ? tr('status.skipped.unknown') : String(name) });
    if (Array.isArray(sources) && sources.length) {
      parts.push(title('status.skipped.listTitle'));
      parts.push(h('ul', { class: 'skip-apps' }, ...sources.map(([name, n]) =>
        h('li', { class: name === null ? 'unnamed' : undefined },
          who(name),
          h('span', { class: 'skip-n', text: trPlural('status.skipped.times', n) })))));
      parts.push(h('div', { class: 'skip-note', text: trPlatform('status.skipped.listNote') }));
    }
    if (Array.isArray(refused) && refused.length) {
      parts.push(title('guard.listTitle'));
      parts.push(h('ul', { class: 'skip-apps refused' }, ...refused.map(([name, kind, n]) => {
        const kindText = tr('guard.kind.' + kind);
        const keep = h('button', { type: 'button', class: 'linkish link', title: tr('guard.keepTip'), text: tr('guard.keep') });
        keep.addEventListener('click', (e) => {
          e.stopPropagation();
          call('guard_keep_kind', { kind }).then(() => toast(tr('guard.kept', { kind: kindText }), false), ignore);
        });
        let never = null;
        if (name !== null) {
          never = h('button', { type: 'button', class: 'linkish link', title: tr('guard.neverTip', { app: name }), text: tr('guard.never') });
          never.addEventListener('click', (e) => {
            e.stopPropagation();
            call('set_never_capture', { appName: name, never: true }).then(() => toast(tr('guard.neverDone', { app: name }), false), ignore);
          });
        }
        return h('li', { class: name === null ? 'unnamed' : undefined },
          who(name),
          h('span', { class: 'skip-kind', text: kindText }),
          h('span', { class: 'skip-n', text: trPlural('status.skipped.times', n) }),
          keep,
          never);
      })));
      parts.push(h('div', { class: 'skip-note', text: tr('guard.listNote') }));
    }
    el.skipList.replaceChildren(...parts);
    if (titled) el.skipList.setAttribute('aria-labelledby', 'skip-list-title');
    else el.skipList.removeAttribute('aria-labelledby');
    return true;
  }

  function onSkipsClick(e) {
    e.stopPropagation();
    if (skipListOpen()) {
      closeSkipList();
      return;
    }
    buildSkipList().then((built) => {
      if (!built) return;
      el.skipList.hidden = false;
      el.skips.setAttribute('aria-expanded', 'true');
    }, ignore);
  }

  function addBanner(payload) {
    const banner = h('div', { class: 'banner bad', role: 'alert', text: errorText(payload) });
    document.body.insertBefore(banner, document.body.firstChild);
  }

  // ================================================================ quiet moment

  // Three seconds without input in a shown, focused window on the list is a
  // moment the core may use for the store's rating box; the core decides.
  let quietTimer = 0;
  function restartQuiet() {
    clearTimeout(quietTimer);
    quietTimer = 0;
    if (document.visibilityState === 'visible' && document.hasFocus()) {
      quietTimer = setTimeout(() => {
        quietTimer = 0;
        if (document.visibilityState === 'visible' && document.hasFocus() && state.view === 'list') {
          call('rating_moment').catch(ignore);
        }
      }, QUIET_MS);
    }
  }

  // ================================================================ wiring

  function onWindowKey(e) {
    if (e.key === 'Escape') {
      e.preventDefault();
      if (langMenuOpen()) closeLangMenu(true);
      else if (skipListOpen()) closeSkipList();
      else if (state.view === 'list' && clearSearch()) { /* emptied the box */ }
      else if (state.view !== 'list') showView('list');
      else call('hide_window').catch(ignore);
      return;
    }
    if ((e.ctrlKey || e.metaKey) && typeof e.key === 'string' && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      if (state.view !== 'list') showView('list');
      if (state.view === 'list') {
        el.search.focus();
        el.search.select();
      }
      return;
    }
    if (e.ctrlKey && e.key === ',') {
      e.preventDefault();
      toggleSettings();
    }
  }

  function attach() {
    for (const tab of el.tabs.querySelectorAll('.tab')) {
      tab.addEventListener('click', () => showView('list', tab.dataset.cat));
    }
    el.helpBtn.addEventListener('click', toggleHelp);
    el.settingsBtn.addEventListener('click', toggleSettings);
    el.langBtn.addEventListener('click', (e) => {
      e.stopPropagation();
      if (langMenuOpen()) closeLangMenu(false);
      else openLangMenu();
    });
    el.langMenu.addEventListener('click', (e) => {
      const option = e.target.closest('.lang-option');
      if (!option) return;
      e.stopPropagation();
      closeLangMenu(true);
      changeLanguage(option.dataset.choice);
    });
    el.langMenu.addEventListener('keydown', langMenuKeys);
    document.addEventListener('click', (e) => {
      if (langMenuOpen() && !el.langMenu.contains(e.target)) closeLangMenu(false);
      if (skipListOpen() && !el.skipList.contains(e.target)) closeSkipList();
    });

    el.search.addEventListener('input', () => {
      clearTimeout(list.searchTimer);
      list.searchTimer = setTimeout(reloadList, SEARCH_DELAY_MS);
      savePlaceSoon();
    });
    el.searchAll.addEventListener('change', () => {
      savePlaceSoon();
      renewSearchHints();
      clearTimeout(list.searchTimer);
      reloadList();
      el.search.focus();
    });

    el.list.addEventListener('click', onListClick);
    el.list.addEventListener('dblclick', onListDoubleClick);
    el.list.addEventListener('pointerover', wantText);
    el.list.addEventListener('pointerdown', wantText);
    el.list.addEventListener('dragstart', onDragStart);
    el.list.addEventListener('scroll', savePlaceSoon, { passive: true });
    // Hidden or going away: the place is written at once, not after the delay.
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') savePlace();
    });
    window.addEventListener('pagehide', savePlace);

    el.clearBtn.addEventListener('click', onClearClick);
    el.skips.addEventListener('click', onSkipsClick);

    document.addEventListener('keydown', onWindowKey);

    for (const type of ['focus', 'pointermove', 'pointerdown', 'keydown', 'wheel']) {
      window.addEventListener(type, restartQuiet, { capture: true, passive: true });
    }
    document.addEventListener('visibilitychange', restartQuiet);

    on('new-item', (category) => {
      if (state.view === 'list' && (category === state.tab || allTabsSearch())) reloadList();
    });
    on('expired', () => {
      if (state.view === 'list') reloadList();
    });
    on('privacy-skip', (total) => {
      totals.skips = Number(total) || 0;
      writeSkipCounter();
    });
    on('guard-refused', (total) => {
      totals.refused = Number(total) || 0;
      writeSkipCounter();
    });
    on('pause', (v) => {
      const value = Number(v) || 0;
      updatePauseLine(value);
      drawPauseBar(value);
    });
    on('summon-failed', addBanner);
    // What the desktop lacks for Stashwell to work (the GNOME Shell extension).
    on('desktop-notice', addBanner);

    call('privacy_skips').then((n) => {
      totals.skips = Number(n) || 0;
      writeSkipCounter();
    }, ignore);
    call('guard_refused').then((entries) => {
      totals.refused = Array.isArray(entries) ? entries.reduce((sum, e) => sum + (Number(e[2]) || 0), 0) : 0;
      writeSkipCounter();
    }, ignore);
  }

  function loadCatalogues() {
    return Promise.all(LANGS.map(([code]) => fetch('i18n/' + code + '.json')
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(String(r.status)))))
      .then((table) => {
        if (table && typeof table === 'object' && !Array.isArray(table)) catalogues[code] = table;
      })
      .catch((err) => console.warn('i18n: cannot load ' + code, err))));
  }

  async function start() {
    pseudo = readPseudo();
    readPlace();
    await loadCatalogues();
    startMarks.catalogues = performance.now();
    applyLanguage();
    applyStaticText();
    attach();
    try {
      const platform = await call('host_platform');
      if (typeof platform === 'string' && platform) state.platform = platform;
    } catch {
      // stays 'windows'
    }
    startMarks.platform = performance.now();
    try {
      const choice = await call('get_ui_language');
      if (typeof choice === 'string') {
        state.choice = choice;
        applyLanguage();
        applyStaticText();
      }
    } catch {
      // the choice stays 'system'
    }
    startMarks.words = performance.now();
    sendTrayLabels();
    applyView();
    writeSkipCounter();
    reloadList();
    call('get_pause').then((v) => drawPauseBar(Number(v) || 0), ignore);
    loadRecoveryNotice();
    restartQuiet();
  }

  // The zoom goes on before the first frame; the rest waits for the catalogues.
  setZoom(readZoom());
  start();
})();
