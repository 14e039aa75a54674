// Idle CPU of the window: the program with its proxy running and the proxy view open (the
// topology's travelling dots and the flow list's "live" pulse on screen) against the bare
// WebKitGTK window (reference_window), each with the keyboard focus and without it (the
// focus given to no window at all, as when another application's window is in front).
// Both are started by WebKitWebDriver under one Xvfb, each start in a fresh HOME; nothing
// talks to a window while it is measured.
//
//   window_idle_cpu  CPU seconds a minute (utime + stime from /proc/<pid>/stat) of the UI
//                    process and of its WebKit web processes, over --seconds of idling
//                    after --settle-seconds, median of --rounds starts (interleaved, so a
//                    slow phase of the machine falls on both alike)
//
// node bench/window/idle_cpu_bench.mjs --reference <exe> [--program <exe>] [--rounds 3]
//   [--seconds 30] [--settle-seconds 3] [--other-view]
// Without --program (or when it does not exist) only the reference is measured. With
// --other-view the program is measured a second time ("ours-other"), its proxy running but
// the view it opens on left as it is: what the program costs idle without the proxy view. On a
// machine without a GPU render node the reference draws without hardware acceleration, as
// the program does there. A measurement, not a test.
import fs from 'node:fs';
import os from 'node:os';
import { parseArgs } from 'node:util';
import * as h from '../../tests/e2e/window/harness.mjs';
import { focusNone, focusWindowOf } from '../../tests/e2e/window/x11.mjs';

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    reference: { type: 'string' },
    rounds: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '30' },
    'settle-seconds': { type: 'string', default: '3' },
    'other-view': { type: 'boolean', default: false },
  },
});
if (!opts.reference) {
  console.error('usage: idle_cpu_bench.mjs --reference <exe> [--program <exe>] [--rounds N] [--seconds S] [--settle-seconds S]');
  process.exit(2);
}

const CLOCK_TICK_S = 0.01; // USER_HZ, the unit of utime and stime on Linux
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
// The whole run is bounded: a window that never gets ready ends it instead of holding the machine.
const RUN_LIMIT_MS = 30 * 60 * 1000;
const limit = setTimeout(() => {
  console.error(`idle_cpu: not done within ${RUN_LIMIT_MS / 60000} minutes; giving up`);
  process.exit(1);
}, RUN_LIMIT_MS);
limit.unref();

function hasRenderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
}

