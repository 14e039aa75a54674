// The stand-in for the window's WebKit message handler, installed into every document
// before its scripts run (playwright's addInitScript serialises the function). On the
// test host's origin it offers window.webkit.messageHandlers.zarvo.postMessage as the
// window does: one JSON text in, a promise of the answer's JSON text out, rejected with an
// Error carrying the back end's text. Calls go to the host by fetch; the host's one
// ordered stream brings back the answers and the deliveries for window.__zarvo_deliver,
// in the order the window would run them. Other origins (a sign-in page, say) get nothing.
export function installStandIn(origin) {
  if (location.origin !== origin) return;
  const page = crypto.randomUUID();
  const pending = new Map();
  let lastCall = 0;

  const settle = (call, ok, text) => {
    const waiting = pending.get(call);
    if (!waiting) return;
    pending.delete(call);
    if (ok) waiting.resolve(text);
    else waiting.reject(new Error(text));
  };

  const take = (line) => {
    let item;
    try {
      item = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof item.deliver === 'string') {
      // As the window runs a delivery: only when the page has its function.
      if (typeof window.__zarvo_deliver === 'function') window.__zarvo_deliver(item.deliver);
    } else if (typeof item.answer === 'number') {
      settle(item.answer, item.ok === true, String(item.text));
    }
  };

  // One stream for the life of the document; when it ends no answer can come, so every
  // call still waiting, and every later one, is refused rather than left hanging.
  let gone = null;
  const ended = (why) => {
    gone = why;
    for (const call of [...pending.keys()]) settle(call, false, why);
  };
  (async () => {
    const response = await fetch('/__host/stream', { headers: { 'x-zarvo-page': page }, cache: 'no-store' });
    if (!response.ok || !response.body) throw new Error(`stream refused: ${response.status} ${await response.text()}`);
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    // The parts of the line being read; only each new part is scanned for its end, so a
    // reply of megabytes costs its length, not its length times its parts.
    let parts = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      let from = 0;
      for (let end = value.indexOf('\n'); end >= 0; end = value.indexOf('\n', from)) {
        parts.push(value.slice(from, end));
        take(parts.join(''));
        parts = [];
        from = end + 1;
      }
      if (from < value.length) parts.push(value.slice(from));
    }
    ended('the test host closed the page');
  })().catch((e) => ended(`the test host is not reachable: ${e?.message ?? e}`));

  const zarvo = Object.freeze({
    postMessage(text) {
      if (gone !== null) return Promise.reject(new Error(gone));
      lastCall += 1;
      const call = lastCall;
      return new Promise((resolve, reject) => {
        pending.set(call, { resolve, reject });
        const headers = { 'x-zarvo-page': page, 'x-zarvo-call': String(call), 'content-type': 'text/plain;charset=utf-8' };
        if (typeof text !== 'string') headers['x-zarvo-not-text'] = '1';
        fetch('/__host/call', { method: 'POST', headers, body: typeof text === 'string' ? text : '', cache: 'no-store' }).then(
          async (response) => {
            if (response.status !== 202) settle(call, false, await response.text());
          },
          (e) => settle(call, false, `the test host is not reachable: ${e?.message ?? e}`),
        );
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ zarvo }) }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
}
