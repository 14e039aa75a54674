// The page benchmarks: the shipped page in headless Chromium, behind the browser tests'
// host (the program's own setup, dispatcher and pumps) with a catalog server of 2,000
// tools connected and selected, against a plain-DOM page (reference.html) listing the
// same 2,000 items under the same filter rule. Both pages run in one browser, round by
// round in turn, so a change of machine load falls on both alike.
//
//   page_filter_keystroke      median time from a keystroke in the filter field (its
//                              keydown's time stamp) to the end of the next frame: a
//                              requestAnimationFrame callback queued by the keydown, then a
//                              task posted from it, which runs once that frame's style,
//                              layout and paint are done
//   page_filter_keystroke_cpu  median main-thread CPU time from just before a keystroke to
//                              the same end, which a loaded machine moves less
//   page_flow_burst_main       main-thread CPU time the page spends on a burst of 500
//                              "proxy-flow" events, up to the second frame after the last.
//                              The shipped page's flows come from the SDK's client calling a
//                              tool through the running proxy, as fast as the program hands
//                              flows on one by one (PACE); the reference takes the same
//                              event texts replayed into its own stream at the offsets they
//                              reached the shipped page, and appends a visible row for each.
//                              The shipped page keeps them in its store: with the explorer
//                              showing, a burst must change nothing of it on screen.
//
// Main-thread figures are CDP Performance's "TaskDuration" counted in the thread's CPU
// ticks, the same for both pages. The keystrokes and every burst start after a full garbage
// collection in both pages: a burst would otherwise pay for sweeping what the filter threw away.
//
// node bench/page/page_bench.mjs --host <zarvo_test_host> [--key-rounds 8] [--flow-rounds 3]
//   [--flows 500]
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { startReferenceServer } from './reference_server.mjs';

// Node's fetch keeps an abort listener on the client transport's one signal per request
// until the garbage collector takes it, so a burst trips this warning once per call; every
// other warning is still printed.
const printWarning = process.listeners('warning');
process.removeAllListeners('warning');
process.on('warning', (w) => {
  if (w.name !== 'MaxListenersExceededWarning') for (const l of printWarning) l(w);
});

const { values: opts } = parseArgs({
  options: {
    host: { type: 'string' },
    'key-rounds': { type: 'string', default: '8' },
    'flow-rounds': { type: 'string', default: '3' },
    flows: { type: 'string', default: '500' },
  },
});
if (!opts.host || !fs.existsSync(opts.host)) {
  console.error('usage: page_bench.mjs --host <zarvo_test_host> [--key-rounds N] [--flow-rounds N] [--flows N]');
  process.exit(2);
}
// The driver reads these when it loads; nothing here takes screenshots.
process.env.ZARVO_TEST_HOST = opts.host;
process.env.ZARVO_BROWSER_OUT ??= os.tmpdir();
const { FIXTURES, CALL_MS, openPage, startHost, stopAll, within } = await import('../../tests/e2e/browser/driver.mjs');

