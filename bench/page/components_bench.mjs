// The view benchmarks: the shipped result card, schema form, live flow list and flow detail,
// each drawn alone from the front end's sources (bench/page/components, built by the
// benchmark build), against a plain page doing the same job, in one headless Chromium, round
// by round in turn.
//
//   page_card_<kind>        a 5 MB tools/call answer of one text block (kind: json, text,
//                           csv): from handing the page the answer's text to the end of the
//                           first frame that shows its first line. The reference parses the
//                           answer and puts the block's text in a plain <pre>.
//   page_card_find_<kind>   with "needle" in the find field, the keystroke making it
//                           "needles": from the keydown's time stamp to the end of the first
//                           frame showing the new count and a highlight. The reference marks
//                           the matches by one split of its text with a capturing pattern.
//   page_form_render        a schema of 1,000 string and number properties: from handing the
//                           page the schema (ours compiles it, as the tool view does) to the
//                           end of the first frame with all 1,000 inputs. The reference is
//                           1,000 controlled <input>s over one state object in plain React.
//   page_form_keystroke     a keystroke in the 502nd input, from its keydown to the end of
//                           the first frame showing the new value.
//   page_flow_append        the live flow list over a store of 500 flows, all kept by the
//                           filter "alpha" typed into it: one new flow through the store's
//                           appendFlow, called at the start of a frame, to the end of the first
//                           frame showing its row. The reference is a plain React list of 500
//                           memoised rows keyed by id, taking the row into its state.
//   page_flow_detail_open   a flow whose request and response are about 64 KB of JSON each,
//                           with JSON held in strings: from asking the flow detail for the flow
//                           (which loads it through the api and a scripted stand-in for the
//                           shell) to the end of the first frame showing both bodies, pretty,
//                           opened and coloured. The reference puts the same two texts, made
//                           beforehand, in two plain <pre>s.
//
// Each figure is the median; "longest" is the longest main-thread task (the Long Tasks
// API, which reports tasks of 50 ms and more; 0 means none) within any measured span.
//
// node bench/page/components_bench.mjs --pages <built components dir> [--rounds 5]
//   [--keys 3] [--appends 20] [--only card,form,flow,detail] [--kind json|text|csv] [--verbose]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FIXTURES = path.resolve(HERE, '../../tests/fixtures');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const STEP_MS = 120000;

const { values: opts } = parseArgs({
  options: {
    pages: { type: 'string' },
    rounds: { type: 'string', default: '5' },
    keys: { type: 'string', default: '3' },
    appends: { type: 'string', default: '20' },
    only: { type: 'string' },
    verbose: { type: 'boolean', default: false },
    kind: { type: 'string' },
  },
});
if (!opts.pages || !fs.existsSync(path.join(opts.pages, 'result.html'))) {
  console.error('usage: components_bench.mjs --pages <built components dir> [--rounds N] [--keys N] [--appends N] [--only card,form,flow,detail]');
  process.exit(2);
}
const ROUNDS = Number(opts.rounds);
const KEYS = Number(opts.keys);
const APPENDS = Number(opts.appends);
const ONLY = opts.only ? new Set(opts.only.split(',')) : null;
const wanted = (group) => ONLY === null || ONLY.has(group);
const { chromium } = createRequire(path.join(FIXTURES, 'package.json'))('playwright-core');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fixed = (x) => x.toFixed(1);
// With --verbose, each sample on standard error as it is taken.
const progress = (line) => opts.verbose && console.error(line);

// --- the answers: deterministic, about 5 MB each, with "needle" in one record of 40 and
// "needles" in one of 200, so both searches find a few thousand matches.

const TARGET = 5 * 1024 * 1024;
const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima'];
function sentence(i) {
  const w = (k) => WORDS[(i * 7 + k * 13) % WORDS.length];
  const mark = i % 200 === 0 ? 'needles' : i % 40 === 0 ? 'needle' : w(9);
  return `${w(1)} ${w(2)} ${mark} ${w(3)} ${w(4)} ${w(5)} report ${i}`;
}
// The first record's name, which the first line of every view shows.
const PROBE = 'rec-first-000000';
const recName = (i) => (i === 0 ? PROBE : `rec-${String(i).padStart(6, '0')}`);

