// Memory in long use: the Release program as a new user starts it (fresh HOME, private
// Xvfb, WebKitWebDriver), one stdio server (tests/fixtures/long_answers.mjs) connected on
// launch and the proxy started on launch. The tool "answer" is run again and again with the
// tool view's run button (a WebDriver element click, then a wait for the new answer's
// number in the result card), each answer a new JSON text of 100 KB, while an SDK client
// calls the tool "flow" through the proxy's /mcp, paced to the runs; every --views-every
// runs the proxy view is opened, the newest flow's detail shown and the tool view opened
// again. After the first --first runs (and their share of the flows) and at the end, when
// the page has been idle for --idle-seconds and after a garbage collection where the web
// process allows one to be forced, PSS, private memory and RSS of the web process (the program's
// WebKitWebProcess) and of the UI process are read, and once more after half the runs;
// the lines give the growth from the first sample to the last, and that of the second half
// (a level reached early against a steady climb).
//
//   node bench/window/long_use_bench.mjs [--program build/bench/MCP-Zarvo] [--runs 2000]
//     [--flows 5000] [--first 100] [--views-every 100] [--flow-bytes 2000]
//     [--idle-seconds 15] [--keep] [--smaps <dir>] [--malloc-mmap-threshold <bytes>]
//
// --runs and --flows scale the run down (the figures say what was done); --keep leaves the
// temporary HOME (the program's logs and the driver's output) in place; --smaps writes both
// processes' /proc/<pid>/smaps at each sample there, to see which mappings grew;
// --malloc-mmap-threshold starts the program with glibc's MALLOC_MMAP_THRESHOLD_ set, which
// its WebKit processes inherit (glibc otherwise raises the threshold to the size of each
// large block freed, and answer-sized blocks then come from the heap). The proxy's token
// is asked of the page's own transport and never printed. A measurement, not a test.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import * as h from '../../tests/e2e/window/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string', default: path.join(h.REPO_ROOT, 'build/bench/MCP-Zarvo') },
    runs: { type: 'string', default: '2000' },
    flows: { type: 'string', default: '5000' },
    first: { type: 'string', default: '100' },
    'views-every': { type: 'string', default: '100' },
    'flow-bytes': { type: 'string', default: '2000' },
    'idle-seconds': { type: 'string', default: '15' },
    keep: { type: 'boolean', default: false },
    smaps: { type: 'string' },
    'malloc-mmap-threshold': { type: 'string' },
  },
});
const RUNS = Number(opts.runs);
const FLOWS = Number(opts.flows);
const FIRST = Math.min(Number(opts.first), RUNS);
const VIEWS_EVERY = Number(opts['views-every']);
const FLOW_BYTES = Number(opts['flow-bytes']);
const IDLE_MS = Number(opts['idle-seconds']) * 1000;
const program = path.resolve(opts.program);
if (!fs.existsSync(program)) {
  console.log(`long_use: no program at ${program}; build the benchmarks first`);
  process.exit(0);
}

const FIXTURES = path.join(h.REPO_ROOT, 'tests/fixtures');
const require = createRequire(path.join(FIXTURES, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const APP_ID = 'vir.erarurud.eza';
const SERVER_ID = '6b1f3d2e-0c4a-4d8e-9a51-2f7e8c9d0a11';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
const log = (...a) => console.error('long_use:', ...a);
// The whole run is bounded: a stuck page or server ends it instead of holding the machine.
const RUN_LIMIT_MS = 45 * 60 * 1000;
const limit = setTimeout(() => {
  log(`not done within ${RUN_LIMIT_MS / 60000} minutes; giving up`);
  process.exit(1);
}, RUN_LIMIT_MS);
limit.unref();

function statusKb(pid, key) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
}
// PSS, RSS and the process's private pages (USS: Private_Clean + Private_Dirty). Other
// WebKit processes on the machine share libraries with these, so PSS and the private pages
// move as those come and go (a page shared with a process that ended turns private); RSS
// counts every resident page alike and is the one they leave alone.
function memoryOf(pid) {
  const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN);
  return { pss: kb('Pss') / 1024, uss: (kb('Private_Clean') + kb('Private_Dirty')) / 1024, rss: statusKb(pid, 'VmRSS') / 1024 };
}

