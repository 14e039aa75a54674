// The proxy view's endless animations (the topology's travelling dots, the flow list's
// "live" pulse) in the shipped bundle: they run as drawn while the page has the focus,
// stand still while another window is in front, and are off under the desktop's
// reduced-motion setting. The focus is taken for real: with Chromium's focus emulation off,
// a second page brought to the front takes it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, stopAll } from './driver.mjs';
import { startProxyHost } from './proxy_host.mjs';

let host;
let page;
let p;
let other;

before(async () => {
  ({ host } = await startProxyHost());
  page = await openPage(host, { width: 1440, height: 900 });
  p = page.page;
  const cdp = await page.context.newCDPSession(p);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  await p.getByTestId('proxy-rail-button').click();
  await p.getByTestId('proxy-toggle').click();
  await p.locator('[data-testid="proxy-toggle"][aria-checked="true"]').waitFor();
  await p.locator('[data-testid="topology"][data-running="true"] .topo-dot').first().waitFor();
  await p.locator('.live-pulse').waitFor();
});

after(async () => {
  await other?.close().catch(() => {});
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

// Each animated element's animation as computed, once `want` holds for all of them (a
// bounded wait: the page reacts to focus and media changes on its own time).
async function motion(want) {
  const read = () =>
    p.evaluate(() =>
      [...document.querySelectorAll('.topo-dot, .live-pulse')].map((el) => {
        const s = getComputedStyle(el);
        return { el: el.className, name: s.animationName, duration: s.animationDuration, iterations: s.animationIterationCount, state: s.animationPlayState };
      }),
    );
  const until = Date.now() + 20000;
  let seen = await read();
  for (let i = 0; i < 1000 && !(seen.length === 4 && seen.every(want)); ++i) {
    if (Date.now() > until) break;
    await new Promise((resolve) => setTimeout(resolve, 25));
    seen = await read();
  }
  return seen;
}

// How each element moves while it runs, as the stylesheet draws it.
const DRAWN = {
  'topo-dot accent first': ['topo-travel', '1.7s'],
  'topo-dot accent second': ['topo-travel', '1.7s'],
  'topo-dot ok routed': ['topo-travel', '1.7s'],
  'dot tone-bg-ok live-pulse': ['live-pulse', '1.4s'],
};
const asDrawn = (s) => DRAWN[s.el]?.[0] === s.name && DRAWN[s.el]?.[1] === s.duration && s.iterations === 'infinite';

const steps = [
  ['the page has the focus: they run as drawn', async () => {}, (s) => asDrawn(s) && s.state === 'running'],
  [
    'another window in front: they stand still where they are',
    async () => {
      other = await page.context.newPage();
      await other.bringToFront();
    },
    (s) => asDrawn(s) && s.state === 'paused',
  ],
  ['the page in front again: they run', () => p.bringToFront(), (s) => asDrawn(s) && s.state === 'running'],
  ['reduced motion asked for: no animation', () => p.emulateMedia({ reducedMotion: 'reduce' }), (s) => s.name === 'none'],
  ['reduced motion and another window in front: still none', () => other.bringToFront(), (s) => s.name === 'none'],
  [
    'no preference, the page in front: they run as drawn again',
    async () => {
      await p.emulateMedia({ reducedMotion: 'no-preference' });
      await p.bringToFront();
    },
    (s) => asDrawn(s) && s.state === 'running',
  ],
];

test('the endless animations follow the focus and the reduced-motion setting', async () => {
  for (const [name, step, want] of steps) {
    await step();
    const seen = await motion(want);
    assert.ok(seen.length === 4 && seen.every(want), `${name}: ${JSON.stringify(seen)}`);
  }
  await page.screenshot('running');
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
});