// Each round's answer ends differently (`round`), so that no work kept from an earlier
// answer's text is reused: a new answer is a new text.
function jsonBlock(round) {
  const parts = [JSON.stringify({ id: -1, name: `round-${round}` })];
  let size = 2;
  for (let i = 0; size < TARGET; ++i) {
    const rec = JSON.stringify({ id: i, name: recName(i), status: WORDS[i % WORDS.length], score: (i * 37) % 1000, note: sentence(i) });
    parts.splice(parts.length - 1, 0, rec);
    size += rec.length + 1;
  }
  return `[${parts.join(',')}]`;
}
function textBlock(round) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < TARGET; ++i) {
    const line = `${recName(i)} ${sentence(i)}`;
    lines.push(line);
    size += line.length + 1;
  }
  lines.push(`round-${round}`);
  return lines.join('\n');
}
function csvBlock(round) {
  const lines = ['id,name,status,score,note'];
  let size = lines[0].length;
  for (let i = 0; size < TARGET; ++i) {
    const line = `${i},${recName(i)},${WORDS[i % WORDS.length]},${(i * 37) % 1000},${sentence(i)}`;
    lines.push(line);
    size += line.length + 1;
  }
  lines.push(`-1,round-${round},${WORDS[0]},0,end`);
  return lines.join('\n');
}
const ALL_KINDS = { json: jsonBlock, text: textBlock, csv: csvBlock };
const KINDS = opts.kind ? { [opts.kind]: ALL_KINDS[opts.kind] } : ALL_KINDS;

// Non-overlapping, case-insensitive occurrences: the count both pages must show.
function occurrences(text, query) {
  const hay = text.toLowerCase();
  let n = 0;
  for (let at = hay.indexOf(query); at >= 0; at = hay.indexOf(query, at + query.length)) ++n;
  return n;
}

// --- the form: 1,000 properties, strings at odd places and numbers at even ones, one in
// ten required.
const FIELDS = 1000;
const KEY_INPUT = 501;
function formSchema() {
  const properties = {};
  const required = [];
  for (let i = 0; i < FIELDS; ++i) {
    const name = `field_${String(i).padStart(4, '0')}`;
    properties[name] =
      i % 2 ? { type: 'string', description: `Text ${i}`, maxLength: 200 } : { type: 'number', description: `Amount ${i}`, minimum: 0 };
    if (i % 10 === 0) required.push(name);
  }
  return { type: 'object', properties, required };
}

// --- the flows: 500 held, all of them on servers "Alpha" and "Alpha 2", so the filter
// "alpha" keeps every one, and the new ones after them.
const FLOW_ROWS = 500;
const FLOW_FILTER = 'alpha';
const FLOW_METHODS = ['tools/call', 'prompts/get', 'resources/read', 'tools/list'];
function flowSummary(id) {
  const second = id % 3 === 0;
  const ms = (id * 13) % 400;
  return {
    id,
    tsMs: 1_800_000_000_000 + id * 250,
    serverId: second ? 'srv-alpha-2' : 'srv-alpha',
    serverName: second ? 'Alpha 2' : 'Alpha',
    slug: second ? 'alpha-2' : 'alpha',
    client: 'sdk-client',
    method: FLOW_METHODS[id % FLOW_METHODS.length],
    status: id % 17 === 0 ? 500 : 200,
    ms,
    timing: [1, ms, 1],
    tokens: (id * 97) % 5000,
    direction: 'in',
  };
}

