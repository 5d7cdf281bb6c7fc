// Installed before the document's own script, in the main frame only: the
// one object through which the document reaches the core. Calls go to the
// window program as script messages and come back as {ok} or {err}.
(() => {
  'use strict';
  const post = window.webkit.messageHandlers.stashwell.postMessage.bind(window.webkit.messageHandlers.stashwell);
  const listeners = new Map();
  const call = (command, args) =>
    Promise.resolve()
      .then(() => post({ cmd: command, args: args === undefined ? {} : args }))
      .then((answer) => {
        if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer ? answer.ok : undefined;
      });
  const on = (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('stashwell.on needs a function');
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
  };
  const dispatch = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) {
      // One failing handler must not keep the event from the others.
      try { handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  // The document says once that its first list is drawn (with its start-up
  // marks); the window program shows the window then, never an empty page.
  const drawnHandler = window.webkit.messageHandlers.stashwellDrawn;
  const drawn = (marks) => { drawnHandler.postMessage(marks ?? {}); };
  Object.defineProperty(window, 'stashwell', { value: Object.freeze({ call, on, drawn }), enumerable: true });
  Object.defineProperty(window, '__stashwell_dispatch', { value: dispatch });
})();