const sdk = path.join(FIXTURES, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client');
const { Client } = await import(pathToFileURL(path.join(sdk, 'index.js')).href);
const { StreamableHTTPClientTransport } = await import(pathToFileURL(path.join(sdk, 'streamableHttp.js')).href);

const TOOL_COUNT = 2000;
const FLOWS = Number(opts.flows);
const IN_FLIGHT = 8;
// The program hands the page each flow as an event of its own only while at most 50 come in
// 250 ms (src/app/flow_pacer.hpp); past that it sends one notice to re-read the flow log
// instead, a path of its own. The burst keeps under that pace: a call starts only while the
// calls in flight and those answered in the last 250 ms are fewer than this.
const PACE = { calls: 30, ms: 250 };
// Each round types "199" and takes it back: 2,000 items down to a handful and up again.
const KEYS = ['1', '9', '9', 'Backspace', 'Backspace', 'Backspace'];
const FILTER = 'input[aria-label="Filter"]';
const HINT = '.filter-row .hint';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fixed = (x) => x.toFixed(1);

// --- run inside the pages (plain functions: the shipped page's policy allows no string evaluation)

// Installed before any script: every delivery of a "proxy-flow" event is kept with the
// time it was handed on, after the page's own function ran.
function tapDeliveries() {
  const flows = [];
  const waiters = [];
  window.__benchFlows = flows;
  window.__benchFlowWaiters = waiters;
  const stale = [];
  window.__benchStale = stale;
  let inner;
  const tapped = (text) => {
    inner(text);
    if (typeof text !== 'string') return;
    if (text.includes('"proxy-flow"')) {
      flows.push({ at: performance.now(), text });
      for (const w of [...waiters]) w();
    } else if (text.includes('"proxy-flows-stale"')) {
      stale.push(performance.now());
    }
  };
  Object.defineProperty(window, '__zarvo_deliver', {
    configurable: true,
    get: () => (inner ? tapped : undefined),
    set: (fn) => {
      inner = fn;
    },
  });
}

// Resolves once `count` flows have been delivered and two frames have followed.
function inPageWaitFlows(count) {
  const frames = () =>
    new Promise((resolve) => {
      const step = (left) =>
        requestAnimationFrame(() => {
          if (left > 1) return step(left - 1);
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        });
      step(2);
    });
  return new Promise((resolve) => {
    const check = () => {
      if (window.__benchFlows.length < count) return;
      window.__benchFlowWaiters.splice(window.__benchFlowWaiters.indexOf(check), 1);
      frames().then(() => resolve(window.__benchFlows.length));
    };
    window.__benchFlowWaiters.push(check);
    check();
  });
}

function inPageFlowsSince(from) {
  return window.__benchFlows.slice(from);
}

function inPageStaleNotices() {
  return window.__benchStale.length;
}

// Times every keystroke of the filter field from its keydown to the end of the next frame,
// and keeps what the field's hint said then.
function inPageKeyTimer([field, hint]) {
  const input = document.querySelector(field);
  const samples = [];
  const waiters = [];
  window.__benchKeys = samples;
  window.__benchKeyWaiters = waiters;
  input.addEventListener(
    'keydown',
    (e) => {
      const start = e.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          samples.push({ ms: performance.now() - start, hint: document.querySelector(hint)?.textContent ?? '' });
          for (const w of [...waiters]) w();
        };
        channel.port2.postMessage(0);
      });
    },
    true,
  );
  input.focus();
}

function inPageWaitKeys(count) {
  return new Promise((resolve) => {
    const check = () => {
      if (window.__benchKeys.length < count) return;
      window.__benchKeyWaiters.splice(window.__benchKeyWaiters.indexOf(check), 1);
      resolve(window.__benchKeys[count - 1]);
    };
    window.__benchKeyWaiters.push(check);
    check();
  });
}

function inPageListed([hint, count]) {
  const first = document.querySelector('.item-list .item-row[aria-posinset="1"]');
  return document.querySelector(hint)?.textContent === `${count} items` && first?.getAttribute('aria-setsize') === String(count);
}

// The rows drawn, as the reference lists them.
function inPageDrawnItems() {
  return [...document.querySelectorAll('.item-list .item-row')].map((row) => ({
    at: Number(row.getAttribute('aria-posinset')) - 1,
    name: row.querySelector('.item-name')?.textContent ?? '',
    description: row.querySelector('.item-desc')?.textContent ?? '',
    tokens: Number((row.querySelector('.badge')?.textContent ?? '').replace(/^~/, '')),
  }));
}

// --- the two sides