// utime + stime of one process in clock ticks; 0 once it has gone.
function cpuTicks(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The window's UI process and its WebKit web processes (the sandbox's bwrap wrappers among
// its descendants are skipped).
function processesOf(uiPid) {
  const web = h.descendantsOf(uiPid).filter((pid) => h.processName(pid).startsWith('WebKitWebProces'));
  return { ui: [uiPid], web };
}

const sum = (pids) => pids.reduce((n, pid) => n + cpuTicks(pid), 0);

// Waits in the page until its focus is as asked; bounded by the script timeout.
async function pageFocus(session, focused) {
  const script = `const [want, done] = arguments;
    const ready = () => document.hasFocus() === want;
    if (ready()) { done(true); return; }
    const poll = setInterval(() => { if (ready()) { clearInterval(poll); done(true); } }, 50);`;
  const ok = await session.executeAsync(script, [focused], 20000);
  if (ok !== true) throw new Error(`the page did not get to focus=${focused}`);
}

async function waitShown(session, css) {
  const script = `const [css, done] = arguments;
    if (document.querySelector(css)) { done(true); return; }
    const watch = new MutationObserver(() => { if (document.querySelector(css)) { watch.disconnect(); done(true); } });
    watch.observe(document, { subtree: true, childList: true, attributes: true });`;
  await session.executeAsync(script, [css], 60000);
}

// The program with the proxy started on launch and its view opened from the rail.
async function prepareProgram(home) {
  const port = await h.freePort();
  h.seedAppState(home, {
    proxy: { hostMode: 'loopback', customHost: '', port, auth: 'bearer' },
    auto_restore: { autoConnectServers: [], autoStartProxy: true },
  });
}
async function openProxyView(session) {
  await waitShown(session, '[data-testid="proxy-rail-button"]');
  const button = Object.values(await session.request('POST', '/element', { using: 'css selector', value: '[data-testid="proxy-rail-button"]' }))[0];
  await session.click(button);
  await waitShown(session, '[data-testid="topology"][data-running="true"] .topo-dot');
  await waitShown(session, '.live-pulse');
}

// One start: CPU a minute of the UI and web processes, focused and then unfocused.
async function oneStart(display, win) {
  const home = h.makeHome('zarvo-bench-idle-');
  const driver = await h.startDriver({ env: h.windowEnv({ display, homeEnv: home.env }) });
  try {
    if (win.name !== 'reference') await prepareProgram(home);
    const session = await driver.newSession(win.binary, win.args, 120000);
    try {
      await session.setScriptTimeout(60000);
      if (win.name === 'ours') await openProxyView(session);
      else if (win.name === 'ours-other') await waitShown(session, '[data-testid="proxy-rail-button"]');
      const pid = h.windowPid(driver, win.binary);
      if (!pid) throw new Error(`${win.name}: window process not found`);
      const out = {};
      for (const state of ['focused', 'unfocused']) {
        if (state === 'focused') await focusWindowOf(display, pid);
        else await focusNone(display);
        await pageFocus(session, state === 'focused');
        await sleep(Number(opts['settle-seconds']) * 1000); // what the change itself costs settles
        const procs = processesOf(pid);
        const start = { ui: sum(procs.ui), web: sum(procs.web), at: process.hrtime.bigint() };
        await sleep(Number(opts.seconds) * 1000); // the idle time measured
        const end = { ui: sum(procs.ui), web: sum(procs.web), at: process.hrtime.bigint() };
        const minutes = Number(end.at - start.at) / 60e9;
        out[state] = {
          ui: ((end.ui - start.ui) * CLOCK_TICK_S) / minutes,
          web: ((end.web - start.web) * CLOCK_TICK_S) / minutes,
          minutes,
          webProcesses: procs.web.length,
        };
      }
      return out;
    } finally {
      await session.delete();
    }
  } finally {
    await driver.stop();
    home.remove();
  }
}

const software = !hasRenderNode();
const windows = [{ name: 'reference', binary: opts.reference, args: ['--automation', ...(software ? ['--no-acceleration'] : [])] }];
if (opts.program && fs.existsSync(opts.program)) {
  windows.push({ name: 'ours', binary: opts.program, args: ['--automation'] });
  if (opts['other-view']) windows.push({ name: 'ours-other', binary: opts.program, args: ['--automation'] });
} else console.log(`window idle CPU: no program at ${opts.program ?? '(not given)'}; measuring the reference alone`);

const xvfb = await h.startXvfb();
try {
  const results = Object.fromEntries(windows.map((w) => [w.name, []]));
  for (let i = 0; i < Number(opts.rounds); ++i) for (const win of windows) results[win.name].push(await oneStart(xvfb.display, win));

  console.log(
    `window_idle_cpu: ${opts.rounds} starts each, ${opts.seconds} s idle per state; ${software ? 'no GPU render node: both draw without hardware acceleration' : 'GPU render node present'}; load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`,
  );
  const figure = (name, state) => {
    const runs = results[name].map((r) => r[state]);
    const ui = median(runs.map((r) => r.ui));
    const web = median(runs.map((r) => r.web));
    const total = median(runs.map((r) => r.ui + r.web));
    return { ui, web, total };
  };
  for (const state of ['focused', 'unfocused']) {
    for (const win of windows) {
      const f = figure(win.name, state);
      console.log(
        `window_idle_cpu/${state.padEnd(9)}/${win.name.padEnd(10)} median ${f.total.toFixed(2)} s a minute  (ui ${f.ui.toFixed(2)}, web ${f.web.toFixed(2)}; runs ${results[win.name].map((r) => (r[state].ui + r[state].web).toFixed(2)).join(' ')})`,
      );
    }
  }
  if (results.ours) {
    // One clock tick a measured span is the least a figure can tell apart from nothing; a
    // reference below it is compared as that much.
    const floor = (CLOCK_TICK_S / Number(opts.seconds)) * 60;
    for (const state of ['focused', 'unfocused']) {
      const ours = figure('ours', state).total;
      const ref = figure('reference', state).total;
      const note = ref < floor ? `  (reference below one clock tick; compared as ${floor.toFixed(2)} s)` : '';
      const goal = state === 'unfocused' ? '  (goal <= 1.20)' : '';
      console.log(`ratio ${`window_idle_cpu_${state}`.padEnd(28)} ours/reference = ${(ours / Math.max(ref, floor)).toFixed(2)}${goal}${note}`);
    }
  }
} finally {
  await h.stopAll();
}
