// The proxy view through a flood: SDK clients with the token make refused tool calls of
// 60 KiB from eight connections at once, faster than the recorder counts their tokens, then
// raw sockets send thousands of requests without a token. The flows the recorder dropped are
// counted on the flow page, the page's flow list ends equal to the log, and its main thread
// is calm within seconds of the flood.
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { FIXTURES, openPage, stopAll, within } from './driver.mjs';
import { startMainThreadMeter } from './main_thread.mjs';
import { startProxyHost } from './proxy_host.mjs';

const require = createRequire(path.join(FIXTURES, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const CALLERS = 8;
const CALLS_EACH = 40;
const SOCKETS = 4;
const REFUSALS_EACH = 2500;

let host;
let page;
let p;
let port;
const clients = [];

before(async () => {
  ({ host, port } = await startProxyHost());
  page = await openPage(host, { width: 1440, height: 900 });
  p = page.page;
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

// `count` POSTs without Authorization on one connection, 32 in flight; resolves with the
// number answered 401.
function refusals(count) {
  return new Promise((resolve, reject) => {
    const one = `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}`;
    const socket = net.connect(port, '127.0.0.1');
    let sent = 0;
    let answered = 0;
    let carry = '';
    const more = () => {
      const n = Math.min(32, count - sent);
      sent += n;
      socket.write(one.repeat(n));
    };
    socket.setEncoding('latin1');
    socket.setTimeout(30000, () => socket.destroy(new Error(`stalled after ${answered} answers`)));
    socket.on('connect', more);
    socket.on('data', (chunk) => {
      const text = carry + chunk;
      answered += text.split('HTTP/1.1 401 ').length - 1;
      carry = text.slice(-12);
      if (answered >= count) socket.end();
      else if (answered >= sent) more();
    });
    socket.on('close', () => resolve(answered));
    socket.on('error', reject);
  });
}

async function connect(token, name) {
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name, version: '1.0.0' });
  await within(client.connect(transport), 60000, `connect ${name}`);
  clients.push(client);
  return client;
}

const maxId = (flows) => flows.reduce((m, f) => Math.max(m, f.id), 0);
const shownRowIds = () =>
  p.getByTestId('flow-rows').locator('[data-flow-id]').evaluateAll((els) => els.map((e) => Number(e.dataset.flowId)));

test('after a flood the list is the log, the dropped flows are counted and the page is calm', async () => {
  await p.getByTestId('proxy-rail-button').click();
  await p.getByTestId('proxy-toggle').click();
  await p.locator('[data-testid="proxy-toggle"][aria-checked="true"]').waitFor();
  const token = await page.ok('proxy_token_reveal');
  const callers = [];
  for (let i = 0; i < CALLERS; i++) callers.push(await connect(token, `flooder-${i}`));
  const base = maxId(await page.ok('proxy_flows'));

  // Refused calls whose bodies take the recorder far longer to count than to answer.
  const pad = 'x'.repeat(60 * 1024);
  const failed = await Promise.all(
    callers.map(async (client) => {
      let refused = 0;
      for (let i = 0; i < CALLS_EACH; i++) {
        await client.callTool({ name: 'no_such_tool', arguments: { pad } }).then(
          (r) => (refused += r.isError ? 1 : 0),
          () => refused++,
        );
      }
      return refused;
    }),
  );
  assert.deepEqual(failed, Array(CALLERS).fill(CALLS_EACH));

  // Every call was stored or counted as not recorded; the page says how many were not.
  const notice = p.getByTestId('flows-not-recorded');
  const calls = CALLERS * CALLS_EACH;
  let dropped;
  for (const until = Date.now() + 120000; ; ) {
    const stored = maxId(await page.ok('proxy_flows')) - base;
    const text = (await notice.count()) > 0 ? await notice.innerText() : '';
    dropped = Number(/^(\d+) flows? not recorded: the recorder fell behind$/.exec(text)?.[1] ?? 0);
    if (dropped > 0 && stored + dropped === calls) break;
    assert.ok(Date.now() < until, `${stored} of ${calls} calls stored, the page says "${text}"`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const answered = await Promise.all(Array.from({ length: SOCKETS }, () => refusals(REFUSALS_EACH)));
  assert.deepEqual(answered, Array(SOCKETS).fill(REFUSALS_EACH));
  const floodEnded = Date.now();
  const log = await page.ok('proxy_flows');
  assert.equal(maxId(log) - base, calls - dropped + SOCKETS * REFUSALS_EACH);
  assert.equal(log.length, 500);

  // The page re-read the log: its rows are the log's, newest first.
  const want = log.map((f) => f.id).reverse();
  for (;;) {
    const shown = await shownRowIds();
    if (JSON.stringify(shown) === JSON.stringify(want)) break;
    assert.ok(Date.now() - floodEnded < 60000, `rows ${shown.slice(0, 3)}… against the log's ${want.slice(0, 3)}…`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await page.screenshot('after-flood');

  // Within ten seconds of the flood the main thread has nothing left to do.
  const settled = Date.now() - floodEnded;
  assert.ok(settled < 10000, `the page took ${settled} ms to show the log`);
  const meter = await startMainThreadMeter(p);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const { maxGapMs, longTasks, longestTaskMs } = await meter.read();
  assert.equal(longTasks, 0, `a task of ${longestTaskMs} ms after the flood`);
  assert.ok(maxGapMs < 250, `the main thread was away ${maxGapMs} ms after the flood`);
  assert.deepEqual(page.consoleErrors, []);
});