// Main-thread figures of one page in milliseconds, from CDP's Performance domain. They
// are counted in the thread's CPU time ("threadTicks"), so a busy machine that keeps the
// thread waiting does not add to them.
async function metricsOf(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const by = Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  return {
    task: by.TaskDuration * 1000,
    script: by.ScriptDuration * 1000,
    layout: by.LayoutDuration * 1000,
    style: by.RecalcStyleDuration * 1000,
    devtools: by.DevToolsCommandDuration * 1000,
  };
}
const minus = (a, b) => Object.fromEntries(Object.keys(a).map((k) => [k, a[k] - b[k]]));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The shipped page with the catalog server connected and selected in the explorer, the
// proxy running, and the SDK's client connected to the server's route.
async function startOurs() {
  const host = await startHost();
  const page = await openPage(host);
  const catalog = await page.ok('server_add', {
    name: 'catalog',
    transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, 'catalog.mjs')], envKeys: ['FIXTURE_TOOL_COUNT'] },
    secrets: { bearerToken: null, headers: {}, env: { FIXTURE_TOOL_COUNT: String(TOOL_COUNT) }, oauthFlowId: null },
  });
  const port = await freePort();
  await page.ok('proxy_set_config', { config: { hostMode: 'loopback', customHost: '', port, auth: 'none' } });
  // A fresh load picks up the server, with the tap in place before the bundle runs.
  await page.context.addInitScript(tapDeliveries);
  await page.page.reload({ waitUntil: 'load' });
  await page.page.getByRole('button', { name: 'catalog', exact: true }).click();
  await page.page.getByRole('button', { name: 'Refresh', exact: true }).click();
  // The list draws only the rows in sight: it is ready once its hint counts every tool and
  // its first row is drawn as one of that many.
  await page.page.waitForFunction(inPageListed, [HINT, TOOL_COUNT], { timeout: CALL_MS });
  const status = await page.ok('proxy_start');
  const route = status.endpoints.find((e) => e.serverId === catalog.id);
  if (!route) throw new Error(`the proxy lists no route for the catalog server: ${JSON.stringify(status.endpoints)}`);
  const client = new Client({ name: 'page-bench', version: '1.0.0' }, { capabilities: {} });
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://${status.host}:${status.port}${route.path}`)));
  const cdp = await page.context.newCDPSession(page.page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return { name: 'ours', host, driver: page, catalogId: catalog.id, consoleErrors: page.consoleErrors, page: page.page, context: page.context, cdp, client, close: async () => client.close() };
}

async function startReference(browser, items) {
  const server = await startReferenceServer();
  server.setItems(items);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: 'block' });
  await context.addInitScript(tapDeliveries);
  const page = await context.newPage();
  page.setDefaultTimeout(CALL_MS);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  const opened = server.streamOpen();
  await page.goto(server.pageUrl, { waitUntil: 'load' });
  await within(opened, CALL_MS, 'reference stream');
  await page.waitForFunction((n) => document.querySelectorAll('.item-list .item').length === n, items.length, { timeout: CALL_MS });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return {
    name: 'reference',
    page,
    context,
    cdp,
    server,
    errors,
    close: async () => {
      await context.close();
      await server.stop();
    },
  };
}

// One round of keystrokes; returns their samples.
async function typeRound(side) {
  const out = [];
  const before = await side.page.evaluate(() => window.__benchKeys.length);
  for (let i = 0; i < KEYS.length; ++i) {
    const used = await metricsOf(side.cdp);
    await side.page.keyboard.press(KEYS[i]);
    const sample = await within(side.page.evaluate(inPageWaitKeys, before + i + 1), CALL_MS, `${side.name} keystroke`);
    out.push({ ...sample, cpu: (await metricsOf(side.cdp)).task - used.task });
  }
  return out;
}