const xvfb = await h.startXvfb();
const home = h.makeHome('zarvo-long-use-');
const driverLog = path.join(home.home, 'window-output.log');
let client;
let session;
let driver;
try {
  const dataDir = path.join(home.env.XDG_DATA_HOME, APP_ID);
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const port = await h.freePort();
  const server = {
    id: SERVER_ID,
    name: 'Big',
    transport: 'stdio',
    command: process.execPath,
    args: [path.join(FIXTURES, 'long_answers.mjs')],
    envKeys: [],
  };
  fs.writeFileSync(path.join(dataDir, 'app_state.json'), JSON.stringify({
    servers: [server],
    ui: { autoUpdate: false, crashReports: false, analytics: false, reconnectOnLaunch: true },
    proxy: { hostMode: 'loopback', customHost: '', port, auth: 'bearer' },
    auto_restore: { autoConnectServers: [SERVER_ID], autoStartProxy: true },
  }));

  // JSC_useDollarVM asks JavaScriptCore for its $vm object, whose gc() is a full collection;
  // a WebKit build that keeps the option restricted ignores it, and the lines say so.
  const extra = { JSC_useDollarVM: 'true' };
  if (opts['malloc-mmap-threshold']) extra.MALLOC_MMAP_THRESHOLD_ = String(Number(opts['malloc-mmap-threshold']));
  const env = h.windowEnv({ display: xvfb.display, homeEnv: home.env, extra });
  driver = await h.startDriver({ env, log: driverLog });
  session = await driver.newSession(program, ['--automation'], 120000);
  await session.setScriptTimeout(120000);
  const uiPid = h.windowPid(driver, program);
  if (!uiPid) throw new Error('the program was not found among the driver\'s children');

  const elementIn = (value) => Object.values(value)[0];
  const findCss = async (css) => elementIn(await session.request('POST', '/element', { using: 'css selector', value: css }));
  const findXPath = async (xpath) => elementIn(await session.request('POST', '/element', { using: 'xpath', value: xpath }));
  const click = async (css) => session.click(await findCss(css));
  // Resolves once an element matching `css` (with `text` as its trimmed text, if given) is
  // in the page; a MutationObserver in the page, bounded by the script timeout.
  const waitFor = (css, text = null, timeoutMs = 60000) =>
    session.executeAsync(
      `const [css, text, done] = arguments;
       const find = () => [...document.querySelectorAll(css)].some((el) => text === null || el.textContent.trim() === text);
       if (find()) { done(true); return; }
       const watch = new MutationObserver(() => { if (find()) { watch.disconnect(); done(true); } });
       watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`,
      [css, text],
      timeoutMs,
    );
  const invoke = async (cmd, args = {}) => {
    const r = await session.executeAsync(
      `const [cmd, args, done] = arguments;
       import(document.querySelector('script[type=module]').src)
         .then((m) => m.invoke(cmd, args))
         .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
      [cmd, args],
    );
    if ('error' in r) throw new Error(`${cmd}: ${r.error}`);
    return r.ok;
  };

  const rail = `[data-testid="rail-server-${SERVER_ID}"]`;
  await waitFor(`${rail}[data-status="connected"]`, null, 120000);
  const webPid = h.descendantsOf(uiPid).find((pid) => h.processName(pid).startsWith('WebKitWebProces'));
  if (!webPid) throw new Error('no WebKitWebProcess under the program');

  const openTool = async () => {
    await click(rail);
    await waitFor('.item .item-name', 'answer');
    await session.click(await findXPath(`//button[contains(@class,'item')][.//span[contains(@class,'item-name') and normalize-space(.)='answer']]`));
    await waitFor('[data-testid="tool-view"]');
  };
  await openTool();

  // The proxy, once the page says it runs.
  for (let i = 0; i < 600; ++i) {
    const status = await invoke('proxy_status');
    if (status?.running) break;
    if (i === 599) throw new Error('the proxy did not start');
    await sleep(100);
  }
  const token = await invoke('proxy_token_reveal');
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  client = new Client({ name: 'long-use-bench', version: '1.0.0' });
  await client.connect(transport);

  // Flows go out one after another, paced so that `flowTarget` follows the runs.
  let flowsDone = 0;
  let flowTarget = 0;
  let flowError = null;
  let flowWake = null;
  let flowsPaused = false;
  let flowCalling = Promise.resolve();
  const flowLoop = (async () => {
    while (flowsDone < FLOWS && flowError === null) {
      if (flowsDone >= flowTarget || flowsPaused) {
        await new Promise((resolve) => (flowWake = resolve));
        continue;
      }
      try {
        flowCalling = client.callTool({ name: 'big__flow', arguments: { bytes: FLOW_BYTES } });
        await flowCalling;
        ++flowsDone;
      } catch (e) {
        flowError = e;
      }
    }
  })();
  const paceFlows = (runsDone) => {
    flowTarget = Math.min(FLOWS, Math.round((runsDone * FLOWS) / RUNS));
    flowWake?.();
  };
  const flowsReach = async (n) => {
    for (let i = 0; flowsDone < n && flowError === null; ++i) {
      if (i > 6000) throw new Error(`flows stuck at ${flowsDone} of ${n}`);
      await sleep(100);
    }
    if (flowError !== null) throw flowError;
  };

  let runButton = await findCss('.run-row .btn-primary');
  const runOnce = async (n) => {
    try {
      await session.click(runButton);
    } catch {
      // A view change or a redraw replaced the button.
      runButton = await findCss('.run-row .btn-primary');
      await session.click(runButton);
    }
    // The answer is on screen when the card's text starts with its number and the button
    // is ready again.
    const shown = await session.executeAsync(
      `const [n, done] = arguments;
       const marks = ['"call": ' + n + ',', '"call":' + n + ','];
       const ready = () => {
         const body = document.querySelector('[data-testid="result-body"]');
         const button = document.querySelector('.run-row .btn-primary');
         if (!body || !button || button.disabled) return false;
         const head = body.textContent.slice(0, 200);
         return marks.some((m) => head.includes(m));
       };
       if (ready()) { done(true); return; }
       const watch = new MutationObserver(() => { if (ready()) { watch.disconnect(); done(true); } });
       watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`,
      [n],
      60000,
    );
    if (shown !== true) throw new Error(`run ${n}: the answer did not show`);
  };

  // The flows wait meanwhile: a row that moves while it is clicked is not what is measured.
  const viewRound = async () => {
    flowsPaused = true;
    await flowCalling.catch(() => {});
    await click('[data-testid="proxy-rail-button"]');
    await waitFor('[data-testid="flow-rows"]');
    const rows = await session.request('POST', '/elements', { using: 'css selector', value: '[data-testid^="flow-row-"]' });
    if (rows.length > 0) {
      await session.click(elementIn(rows[0]));
      await waitFor('[data-testid="flow-detail"]');
    }
    await openTool();
    runButton = await findCss('.run-row .btn-primary');
    flowsPaused = false;
    flowWake?.();
  };

  // A full collection where $vm is there, then the idle time; the sample after it.
  let gcForced = false;
  const settledSample = async () => {
    await sleep(IDLE_MS / 2);
    const gc = await session.execute(`if (typeof $vm === 'object' && typeof $vm.gc === 'function') { $vm.gc(); return true; } return false;`);
    gcForced = gc === true;
    await sleep(IDLE_MS / 2);
    const sample = { web: memoryOf(webPid), ui: memoryOf(uiPid), flows: flowsDone };
    if (opts.smaps) {
      fs.mkdirSync(opts.smaps, { recursive: true });
      for (const [name, pid] of [['web', webPid], ['ui', uiPid]]) {
        fs.writeFileSync(path.join(opts.smaps, `${name}-${++smapsTaken}.smaps`), fs.readFileSync(`/proc/${pid}/smaps`));
      }
    }
    return sample;
  };
  let smapsTaken = 0;

  const started = Date.now();
  const trail = [];
  let baseline;
  let middle;
  const MIDDLE = Math.round(RUNS / 2);
  for (let n = 1; n <= RUNS; ++n) {
    paceFlows(n - 1);
    await runOnce(n);
    if (VIEWS_EVERY > 0 && n % VIEWS_EVERY === 0 && n < RUNS) await viewRound();
    if (n === FIRST) {
      paceFlows(n);
      await flowsReach(flowTarget);
      baseline = await settledSample();
      log(`after ${n} runs and ${baseline.flows} flows: web ${baseline.web.pss.toFixed(0)} MiB, ui ${baseline.ui.pss.toFixed(0)} MiB PSS; load ${load()}`);
    } else if (n === MIDDLE && MIDDLE > FIRST) {
      paceFlows(n);
      await flowsReach(flowTarget);
      middle = await settledSample();
      log(`after ${n} runs and ${middle.flows} flows: web ${middle.web.pss.toFixed(0)} MiB, ui ${middle.ui.pss.toFixed(0)} MiB PSS; load ${load()}`);
    } else if (n % 250 === 0) {
      const now = { web: memoryOf(webPid), ui: memoryOf(uiPid) };
      trail.push(`${n}: web ${now.web.pss.toFixed(0)}/${now.web.uss.toFixed(0)}/${now.web.rss.toFixed(0)}, ui ${now.ui.pss.toFixed(0)}/${now.ui.uss.toFixed(0)}/${now.ui.rss.toFixed(0)}`);
      log(`${n} runs, ${flowsDone} flows, ${((Date.now() - started) / 1000).toFixed(0)} s: web ${now.web.pss.toFixed(0)} MiB, ui ${now.ui.pss.toFixed(0)} MiB PSS; load ${load()}`);
    }
  }
  paceFlows(RUNS);
  await flowsReach(FLOWS);
  await flowLoop;
  const busySeconds = (Date.now() - started) / 1000;
  const end = await settledSample();

  const errors = (fs.existsSync(driverLog) ? fs.readFileSync(driverLog, 'utf8') : '').split('\n').filter((l) => /^CONSOLE (?:\S+ )?ERROR\b/.test(l));
  const scaled = RUNS !== 2000 || FLOWS !== 5000 ? ' (scaled down from 2000 runs and 5000 flows)' : '';
  console.log(`long_use: ${RUNS} runs of 100 KB JSON answers with the run button and ${FLOWS} flows of ${FLOW_BYTES} B through /mcp${scaled}, ` +
    `the proxy view and a flow's detail opened every ${VIEWS_EVERY} runs, in ${busySeconds.toFixed(0)} s; ` +
    `samples after ${FIRST} runs and at the end, each after ${IDLE_MS / 1000} s idle, garbage collection ${gcForced ? 'forced ($vm.gc)' : 'not forced (no $vm in this WebKit)'}` +
    `${extra.MALLOC_MMAP_THRESHOLD_ ? `, MALLOC_MMAP_THRESHOLD_=${extra.MALLOC_MMAP_THRESHOLD_}` : ''}; load ${load()}`);
  const signed = (x) => `${x >= 0 ? '+' : ''}${x.toFixed(1)}`;
  const line = (name, a, b, goal) => {
    const pss = b.pss - a.pss;
    const uss = b.uss - a.uss;
    const rss = b.rss - a.rss;
    const met = (x) => (x <= goal ? 'met' : 'MISSED');
    const verdict = goal ? `  goal <= +${goal} MiB: RSS ${met(rss)} (PSS ${met(pss)}, private ${met(uss)})` : '';
    console.log(`${name.padEnd(22)} PSS ${a.pss.toFixed(1)} -> ${b.pss.toFixed(1)} MiB, growth ${signed(pss)} MiB` +
      `  (private ${a.uss.toFixed(1)} -> ${b.uss.toFixed(1)}, ${signed(uss)}; RSS ${a.rss.toFixed(1)} -> ${b.rss.toFixed(1)}, ${signed(rss)})${verdict}`);
  };
  line('long_use_web_process', baseline.web, end.web, 100);
  line('long_use_ui_process', baseline.ui, end.ui, 0);
  // What the second half adds tells a level reached early from a steady climb.
  if (middle) {
    line(`  second half, web`, middle.web, end.web, 0);
    line(`  second half, ui`, middle.ui, end.ui, 0);
  }
  console.log(`  PSS/private/RSS in MiB at runs ${trail.join('; ')}`);
  if (errors.length > 0) console.log(`  ${errors.length} console errors, the first: ${errors[0].slice(0, 200)}`);
} finally {
  await client?.close().catch(() => {});
  await session?.delete();
  await driver?.stop();
  await h.stopAll();
  if (opts.keep) log(`kept ${home.home}`);
  else home.remove();
}