// --- the flow detail: a tools/call request and its answer of about 64 KB each (below the
// log's cut at 65,536), as the proxy passes them, compact. Each request's documents hold
// their source as a JSON text; the answer's one text block is JSON whose records hold JSON
// texts again, so the nested view opens two levels.
const BODY_BYTES = 64000;
// The longest list of `make(i)` whose `wrap` stays within BODY_BYTES.
function sized(wrap, make) {
  const items = [];
  for (let i = 0; ; ++i) {
    items.push(make(i));
    if (wrap(items).length > BODY_BYTES) {
      items.pop();
      return wrap(items);
    }
  }
}
function requestBody(round) {
  const wrap = (documents) =>
    JSON.stringify({
      jsonrpc: '2.0',
      id: round * 10 + 1,
      method: 'tools/call',
      params: {
        name: 'index_documents',
        arguments: { collection: `round-${round}`, options: { upsert: true, batch: { size: 50, retries: 3 } }, documents },
        _meta: { progressToken: `progress-${round}` },
      },
    });
  return sized(wrap, (i) => ({
    id: `doc-${round}-${i}`,
    title: sentence(i),
    tags: [WORDS[i % WORDS.length], WORDS[(i + 5) % WORDS.length]],
    meta: { author: { name: WORDS[(i * 7) % WORDS.length], org: 'field-ops' }, created: `2026-03-${String(1 + (i % 28)).padStart(2, '0')}T10:00:00Z`, score: ((i * 37) % 1000) / 10, draft: i % 5 === 0 },
    source: JSON.stringify({
      kind: 'crawl',
      url: `https://docs.example.com/${WORDS[i % WORDS.length]}/${i}`,
      headers: { 'content-type': 'application/json', etag: `"${(i * 7919) % 100000}"` },
      extract: { lang: 'en', words: (i * 53) % 900, sections: [WORDS[(i + 1) % WORDS.length], WORDS[(i + 2) % WORDS.length]] },
    }),
  }));
}
function responseBody(round) {
  const wrap = (results) =>
    JSON.stringify({
      jsonrpc: '2.0',
      id: round * 10 + 1,
      result: {
        content: [{ type: 'text', text: JSON.stringify({ query: `round ${round}`, total: results.length, results }) }],
        structuredContent: { total: results.length, tookMs: 42 },
        isError: false,
      },
    });
  return sized(wrap, (i) => ({
    id: `hit-${round}-${i}`,
    rank: i + 1,
    title: sentence(i + 1),
    snippet: sentence(i + 2),
    score: ((i * 41) % 1000) / 1000,
    raw: JSON.stringify({ shard: i % 8, vector: [(i % 10) / 10, ((i * 3) % 10) / 10, ((i * 7) % 10) / 10], fields: { lang: 'en', updated: 1_800_000_000 + i } }),
  }));
}
function detailReply(id, round) {
  return JSON.stringify({ ...flowSummary(id), method: 'tools/call', status: 200, reqJson: requestBody(round), resJson: responseBody(round) });
}

// --- run in every page before its scripts: frame timing and the long-task record.

function installTiming() {
  const tasks = [];
  new PerformanceObserver((list) => tasks.push(...list.getEntries())).observe({ type: 'longtask', buffered: true });
  // Resolves with the time at the end of the first frame at whose start `ready()` holds:
  // a task posted from that frame's requestAnimationFrame runs once its style, layout and
  // paint are done.
  const untilPainted = (ready) =>
    new Promise((resolve, reject) => {
      const started = performance.now();
      const frame = () => {
        let ok;
        try {
          ok = ready();
        } catch (e) {
          reject(e);
          return;
        }
        if (!ok) {
          if (performance.now() - started > 110000) reject(new Error('the page never showed it'));
          else requestAnimationFrame(frame);
          return;
        }
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve(performance.now());
        channel.port2.postMessage(0);
      };
      requestAnimationFrame(frame);
    });
  const longest = (from, to) =>
    tasks.filter((t) => t.startTime + t.duration >= from && t.startTime <= to).reduce((m, t) => Math.max(m, t.duration), 0);
  let armed = null;
  document.addEventListener(
    'keydown',
    (e) => {
      if (armed === null) return;
      const { ready, done } = armed;
      armed = null;
      const start = e.timeStamp;
      untilPainted(ready).then(
        (end) => done({ ms: end - start, longest: longest(start, end) }),
        (err) => done({ error: String(err) }),
      );
    },
    true,
  );
  window.__timing = {
    untilPainted,
    longest,
    // The next keydown is timed to the first frame where `ready()` holds.
    arm(ready) {
      return new Promise((done) => {
        armed = { ready, done };
      });
    },
    settle: () => untilPainted(() => true).then(() => untilPainted(() => true)),
  };
}

function inPageKeep([name, text]) {
  window.__answers ??= {};
  window.__answers[name] = text;
}

async function inPageShowCard([kind, probe]) {
  await window.__timing.settle();
  const start = performance.now();
  window.__bench.show(window.__answers[kind]);
  const end = await window.__timing.untilPainted(() => window.__bench.shown(probe));
  return { ms: end - start, longest: window.__timing.longest(start, end) };
}

function inPageArmCount(n) {
  window.__keyDone = window.__timing.arm(() => window.__bench.counted(n));
}

