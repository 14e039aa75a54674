// The window benchmarks: the program's window against a bare WebKitGTK window
// (reference_window), both started by WebKitWebDriver under one Xvfb, each start in a
// fresh HOME.
//
//   window_first_answer  median time from the new-session request (which starts the
//                        process) to the first answered page message
//   window_first_paint   median time from the same request to the first frame on the screen
//                        in which the page has drawn content (screen_watch.mjs reads Xvfb's
//                        framebuffer); the time the window first appeared is printed beside it
//   window_idle_pss      PSS of the UI process and its WebKit web and network processes,
//                        10 s after the page has answered
//
// node bench/window/window_bench.mjs --reference <exe> [--program <exe>] [--runs 15]
//   [--pss-runs 3] [--idle-seconds 10] [--keep-frames <dir>]
// --keep-frames saves each start's first frame with content there (PPM), to look at.
// Without --program (or when it does not exist) only the reference is measured.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import * as h from '../../tests/e2e/window/harness.mjs';
import { ScreenWatch } from './screen_watch.mjs';

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    reference: { type: 'string' },
    runs: { type: 'string', default: '15' },
    'pss-runs': { type: 'string', default: '3' },
    'idle-seconds': { type: 'string', default: '10' },
    'keep-frames': { type: 'string' },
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

// One start: fresh HOME and driver, session, first answer and first painted frame (with
// `watch`); `hold` runs while it is up.
async function oneStart(display, win, { watch, keep, hold } = {}) {
  const home = h.makeHome('zarvo-bench-');
  const driver = await h.startDriver({ env: h.windowEnv({ display, homeEnv: home.env }) });
  try {
    const painted = watch ? (await watch.arm({ keep })).done : undefined;
    const startedNs = process.hrtime.bigint();
    const session = await driver.newSession(win.binary);
    const answer = await session.executeAsync(FIRST_ANSWER[win.name]);
    const elapsed = Number(process.hrtime.bigint() - startedNs) / 1e6;
    if (!answer || answer.error !== undefined) throw new Error(`${win.name}: first message failed: ${answer?.error}`);
    let paint;
    if (painted) {
      const seen = await painted;
      if (seen.timedOut) throw new Error(`${win.name}: no frame with content within the limit (${JSON.stringify(seen)})`);
      paint = { elapsed: Number(seen.atNs - startedNs) / 1e6, mapped: Number(seen.mappedNs - startedNs) / 1e6, scanMs: seen.scanMs };
    }
    const held = hold ? await hold(driver, win) : undefined;
    await session.delete();
    return { elapsed, paint, held };
  } finally {
    await driver.stop();
    home.remove();
  }
}

// The framebuffer in memory (tmpfs) when there is one; a black root, so the empty screen
// is one colour.
const fbdir = fs.mkdtempSync(path.join(fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir(), 'zarvo-bench-fb-'));
const xvfb = await h.startXvfb({ args: ['-fbdir', fbdir, '-br'] });
const watch = new ScreenWatch(path.join(fbdir, 'Xvfb_screen0'));
try {
  const runs = Number(opts.runs);
  const times = Object.fromEntries(windows.map((w) => [w.name, []]));
  const paints = Object.fromEntries(windows.map((w) => [w.name, []]));
  if (opts['keep-frames']) fs.mkdirSync(opts['keep-frames'], { recursive: true });
  // Interleaved, so a slow phase of the machine falls on both alike.
  for (let i = 0; i < runs; ++i) {
    for (const win of windows) {
      const keep = opts['keep-frames'] ? path.join(opts['keep-frames'], `${win.name}-${i}.ppm`) : undefined;
      const { elapsed, paint } = await oneStart(xvfb.display, win, { watch, keep });
      times[win.name].push(elapsed);
      paints[win.name].push(paint);
    }
  }
  // The spread says how far a busy machine moved the median.
  const sorted = (t) => [...t].sort((a, b) => a - b).map((x) => x.toFixed(0)).join(' ');
  for (const win of windows) {
    const t = times[win.name];
    console.log(`window_first_answer/${win.name.padEnd(9)} median ${median(t).toFixed(1)} ms  (min ${Math.min(...t).toFixed(1)}, max ${Math.max(...t).toFixed(1)}, ${t.length} runs)`);
    console.log(`  sorted ms: ${sorted(t)}`);
  }
  for (const win of windows) {
    const t = paints[win.name].map((p) => p.elapsed);
    const mapped = median(paints[win.name].map((p) => p.mapped));
    const scan = median(paints[win.name].map((p) => p.scanMs));
    console.log(`window_first_paint/${win.name.padEnd(9)}  median ${median(t).toFixed(1)} ms  (min ${Math.min(...t).toFixed(1)}, max ${Math.max(...t).toFixed(1)}; window shown at ${mapped.toFixed(0)} ms; ${scan.toFixed(1)} ms a frame read)`);
    console.log(`  sorted ms: ${sorted(t)}`);
  }

  const idleMs = Number(opts['idle-seconds']) * 1000;
  const pss = Object.fromEntries(windows.map((w) => [w.name, []]));
  for (let i = 0; i < Number(opts['pss-runs']); ++i) {
    for (const win of windows) {
      const { held } = await oneStart(xvfb.display, win, {
        hold: async (driver) => {
          await new Promise((resolve) => setTimeout(resolve, idleMs)); // the idle time measured
          const pid = h.windowPid(driver, win.binary);
          if (!pid) throw new Error(`${win.name}: window process not found`);
          return h.windowPss(pid);
        },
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
    const fp = median(paints.ours.map((p) => p.elapsed)) / median(paints.reference.map((p) => p.elapsed));
    console.log(`ratio ${'window_first_answer'.padEnd(28)} ours/reference = ${ft.toFixed(2)}  (goal <= 1.25)`);
    console.log(`ratio ${'window_first_paint'.padEnd(28)} ours/reference = ${fp.toFixed(2)}  (goal <= 1.25)`);
    console.log(`ratio ${'window_idle_pss'.padEnd(28)} ours/reference = ${mp.toFixed(2)}  (goal <= 1.30)`);
  }
} finally {
  await watch.stop();
  await h.stopAll();
  fs.rmSync(fbdir, { recursive: true, force: true });
}
