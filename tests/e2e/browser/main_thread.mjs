// How long the page's main thread stays away while a test does something: a heartbeat every
// 16 ms records the largest gap between two beats (a frozen thread shows as one long gap, even
// when no task is reported), and a long-task observer keeps the tasks of 50 ms or more.
//
//   const meter = await startMainThreadMeter(page);
//   ... click, type, wait for what the view shows ...
//   const { maxGapMs, longestTaskMs, longTasks } = await meter.read();
//
// read() runs in the page, so it returns only once the thread is free again; it also stops
// the meter. A bound asserted on maxGapMs is the point of a fix (seconds against a few
// hundred milliseconds), never a speed figure.

import assert from 'node:assert/strict';

function inPageStart() {
  const meter = { lastBeat: performance.now(), maxGapMs: 0, tasks: [] };
  meter.timer = setInterval(() => {
    const now = performance.now();
    meter.maxGapMs = Math.max(meter.maxGapMs, now - meter.lastBeat);
    meter.lastBeat = now;
  }, 16);
  try {
    meter.observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) meter.tasks.push(entry.duration);
    });
    meter.observer.observe({ type: 'longtask' });
  } catch {
    // Engines without long-task entries still have the heartbeat.
  }
  window.__zarvoMainThreadMeter = meter;
}

function inPageRead() {
  const meter = window.__zarvoMainThreadMeter;
  if (!meter) throw new Error('main-thread meter not started');
  const now = performance.now();
  meter.maxGapMs = Math.max(meter.maxGapMs, now - meter.lastBeat);
  clearInterval(meter.timer);
  meter.observer?.disconnect();
  delete window.__zarvoMainThreadMeter;
  return {
    maxGapMs: Math.round(meter.maxGapMs),
    longestTaskMs: Math.round(Math.max(0, ...meter.tasks)),
    longTasks: meter.tasks.length,
  };
}

// `page` is a playwright Page: the `page` field of what openPage returns.
export async function startMainThreadMeter(page) {
  await page.evaluate(inPageStart);
  return { read: () => page.evaluate(inPageRead) };
}

// The bounds of the freeze tests, wide for a loaded machine: the point is seconds against a
// few hundred milliseconds.
export const KEYSTROKE_MS = 500;
export const VIEW_MS = 2000;

// Runs `action` under the meter and logs how long the main thread stayed away.
export async function metered(page, what, action) {
  const meter = await startMainThreadMeter(page);
  await action();
  const m = await meter.read();
  console.log(`${what}: the main thread stayed away ${m.maxGapMs} ms (longest task ${m.longestTaskMs} ms)`);
  return m;
}

// Runs `action` under the meter and fails when the main thread stayed away past `bound`.
export async function bounded(page, what, bound, action) {
  const m = await metered(page, what, action);
  assert.ok(m.maxGapMs < bound, `${what}: the main thread stayed away ${m.maxGapMs} ms (longest task ${m.longestTaskMs} ms), bound ${bound} ms`);
  return m;
}