// A burst of FLOWS tool calls through the proxy, IN_FLIGHT at a time and within PACE.
async function callBurst(client) {
  let next = 0;
  let inFlight = 0;
  const answered = [];
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const worker = async () => {
    while (next < FLOWS) {
      for (;;) {
        const now = performance.now();
        while (answered.length && answered[0] <= now - PACE.ms) answered.shift();
        if (inFlight + answered.length < PACE.calls) break;
        await sleep(answered.length ? answered[0] + PACE.ms - now + 1 : 5);
      }
      if (next >= FLOWS) break;
      const i = next++;
      ++inFlight;
      const r = await client.callTool({ name: `tool_${i % TOOL_COUNT}`, arguments: { id: String(i) } });
      --inFlight;
      answered.push(performance.now());
      if (r.isError) throw new Error(`tool call ${i} failed: ${JSON.stringify(r).slice(0, 300)}`);
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
}

// A full collection, so garbage an earlier phase left (the filter's discarded rows, say)
// is not swept during the next one's measurement.
async function collectGarbage(side) {
  await side.cdp.send('HeapProfiler.collectGarbage');
}

// The main-thread time of one burst on `side`; `send` makes the flows arrive.
async function flowRound(side, send) {
  await collectGarbage(side);
  const from = await side.page.evaluate(() => window.__benchFlows.length);
  const before = await metricsOf(side.cdp);
  const started = performance.now();
  const arrived = side.page.evaluate(inPageWaitFlows, from + FLOWS);
  await send();
  await within(arrived, CALL_MS, `${side.name}: ${FLOWS} flows`).catch(async (e) => {
    const got = await side.page.evaluate(() => window.__benchFlows.length);
    const stale = await side.page.evaluate(inPageStaleNotices);
    throw new Error(`${e.message} (${got - from} of them came, and ${stale} notices to re-read the flow log)`);
  });
  const used = minus(await metricsOf(side.cdp), before);
  const wallMs = performance.now() - started;
  const flows = await side.page.evaluate(inPageFlowsSince, from);
  // What the page does meanwhile without any event, over as long a time.
  const quiet = await metricsOf(side.cdp);
  await new Promise((resolve) => setTimeout(resolve, wallMs));
  const idle = minus(await metricsOf(side.cdp), quiet);
  return { used, flows, wallMs, idle };
}

// The catalog of the server the page reconnected with "Refresh". The list's hint can show
// the catalog of the session before it while the new one is still being made, and a call
// on the session being replaced ends with "Transport closed": asked again until the new
// one answers, within the call limit.
async function catalogOnceReconnected(side) {
  const deadline = performance.now() + CALL_MS;
  for (;;) {
    const r = await side.driver.invoke('server_catalog', { id: side.catalogId });
    if ('ok' in r) return r.ok;
    const text = JSON.stringify(r.error);
    if (performance.now() > deadline || !/Transport closed|not connected/.test(text)) throw new Error(`server_catalog failed: ${text}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const ours = await startOurs();
let reference;
try {
  // The list draws only the rows in sight, so the reference takes its items from the
  // catalog the page itself was given; the rows drawn must show those same items.
  const catalog = await catalogOnceReconnected(ours);
  const items = catalog.tools.map((t) => ({ name: t.name, description: t.description ?? '', tokens: t.tokens }));
  if (items.length !== TOOL_COUNT) throw new Error(`the catalog lists ${items.length} tools`);
  const drawn = await ours.page.evaluate(inPageDrawnItems);
  const unlike = drawn.filter(({ at, ...row }) => JSON.stringify(row) !== JSON.stringify(items[at]));
  if (drawn.length === 0 || unlike.length > 0)
    throw new Error(`the shipped page draws ${drawn.length} rows, ${unlike.length} unlike the catalog (${JSON.stringify(unlike.slice(0, 2))})`);
  reference = await startReference(ours.context.browser(), items);
  const sides = [ours, reference];
  for (const side of sides) await side.page.evaluate(inPageKeyTimer, [FILTER, HINT]);

  for (const side of sides) await collectGarbage(side);
  // The first round warms both pages up and is not counted.
  const keys = { ours: [], reference: [] };
  const rounds = Number(opts['key-rounds']);
  for (let r = 0; r <= rounds; ++r) {
    for (const side of sides) {
      const samples = await typeRound(side);
      if (r > 0) keys[side.name].push(...samples);
    }
  }
  // Both pages must have listed the same number of items after every keystroke.
  const hints = (name) => keys[name].map((s) => s.hint).join(',');
  if (hints('ours') !== hints('reference')) throw new Error(`the pages filtered differently:\n ours ${hints('ours')}\n reference ${hints('reference')}`);

  const flowRounds = Number(opts['flow-rounds']);
  const used = { ours: [], reference: [] };
  for (let r = 0; r < flowRounds; ++r) {
    const mine = await flowRound(ours, () => callBurst(ours.client));
    // Only the burst's own calls: a flow of anything else would skew both sides.
    const other = mine.flows.map((f) => JSON.parse(f.text).message.payload.method).filter((m) => !m.startsWith('tools/call '));
    if (mine.flows.length !== FLOWS || other.length > 0)
      throw new Error(`the burst brought ${mine.flows.length} flows, ${other.length} not of its calls (${other.slice(0, 5)})`);
    const first = mine.flows[0].at;
    const replay = mine.flows.map((f) => ({ at: f.at - first, text: f.text }));
    const theirs = await flowRound(reference, () => reference.server.replay(replay));
    used.ours.push({ ...mine.used, wall: mine.wallMs, idle: mine.idle.task });
    used.reference.push({ ...theirs.used, wall: theirs.wallMs, idle: theirs.idle.task });
  }
  // A figure of a page that failed on the way would describe something else.
  if (ours.consoleErrors.length) throw new Error(`the shipped page failed: ${ours.consoleErrors.join('; ')}`);
  if (reference.errors.length) throw new Error(`the reference page failed: ${reference.errors.join('; ')}`);

  const keyMedian = {};
  for (const side of sides) {
    const ms = keys[side.name].map((s) => s.ms);
    keyMedian[side.name] = median(ms);
    console.log(`page_filter_keystroke/${side.name.padEnd(9)} median ${fixed(median(ms))} ms  (min ${fixed(Math.min(...ms))}, max ${fixed(Math.max(...ms))}, ${ms.length} keystrokes over ${TOOL_COUNT} tools)`);
  }
  const keyCpu = {};
  for (const side of sides) {
    const cpu = keys[side.name].map((s) => s.cpu);
    keyCpu[side.name] = median(cpu);
    console.log(`page_filter_keystroke_cpu/${side.name.padEnd(9)} median ${fixed(median(cpu))} ms main thread a keystroke  (min ${fixed(Math.min(...cpu))}, max ${fixed(Math.max(...cpu))})`);
  }
  const flowMedian = {};
  for (const side of sides) {
    const runs = used[side.name];
    const m = median(runs.map((u) => u.task));
    const at = runs.find((u) => u.task === m) ?? runs[0];
    flowMedian[side.name] = m;
    console.log(`page_flow_burst_main/${side.name.padEnd(9)}  median ${fixed(m)} ms main thread for ${FLOWS} flows  (script ${fixed(at.script)}, layout ${fixed(at.layout)}, style ${fixed(at.style)}, devtools ${fixed(at.devtools)})`);
    // The page's own activity without events over as long a time tells what of the figure
    // is the burst's.
    console.log(`  runs: ${runs.map((u) => `${fixed(u.task)} ms in ${fixed(u.wall)} ms (idle as long: ${fixed(u.idle)} ms)`).join('; ')}`);
  }
  console.log(`ratio ${'page_filter_keystroke'.padEnd(28)} ours/reference = ${(keyMedian.ours / keyMedian.reference).toFixed(2)}  (goal <= 2.00)`);
  console.log(`ratio ${'page_filter_keystroke_cpu'.padEnd(28)} ours/reference = ${(keyCpu.ours / keyCpu.reference).toFixed(2)}  (goal <= 2.00)`);
  console.log(`ratio ${'page_flow_burst_main'.padEnd(28)} ours/reference = ${(flowMedian.ours / flowMedian.reference).toFixed(2)}  (goal <= 2.00)`);
} finally {
  await ours.close().catch(() => {});
  await reference?.close().catch(() => {});
  // The page, the browser and the host (which stops the catalog server).
  await stopAll();
}
