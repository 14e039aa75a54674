// The view benchmarks: the shipped result card and schema form, each drawn alone from the
// front end's sources (bench/page/components, built by the benchmark build), against a
// plain page doing the same job, in one headless Chromium, round by round in turn.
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
//
// Each figure is the median; "longest" is the longest main-thread task (the Long Tasks
// API, which reports tasks of 50 ms and more; 0 means none) within any measured span.
//
// node bench/page/components_bench.mjs --pages <built components dir> [--rounds 5]
//   [--keys 3] [--only card|form] [--kind json|text|csv] [--verbose]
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
    only: { type: 'string' },
    verbose: { type: 'boolean', default: false },
    kind: { type: 'string' },
  },
});
if (!opts.pages || !fs.existsSync(path.join(opts.pages, 'result.html'))) {
  console.error('usage: components_bench.mjs --pages <built components dir> [--rounds N] [--keys N] [--only card|form]');
  process.exit(2);
}
const ROUNDS = Number(opts.rounds);
const KEYS = Number(opts.keys);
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
        let ok = false;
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
  if (opts.only !== 'form') ratios.push(...(await benchCards(browser, base)));
  if (opts.only !== 'card') ratios.push(...(await benchForms(browser, base)));
  for (const line of ratios) console.log(line);
} finally {
  await browser.close();
  server.close();
}
