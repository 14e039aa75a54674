// The proxy view in the real window, where layout, the top layer and the window's focus are
// the real ones: "Save to inputs ▾" on a flow's detail opens whole inside the window, beside
// a button that keeps its place through a save; the view's endless animations run while
// the window has the keyboard focus and stand still once another window has it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, OUT_DIR, PAGE_URL, SEARCH_CATALOG, invoke, startWithProxyPort, stopApp } from './app.mjs';
import { focusNone, focusWindowOf } from './x11.mjs';

const require = createRequire(path.join(FIXTURES, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const SHOTS = path.join(OUT_DIR, 'proxy_view');
const catalog = SEARCH_CATALOG;

let xvfb;
let home;
let app;
let consoleLog;
let port;
let serverId;
let client;

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  xvfb = await h.startXvfb();
  home = h.makeHome('zarvo-proxy-view-');
  consoleLog = path.join(home.home, 'window-output.log');
  port = await h.freePort();
  app = await startWithProxyPort({ display: xvfb.display, home, log: consoleLog, port });
});
after(async () => {
  await client?.close().catch(() => {});
  await stopApp(app).catch(() => {});
  await h.stopAll();
  home?.remove();
});

// Resolves once `check` (the body of a function of `args` returning a value or undefined)
// returns a value, looked at again on every change of the page; bounded by the script
// timeout. The page's policy allows no string evaluation, so checks are named here.
const CHECKS = {
  shown: `const [css, text] = args;
    return [...document.querySelectorAll(css)].some((el) => text === null || el.textContent.trim() === text) || undefined;`,
  motion: `const [want] = args;
    const unwatched = document.documentElement.classList.contains('unwatched');
    if (unwatched !== (want === 'paused') || document.hasFocus() === unwatched) return undefined;
    return [...document.querySelectorAll('.topo-dot, .live-pulse')].map((el) => {
      const style = getComputedStyle(el);
      return { cls: el.className, name: style.animationName, state: style.animationPlayState };
    });`,
  saved: `return window.__savedButtonRect;`,
};
async function waitIn(name, args = []) {
  const value = await app.session
    .executeAsync(
      `const [name, args, done] = arguments;
       const checks = { shown: (args) => { ${CHECKS.shown} }, motion: (args) => { ${CHECKS.motion} }, saved: () => { ${CHECKS.saved} } };
       const check = () => checks[name](args);
       const first = check();
       if (first !== undefined) { done(first); return; }
       const watch = new MutationObserver(() => {
         const value = check();
         if (value === undefined) return;
         watch.disconnect();
         clearInterval(poll);
         done(value);
       });
       watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
       // Focus comes and goes without a change in the document until the page marks it.
       const poll = setInterval(() => {
         const value = check();
         if (value === undefined) return;
         watch.disconnect();
         clearInterval(poll);
         done(value);
       }, 50);`,
      [name, args],
    )
    .catch((error) => {
      throw new Error(`${name} ${JSON.stringify(args)} never held: ${error.message}`);
    });
  return value;
}
const waitFor = (css, text = null) => waitIn('shown', [css, text]);

const elementIn = (value) => Object.values(value)[0];
const findXPath = async (xpath) => elementIn(await app.session.request('POST', '/element', { using: 'xpath', value: xpath }));
const click = async (css) => app.session.click(await app.session.findCss(css));

async function shot(name) {
  await app.session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(2)));`);
  const png = await app.session.screenshot();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), png);
}

const consoleErrors = () =>
  (fs.existsSync(consoleLog) ? fs.readFileSync(consoleLog, 'utf8') : '').split('\n').filter((line) => /^CONSOLE (?:\S+ )?ERROR\b/.test(line));

async function ok(cmd, args = {}) {
  const r = await invoke(app.session, cmd, args);
  assert.ok('ok' in r, `${cmd}: ${JSON.stringify(r)}`);
  return r.ok;
}

const rectOf = (css) =>
  app.session.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height };`,
    [css],
  );

test('the proxy runs with a flow on its view', async () => {
  await waitFor('[data-testid="server-rail"]');
  const added = await ok('server_add', {
    name: 'Alpha',
    transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, 'catalog.mjs')], envKeys: ['FIXTURE_CATALOG'] },
    secrets: { bearerToken: null, headers: {}, env: { FIXTURE_CATALOG: JSON.stringify(catalog) }, oauthFlowId: null },
  });
  serverId = added?.id ?? (await ok('servers_list'))[0].id;
  await app.session.request('POST', '/url', { url: PAGE_URL }, 60000);
  await waitFor(`[data-testid="rail-server-${serverId}"]`);
  await click(`[data-testid="rail-server-${serverId}"]`);
  await waitFor(`[data-testid="rail-server-${serverId}"][data-status="connected"]`);
  await click('[data-testid="proxy-rail-button"]');
  await waitFor('[data-testid="proxy-toggle"]');
  await click('[data-testid="proxy-toggle"]');
  await waitFor('[data-testid="proxy-toggle"][aria-checked="true"]');
  const token = await ok('proxy_token_reveal');
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp/`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  client = new Client({ name: 'window-client', version: '1.0.0' });
  await client.connect(transport);
  await client.callTool({ name: 'alpha__search', arguments: { q: 'saved from the window' } });
  await waitFor('[data-testid="flow-rows"] .flow-method', 'tools/call alpha__search');
  await app.session.click(await findXPath(`//button[contains(@class,'flow-row')][.//span[normalize-space(.)='tools/call alpha__search']]`));
  await waitFor('[data-testid="save-to-inputs"]');
  // A window narrow enough that the flow column beside the endpoints column is not much
  // wider than the popover.
  await app.session.setWindowRect({ width: 800, height: 760 });
  await waitIn('shown', ['[data-testid="proxy-content"]', null]);
});

