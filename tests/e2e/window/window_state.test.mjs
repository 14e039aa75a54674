// The window itself: size and place on first start, the minimum size, and the size and
// place kept across a close and a new start on the same HOME. One screenshot is kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { OUT_DIR, startApp, stopApp, waitGone } from './app.mjs';
import { closeWindowOf } from './x11.mjs';

const SCREEN = { width: 1920, height: 1080 };
let xvfb;
let home;

before(async () => {
  xvfb = await h.startXvfb(SCREEN);
  home = h.makeHome();
});
after(async () => {
  await h.stopAll();
  home?.remove();
});

test('first start centred at 1280x800, not smaller than 980x640, kept across close and start', async () => {
  // A sanitizer build reports at exit what the program leaked, beyond the window libraries'
  // own caches (the suppressions CTest passes on).
  const leaks = fs.mkdtempSync(path.join(OUT_DIR, 'leaks-'));
  const lsan = `${process.env.LSAN_OPTIONS ?? ''}:log_path=${path.join(leaks, 'report')}`;
  const first = await startApp({ display: xvfb.display, home, extra: { LSAN_OPTIONS: lsan } });
  let second;
  try {
    const rect = await first.session.windowRect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 800);
    assert.ok(Math.abs(rect.x - (SCREEN.width - rect.width) / 2) <= 1, `not centred: ${JSON.stringify(rect)}`);
    assert.ok(Math.abs(rect.y - (SCREEN.height - rect.height) / 2) <= 1, `not centred: ${JSON.stringify(rect)}`);

    const png = await first.session.screenshot();
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    fs.writeFileSync(path.join(OUT_DIR, 'window.png'), png);

    await first.session.setWindowRect({ width: 500, height: 300 });
    const small = await first.session.windowRect();
    assert.ok(small.width >= 980 && small.height >= 640, `shrunk below the minimum: ${JSON.stringify(small)}`);

    const moved = { x: 100, y: 60, width: 1100, height: 700 };
    await first.session.setWindowRect(moved);
    assert.deepEqual(await first.session.windowRect(), moved);

    // Closing the window (as a window manager's close button does) ends the process; the
    // window state is saved on the way out.
    await closeWindowOf(xvfb.display, first.pid);
    await waitGone(first.pid);
    await stopApp(first);
    for (const name of fs.readdirSync(leaks)) {
      const report = fs.readFileSync(path.join(leaks, name), 'utf8');
      assert.ok(!report.includes('ERROR: LeakSanitizer'), report.slice(0, 4000));
    }

    second = await startApp({ display: xvfb.display, home });
    assert.notEqual(second.pid, first.pid);
    assert.deepEqual(await second.session.windowRect(), moved);
  } finally {
    await stopApp(first).catch(() => {});
    await stopApp(second).catch(() => {});
  }
});