function inPageWaitCount(n) {
  return window.__timing.untilPainted(() => window.__bench.counted(n)).then(() => true);
}

async function inPageShowForm([schema, fields]) {
  await window.__timing.settle();
  const start = performance.now();
  window.__benchForm.show(schema);
  const end = await window.__timing.untilPainted(() => window.__benchForm.shown(fields));
  return { ms: end - start, longest: window.__timing.longest(start, end) };
}

function inPageArmValue(value) {
  window.__keyDone = window.__timing.arm(() => window.__benchForm.focusedValue() === value);
}

// Hands the list a new flow at the start of a frame, so that the span is the main thread's
// work for it (store, render, style, layout, paint) and not a wait for the next frame; a
// row drawn only in a later frame counts the frames it waited.
async function inPageAppend(flow) {
  await window.__timing.settle();
  const t = window.__timing;
  return new Promise((resolve, reject) => {
    requestAnimationFrame(() => {
      const start = performance.now();
      window.__benchFlows.append(flow);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const end = performance.now();
        if (window.__benchFlows.has(flow.id)) resolve({ ms: end - start, longest: t.longest(start, end) });
        else t.untilPainted(() => window.__benchFlows.has(flow.id)).then((e) => resolve({ ms: e - start, longest: t.longest(start, e) }), reject);
      };
      channel.port2.postMessage(0);
    });
  });
}

async function inPageOpenDetail(id) {
  await window.__timing.settle();
  const start = performance.now();
  window.__benchDetail.open(id);
  const end = await window.__timing.untilPainted(() => window.__benchDetail.shown());
  return { ms: end - start, longest: window.__timing.longest(start, end) };
}

// --- the pages

