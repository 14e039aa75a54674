// Serves the plain-DOM reference page on 127.0.0.1 under a policy like the shipped page's,
// with the items it lists and one event stream per page, the same NDJSON framing the
// browser tests' host uses. Events are replayed into the stream at the offsets they
// reached the shipped page, so both pages take the same burst at the same pace.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FILES = {
  '/reference.html': 'text/html; charset=utf-8',
  '/reference.js': 'text/javascript; charset=utf-8',
  '/reference.css': 'text/css; charset=utf-8',
};
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'";

export async function startReferenceServer() {
  let itemsJson = '[]';
  let stream = null;
  const streamWaiters = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const headers = { 'Content-Security-Policy': POLICY, 'Cache-Control': 'no-store' };
    if (url.pathname in FILES) {
      res.writeHead(200, { ...headers, 'Content-Type': FILES[url.pathname] });
      res.end(fs.readFileSync(path.join(HERE, url.pathname.slice(1))));
    } else if (url.pathname === '/items.json') {
      res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
      res.end(itemsJson);
    } else if (url.pathname === '/stream') {
      res.writeHead(200, { ...headers, 'Content-Type': 'application/x-ndjson' });
      res.flushHeaders();
      stream?.end();
      stream = res;
      for (const w of streamWaiters.splice(0)) w();
    } else if (url.pathname === '/favicon.ico') {
      // The browser asks for one on its own; the page has none.
      res.writeHead(204, headers);
      res.end();
    } else {
      res.writeHead(404, headers);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    pageUrl: `${url}/reference.html`,
    setItems(items) {
      itemsJson = JSON.stringify(items);
    },
    // Resolves once a page reads its stream.
    streamOpen() {
      return stream ? Promise.resolve() : new Promise((resolve) => streamWaiters.push(resolve));
    },
    // Writes each {at, text} as its own chunk, `at` milliseconds after the call.
    async replay(deliveries) {
      if (!stream) throw new Error('no reference page reads the stream');
      const start = performance.now();
      for (const { at, text } of deliveries) {
        const wait = at - (performance.now() - start);
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        stream.write(`${JSON.stringify({ deliver: text })}\n`);
      }
    },
    async stop() {
      stream?.end();
      stream = null;
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
