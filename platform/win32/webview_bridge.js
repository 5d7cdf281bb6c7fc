// Installed before the document's own script, in the main frame only: the
// one object through which the document reaches the core. Calls go to the
// host as web messages {id, cmd, args}; each is answered once by a message
// {id, ok} or {id, err}; events come as {event, payload}.
(() => {
  'use strict';
  if (window !== window.top) return;
  const channel = window.chrome.webview;
  const waiting = new Map();
  const listeners = new Map();
  let next_id = 1;
  const call = (command, args) =>
    new Promise((resolve, reject) => {
      const id = next_id++;
      waiting.set(id, { resolve, reject });
      channel.postMessage({ id, cmd: command, args: args === undefined ? {} : args });
    });
  const on = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('stashwell.on needs a function');
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
  };
  channel.addEventListener('message', (message) => {
    const data = message.data;
    if (!data || typeof data !== 'object') return;
    if (typeof data.event === 'string') {
      for (const handler of listeners.get(data.event) ?? []) {
        // One failing handler must not keep the event from the others.
        try { handler(data.payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
      return;
    }
    const pending = waiting.get(data.id);
    if (!pending) return;
    waiting.delete(data.id);
    if (Object.prototype.hasOwnProperty.call(data, 'err')) pending.reject(data.err);
    else pending.resolve(data.ok);
  });
  Object.defineProperty(window, 'stashwell', { value: Object.freeze({ call, on }), enumerable: true });
})();