function serve(dir) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    // The browser asks for an icon on its own; the pages have none.
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const file = path.join(dir, path.normalize(url.pathname));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openSide(browser, base, name, file) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, serviceWorkers: 'block' });
  await context.addInitScript(installTiming);
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.goto(`${base}/${file}`, { waitUntil: 'load' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  return { name, page, context, cdp, errors };
}

// Main-thread CPU figures in milliseconds from CDP's Performance domain, counted in the
// thread's own time, so that where a span went (script, layout, style) can be told.
async function metricsOf(side) {
  const { metrics } = await side.cdp.send('Performance.getMetrics');
  const by = Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  return { task: by.TaskDuration * 1000, script: by.ScriptDuration * 1000, layout: by.LayoutDuration * 1000, style: by.RecalcStyleDuration * 1000 };
}
async function measured(side, run) {
  const before = await metricsOf(side);
  const r = await run();
  const after = await metricsOf(side);
  return { ...r, cpu: Object.fromEntries(Object.keys(after).map((k) => [k, after[k] - before[k]])) };
}

const gc = (side) => side.cdp.send('HeapProfiler.collectGarbage');
const check = (side) => {
  if (side.errors.length) throw new Error(`the ${side.name} page failed: ${side.errors.join('; ')}`);
};

async function timeKey(side, arm, armArg, key) {
  await side.page.evaluate(arm, armArg);
  return measured(side, async () => {
    await side.page.keyboard.press(key);
    const r = await side.page.evaluate(() => window.__keyDone);
    if (r.error) throw new Error(`${side.name}: ${r.error}`);
    return r;
  });
}

function report(metric, results, unit, goal) {
  for (const name of ['ours', 'reference']) {
    const ms = results[name].map((r) => r.ms);
    const longest = Math.max(...results[name].map((r) => r.longest));
    const cpu = (k) => fixed(median(results[name].map((r) => r.cpu[k])));
    console.log(`${`${metric}/${name}`.padEnd(32)} median ${fixed(median(ms))} ms ${unit}  (min ${fixed(Math.min(...ms))}, max ${fixed(Math.max(...ms))}, longest task ${fixed(longest)} ms, ${ms.length} samples)`);
    console.log(`  main thread: ${cpu('task')} ms (script ${cpu('script')}, layout ${cpu('layout')}, style ${cpu('style')})`);
  }
  const ratio = median(results.ours.map((r) => r.ms)) / median(results.reference.map((r) => r.ms));
  return `ratio ${metric.padEnd(28)} ours/reference = ${ratio.toFixed(2)}  (goal <= ${goal.toFixed(2)})`;
}

async function benchCards(browser, base) {
  const sides = [await openSide(browser, base, 'ours', 'result.html'), await openSide(browser, base, 'reference', 'result_reference.html')];
  const ratios = [];
  try {
    for (const [kind, make] of Object.entries(KINDS)) {
      const shows = { ours: [], reference: [] };
      const finds = { ours: [], reference: [] };
      let before;
      let after;
      let mb;
      // The first round warms both pages up and is not counted.
      for (let r = 0; r <= ROUNDS; ++r) {
        const text = make(r);
        const answer = JSON.stringify({ content: [{ type: 'text', text }] });
        before = occurrences(text, 'needle');
        after = occurrences(text, 'needles');
        mb = (answer.length / 1048576).toFixed(1);
        for (const side of sides) await side.page.evaluate(inPageKeep, [kind, answer]);
        for (const side of sides) {
          await gc(side);
          const shown = await measured(side, () => side.page.evaluate(inPageShowCard, [kind, PROBE]));
          progress(`${kind} ${side.name} round ${r}: card ${fixed(shown.ms)} ms, cpu ${JSON.stringify(shown.cpu)}`);
          if (r > 0) shows[side.name].push(shown);
          const field = await side.page.evaluate(() => window.__bench.findField);
          for (let k = 0; k < KEYS; ++k) {
            await side.page.fill(field, 'needle');
            const counted = side.page.evaluate(inPageWaitCount, before);
            await counted.catch(async (e) => {
              throw new Error(`${side.name} ${kind}: no "${before} matches" for "needle" (shows ${await side.page.evaluate(() => window.__bench.countShown())}): ${e.message}`);
            });
            await gc(side);
            await side.page.focus(field);
            await side.page.keyboard.press('End');
            const found = await timeKey(side, inPageArmCount, after, 's');
            if (r > 0) finds[side.name].push(found);
            progress(`${kind} ${side.name} round ${r}: find ${fixed(found.ms)} ms, cpu ${JSON.stringify(found.cpu)}`);
            await side.page.fill(field, '');
          }
          await side.page.evaluate(() => window.__bench.clear());
          check(side);
        }
      }
      ratios.push(report(`page_card_${kind}`, shows, `to a painted card (${mb} MB answer)`, 3));
      ratios.push(report(`page_card_find_${kind}`, finds, `keystroke to count and highlights (${before} → ${after} matches)`, 2));
      for (const side of sides) await side.page.evaluate((k) => delete window.__answers[k], kind);
    }
  } finally {
    for (const side of sides) await side.context.close();
  }
  return ratios;
}

async function benchForms(browser, base) {
  const sides = [await openSide(browser, base, 'ours', 'form.html'), await openSide(browser, base, 'reference', 'form_reference.html')];
  const ratios = [];
  const schema = formSchema();
  const KEYS_TYPED = ['a', 'b', 'c', 'Backspace', 'Backspace', 'Backspace'];
  const VALUES = ['a', 'ab', 'abc', 'ab', 'a', ''];
  try {
    const shows = { ours: [], reference: [] };
    const keys = { ours: [], reference: [] };
    for (let r = 0; r <= ROUNDS; ++r) {
      for (const side of sides) {
        await gc(side);
        const shown = await measured(side, () => side.page.evaluate(inPageShowForm, [schema, FIELDS]));
        if (r > 0) shows[side.name].push(shown);
        const inputs = await side.page.evaluate((i) => window.__benchForm.focusInput(i), KEY_INPUT);
        if (inputs !== FIELDS) throw new Error(`the ${side.name} form has ${inputs} inputs, not ${FIELDS}`);
        await gc(side);
        for (let k = 0; k < KEYS_TYPED.length; ++k) {
          const typed = await timeKey(side, inPageArmValue, VALUES[k], KEYS_TYPED[k]);
          if (r > 0) keys[side.name].push(typed);
        }
        await side.page.evaluate(() => window.__benchForm.clear());
        check(side);
      }
    }
    ratios.push(report('page_form_render', shows, `to ${FIELDS} painted fields`, 3));
    ratios.push(report('page_form_keystroke', keys, 'keystroke to paint', 2));
  } finally {
    for (const side of sides) await side.context.close();
  }
  return ratios;
}

async function benchFlows(browser, base) {
  const sides = [await openSide(browser, base, 'ours', 'flows.html'), await openSide(browser, base, 'reference', 'flows_reference.html')];
  const appends = { ours: [], reference: [] };
  const held = Array.from({ length: FLOW_ROWS }, (_, i) => flowSummary(i + 1));
  try {
    for (let r = 0; r <= ROUNDS; ++r) {
      for (const side of sides) {
        await side.page.evaluate((flows) => window.__benchFlows.show(flows), held);
        // Only the shipped list has a filter; it keeps every row.
        if (side.name === 'ours') await side.page.fill('[data-testid="flow-filter"]', FLOW_FILTER);
        await side.page.waitForFunction((n) => window.__benchFlows.rows() === n, FLOW_ROWS);
        await gc(side);
        for (let k = 0; k < APPENDS; ++k) {
          const flow = flowSummary(FLOW_ROWS + 1 + k);
          const added = await measured(side, () => side.page.evaluate(inPageAppend, flow));
          progress(`flow ${side.name} round ${r}: append ${fixed(added.ms)} ms, cpu ${JSON.stringify(added.cpu)}`);
          if (r > 0) appends[side.name].push(added);
        }
        const rows = await side.page.evaluate(() => window.__benchFlows.rows());
        if (rows !== FLOW_ROWS) throw new Error(`the ${side.name} list shows ${rows} rows, not ${FLOW_ROWS}`);
        if (side.name === 'ours') {
          const count = await side.page.textContent('[data-testid="flow-count"]');
          if (count !== `${FLOW_ROWS}/${FLOW_ROWS}`) throw new Error(`the filter shows "${count}", not ${FLOW_ROWS}/${FLOW_ROWS}`);
        }
        await side.page.evaluate(() => window.__benchFlows.clear());
        check(side);
      }
    }
    return [report('page_flow_append', appends, `append to a painted row (${FLOW_ROWS} rows, filter "${FLOW_FILTER}")`, 2)];
  } finally {
    for (const side of sides) await side.context.close();
  }
}

async function benchDetail(browser, base) {
  const sides = [await openSide(browser, base, 'ours', 'detail.html'), await openSide(browser, base, 'reference', 'detail_reference.html')];
  const opens = { ours: [], reference: [] };
  let sizes = '';
  let shownSizes = '';
  try {
    for (let r = 0; r <= ROUNDS; ++r) {
      // A new flow with new texts each round, so that nothing drawn before is reused.
      const id = 9000 + r;
      const reply = detailReply(id, r);
      const { reqJson, resJson } = JSON.parse(reply);
      sizes = `${(reqJson.length / 1024).toFixed(1)} + ${(resJson.length / 1024).toFixed(1)} KB bodies`;
      const lengths = {};
      for (const side of sides) {
        await side.page.evaluate(([i, text]) => window.__benchDetail.keep(i, text), [id, reply]);
        await gc(side);
        const opened = await measured(side, () => side.page.evaluate(inPageOpenDetail, id));
        progress(`detail ${side.name} round ${r}: open ${fixed(opened.ms)} ms, cpu ${JSON.stringify(opened.cpu)}`);
        if (r > 0) opens[side.name].push(opened);
        lengths[side.name] = await side.page.evaluate(() => window.__benchDetail.lengths());
        await side.page.evaluate(() => window.__benchDetail.clear());
        check(side);
      }
      if (lengths.ours.join() !== lengths.reference.join())
        throw new Error(`the pages show different texts: ${lengths.ours} against ${lengths.reference} characters`);
      shownSizes = ` shown as ${(lengths.ours[0] / 1024).toFixed(0)} + ${(lengths.ours[1] / 1024).toFixed(0)} KB`;
    }
    return [report('page_flow_detail_open', opens, `to a painted detail (${sizes}${shownSizes})`, 3)];
  } finally {
    for (const side of sides) await side.context.close();
  }
}

const server = await serve(path.resolve(opts.pages));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions'],
});
try {
  const ratios = [];
  if (wanted('card')) ratios.push(...(await benchCards(browser, base)));
  if (wanted('form')) ratios.push(...(await benchForms(browser, base)));
  if (wanted('flow')) ratios.push(...(await benchFlows(browser, base)));
  if (wanted('detail')) ratios.push(...(await benchDetail(browser, base)));
  for (const line of ratios) console.log(line);
} finally {
  await browser.close();
  server.close();
}