test('"Save to inputs ▾" opens whole inside the window, and its button keeps its place through a save', async () => {
  const before = await rectOf('[data-testid="save-to-inputs"]');
  const column = await rectOf('[data-testid="proxy-content"]');
  // The hard case: hung from the button's right edge, a box as wide as the popover would
  // reach past the left edge of the flow column.
  const popoverWidth = 300;
  assert.ok(before.left + before.width - popoverWidth < column.left, `the button is not near the column's left edge: ${JSON.stringify({ before, column })}`);

  await click('[data-testid="save-to-inputs"]');
  await waitFor('[data-testid="save-popover"] .save-popover-list');
  await waitFor('[data-testid="save-popover"] .hint', 'No saved inputs yet for this tool.');
  const seen = await app.session.execute(`
    const pop = document.querySelector('[data-testid="save-popover"]');
    const r = pop.getBoundingClientRect();
    const view = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    // Points just inside each corner, and the middle: the topmost thing there must be the
    // popover, or it is clipped by a scrolling column or covered by something drawn later.
    const inset = 3;
    const points = [
      [r.left + inset, r.top + inset], [r.right - inset, r.top + inset],
      [r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset],
      [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
    ];
    const hits = points.map(([x, y]) => {
      const el = document.elementFromPoint(x, y);
      return el !== null && pop.contains(el) ? 'popover' : (el?.className || el?.tagName || 'nothing');
    });
    return { rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, view, hits };`);
  assert.ok(seen.rect.left >= 0 && seen.rect.top >= 0 && seen.rect.right <= seen.view.width && seen.rect.bottom <= seen.view.height, `outside the window: ${JSON.stringify(seen)}`);
  assert.deepEqual(seen.hits, ['popover', 'popover', 'popover', 'popover', 'popover'], JSON.stringify(seen));
  await shot('1-save-popover-open');
  assert.deepEqual(await rectOf('[data-testid="save-to-inputs"]'), before);

  // The rect is taken the moment the label turns to "Saved ✓" (it shows for a moment only).
  await app.session.execute(`
    const button = document.querySelector('[data-testid="save-to-inputs"]');
    delete window.__savedButtonRect;
    const watch = new MutationObserver(() => {
      if (button.textContent !== 'Saved ✓') return;
      watch.disconnect();
      const r = button.getBoundingClientRect();
      window.__savedButtonRect = { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    watch.observe(button, { subtree: true, childList: true, characterData: true });`);
  await app.session.click(await findXPath(`//div[@data-testid='save-popover']//button[normalize-space(.)='Save']`));
  const saved = await waitIn('saved');
  assert.deepEqual(saved, before);
  await waitFor('[data-testid="save-popover"] .save-popover-row');
  await shot('2-saved');
  const inputs = await ok('inputs_list', { serverId, kind: 'tools', item: 'search' });
  assert.deepEqual(
    inputs.map((i) => JSON.parse(i.argsJson)),
    [{ q: 'saved from the window' }],
  );
  await app.session.request('POST', `/element/${await app.session.findCss('[data-testid="save-popover"] input')}/value`, { text: '\uE00C' });
  await waitIn('shown', ['[data-testid="save-to-inputs"][aria-expanded="false"]', null]);
});

test('the endless animations run while the window has the focus, and stand still without it', async () => {
  const running = (styles) => styles.length === 4 && styles.every((s) => s.name !== 'none' && s.state === 'running');
  const paused = (styles) => styles.length === 4 && styles.every((s) => s.name !== 'none' && s.state === 'paused');
  await focusWindowOf(xvfb.display, app.pid);
  const focused = await waitIn('motion', ['running']);
  assert.ok(running(focused), JSON.stringify(focused));
  await focusNone(xvfb.display);
  const away = await waitIn('motion', ['paused']);
  assert.ok(paused(away), JSON.stringify(away));
  await focusWindowOf(xvfb.display, app.pid);
  const back = await waitIn('motion', ['running']);
  assert.ok(running(back), JSON.stringify(back));
  assert.deepEqual(consoleErrors(), []);
});
