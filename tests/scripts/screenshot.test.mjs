// scripts/screenshot against a stand-in window: a Tk window that stays one colour and
// draws a bar some time after it is mapped, as a web view paints its page some time after
// its window appears. Tk draws the bar the moment its timer fires, whatever the load.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

const SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../scripts/screenshot');

let work;
before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-screenshot-'));
});
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A program whose window "MCP Zarvo" is white and draws a blue bar after `paintAfter`
// seconds (never when null).
function standIn(name, paintAfter) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  const paint = paintAfter === null ? '' : `after ${paintAfter * 1000} { .c create rectangle 0 0 64 800 -fill "#2f5bd3" -width 0 }\n`;
  const tcl = path.join(dir, 'window.tcl');
  fs.writeFileSync(
    tcl,
    'wm title . "MCP Zarvo"\n' +
      'canvas .c -width 1280 -height 800 -background white -highlightthickness 0 -borderwidth 0\n' +
      'pack .c\n' +
      paint,
  );
  const program = path.join(dir, 'program');
  fs.writeFileSync(program, `#!/bin/sh\nexec wish '${tcl}'\n`, { mode: 0o755 });
  return { program, out: path.join(dir, 'shot.png') };
}

function screenshot(program, out, env = {}) {
  return new Promise((resolve) => {
    execFile(SCRIPT, [program, out], { env: { ...process.env, ...env }, timeout: 120000 }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr }),
    );
  });
}

const colours = (png) => Number(execFileSync('identify', ['-format', '%k', png], { encoding: 'utf8' }));

test('a page that paints seconds after its window appears is waited for', async () => {
  const { program, out } = standIn('late', 6);
  const r = await screenshot(program, out);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `screenshot: wrote ${out}\n`);
  assert.equal(colours(out), 2, 'the capture is the blank window');
});

test('a page that never paints fails with a message and writes nothing', async () => {
  const { program, out } = standIn('never', null);
  const r = await screenshot(program, out, { SCREENSHOT_PAINT_SECONDS: '5' });
  assert.equal(r.status, 1);
  assert.match(r.stderr, /^screenshot: the page did not paint within 5 s/m);
  assert.equal(fs.existsSync(out), false);
});
