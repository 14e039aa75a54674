// The window benchmarks: the program's window against a bare WebKitGTK window
// (reference_window), both started by WebKitWebDriver under one Xvfb, each start in a
// fresh HOME.
//
//   window_first_answer  median time from the new-session request (which starts the
//                        process) to the first answered page message
//   window_idle_pss      PSS of the UI process and its WebKit web and network processes,
//                        10 s after the page has answered
//
// node bench/window/window_bench.mjs --reference <exe> [--program <exe>] [--runs 15]
//   [--pss-runs 3] [--idle-seconds 10]
// Without --program (or when it does not exist) only the reference is measured.
import fs from 'node:fs';
import { parseArgs } from 'node:util';
import * as h from '../../tests/e2e/window/harness.mjs';

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    reference: { type: 'string' },
    runs: { type: 'string', default: '15' },
    'pss-runs': { type: 'string', default: '3' },
    'idle-seconds': { type: 'string', default: '10' },
  },
});
if (!opts.reference) {
  console.error('usage: window_bench.mjs --reference <exe> [--program <exe>] [--runs N] [--pss-runs N] [--idle-seconds S]');
  process.exit(2);
}

// How each window answers its first message, as an async WebDriver script.
const FIRST_ANSWER = {
  reference: `const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.ref.postMessage('first').then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
  ours: `const done = arguments[arguments.length - 1];
    import(document.querySelector('script[type=module]').src)
      .then((m) => m.invoke('app_info'))
      .then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
};

const windows = [{ name: 'reference', binary: opts.reference }];
if (opts.program && fs.existsSync(opts.program)) windows.push({ name: 'ours', binary: opts.program });
else console.log(`window benchmarks: no program at ${opts.program ?? '(not given)'}; measuring the reference alone`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// One start: fresh HOME and driver, session, first answer; `hold` runs while it is up.
async function oneStart(display, win, hold) {
  const home = h.makeHome('zarvo-bench-');
  const driver = await h.startDriver({ env: h.windowEnv({ display, homeEnv: home.env }) });
  try {
    const started = performance.now();
    const session = await driver.newSession(win.binary);
    const answer = await session.executeAsync(FIRST_ANSWER[win.name]);
    const elapsed = performance.now() - started;
    if (!answer || answer.error !== undefined) throw new Error(`${win.name}: first message failed: ${answer?.error}`);
    const held = hold ? await hold(driver, win) : undefined;
    await session.delete();
    return { elapsed, held };
  } finally {
    await driver.stop();
    home.remove();
  }
}

const xvfb = await h.startXvfb();
try {
  const runs = Number(opts.runs);
  const times = Object.fromEntries(windows.map((w) => [w.name, []]));
  // Interleaved, so a slow phase of the machine falls on both alike.
  for (let i = 0; i < runs; ++i) {
    for (const win of windows) times[win.name].push((await oneStart(xvfb.display, win)).elapsed);
  }
  for (const win of windows) {
    const t = times[win.name];
    console.log(`window_first_answer/${win.name.padEnd(9)} median ${median(t).toFixed(1)} ms  (min ${Math.min(...t).toFixed(1)}, max ${Math.max(...t).toFixed(1)}, ${t.length} runs)`);
    // The spread says how far a busy machine moved the median.
    console.log(`  sorted ms: ${[...t].sort((a, b) => a - b).map((x) => x.toFixed(0)).join(' ')}`);
  }

  const idleMs = Number(opts['idle-seconds']) * 1000;
  const pss = Object.fromEntries(windows.map((w) => [w.name, []]));
  for (let i = 0; i < Number(opts['pss-runs']); ++i) {
    for (const win of windows) {
      const { held } = await oneStart(xvfb.display, win, async (driver) => {
        await new Promise((resolve) => setTimeout(resolve, idleMs)); // the idle time measured
        const pid = h.windowPid(driver, win.binary);
        if (!pid) throw new Error(`${win.name}: window process not found`);
        return h.windowPss(pid);
      });
      pss[win.name].push(held);
    }
  }
  for (const win of windows) {
    const m = median(pss[win.name].map((p) => p.total));
    const at = pss[win.name].find((p) => p.total === m) ?? pss[win.name][0];
    console.log(`window_idle_pss/${win.name.padEnd(9)}     median ${(m / 1024).toFixed(1)} MiB  (ui ${(at.ui / 1024).toFixed(1)}, web ${(at.web / 1024).toFixed(1)}, network ${(at.network / 1024).toFixed(1)})`);
  }

  if (times.ours) {
    const ft = median(times.ours) / median(times.reference);
    const mp = median(pss.ours.map((p) => p.total)) / median(pss.reference.map((p) => p.total));
    console.log(`ratio ${'window_first_answer'.padEnd(28)} ours/reference = ${ft.toFixed(2)}  (goal <= 1.25)`);
    console.log(`ratio ${'window_idle_pss'.padEnd(28)} ours/reference = ${mp.toFixed(2)}  (goal <= 1.30)`);
  }
} finally {
  await h.stopAll();
}
