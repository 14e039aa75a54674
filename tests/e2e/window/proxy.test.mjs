// The proxy in the real window, used as a person would: started from the page, an SDK
// client's call shows up live in the flow list, "Open in inspector →" shows the item with its
// form filled and nothing sent to the server, and a flag's brief reaches the X clipboard.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, OUT_DIR, PAGE_URL, SEARCH_CATALOG, invoke, startWithProxyPort, stopApp } from './app.mjs';

const require = createRequire(path.join(FIXTURES, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const SHOTS = path.join(OUT_DIR, 'proxy');
const NOTE = 'Say which index was searched.';
const catalog = SEARCH_CATALOG;

let xvfb;
let home;
let app;
let consoleLog;
let requestLog;
let port;
let serverId;
let client;

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  xvfb = await h.startXvfb();
  home = h.makeHome('zarvo-proxy-');
  consoleLog = path.join(home.home, 'window-output.log');
  requestLog = path.join(home.home, 'alpha-requests.jsonl');
  port = await h.freePort();
  app = await startWithProxyPort({ display: xvfb.display, home, log: consoleLog, port });
});
after(async () => {
  await client?.close().catch(() => {});
  await stopApp(app).catch(() => {});
  await h.stopAll();
  home?.remove();
});

async function waitFor(css, text = null) {
  const found = await app.session
    .executeAsync(
      `const [css, text, done] = arguments;
       const find = () => [...document.querySelectorAll(css)].some((el) => text === null || el.textContent.trim() === text);
       if (find()) { done(true); return; }
       const watch = new MutationObserver(() => {
         if (!find()) return;
         watch.disconnect();
         done(true);
       });
       watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`,
      [css, text],
    )
    .catch((error) => {
      throw new Error(`${css}${text === null ? '' : ` "${text}"`} did not appear: ${error.message}`);
    });
  assert.equal(found, true);
}

const elementIn = (value) => Object.values(value)[0];
const findXPath = async (xpath) => elementIn(await app.session.request('POST', '/element', { using: 'xpath', value: xpath }));
const button = (name) => findXPath(`//button[normalize-space(.)='${name}' or @aria-label='${name}']`);
const click = async (css) => app.session.click(await app.session.findCss(css));
const type = async (css, text) => app.session.request('POST', `/element/${await app.session.findCss(css)}/value`, { text });

async function shot(name) {
  await app.session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(2)));`);
  const png = await app.session.screenshot();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), png);
}

const consoleErrors = () =>
  (fs.existsSync(consoleLog) ? fs.readFileSync(consoleLog, 'utf8') : '').split('\n').filter((line) => /^CONSOLE (?:\S+ )?ERROR\b/.test(line));

function readClipboard() {
  return new Promise((resolve, reject) => {
    execFile('xclip', ['-selection', 'clipboard', '-out', '-target', 'UTF8_STRING'], { env: { ...process.env, DISPLAY: xvfb.display }, timeout: 20000 }, (error, stdout, stderr) =>
      error ? reject(new Error(`xclip: ${error.message} ${stderr}`)) : resolve(stdout),
    );
  });
}

const toolCalls = () =>
  (fs.existsSync(requestLog) ? fs.readFileSync(requestLog, 'utf8') : '')
    .split('\n')
    .filter(Boolean)
    .filter((line) => JSON.parse(line).method === 'tools/call').length;

async function ok(cmd, args = {}) {
  const r = await invoke(app.session, cmd, args);
  assert.ok('ok' in r, `${cmd}: ${JSON.stringify(r)}`);
  return r.ok;
}

// Bounded polling of a command's answer; no fixed sleep.
async function until(cmd, accept) {
  const end = Date.now() + 60000;
  for (;;) {
    const value = await ok(cmd);
    if (accept(value)) return value;
    if (Date.now() > end) throw new Error(`${cmd} never got there: ${JSON.stringify(value)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the proxy started from the page: an SDK call appears live', async () => {
  await waitFor('[data-testid="server-rail"]');
  const added = await ok('server_add', {
    name: 'Alpha',
    transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, 'catalog.mjs')], envKeys: ['FIXTURE_CATALOG', 'FIXTURE_REQUEST_LOG'] },
    secrets: { bearerToken: null, headers: {}, env: { FIXTURE_CATALOG: JSON.stringify(catalog), FIXTURE_REQUEST_LOG: requestLog }, oauthFlowId: null },
  });
  serverId = added?.id ?? (await ok('servers_list'))[0].id;
  // Loaded again to list the server; the navigation returns once the new page has loaded,
  // so no wait below runs in the page being left.
  await app.session.request('POST', '/url', { url: PAGE_URL }, 60000);
  await waitFor(`[data-testid="rail-server-${serverId}"]`);
  await click(`[data-testid="rail-server-${serverId}"]`);
  await waitFor(`[data-testid="rail-server-${serverId}"][data-status="connected"]`);

  await click('[data-testid="proxy-rail-button"]');
  await waitFor('[data-testid="proxy-toggle"]');
  await click('[data-testid="proxy-toggle"]');
  await waitFor('[data-testid="proxy-toggle"][aria-checked="true"]');
  await waitFor('[data-testid="scope-url"]', `http://127.0.0.1:${port}/mcp/`);
  const token = await ok('proxy_token_reveal');

  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp/`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  client = new Client({ name: 'window-client', version: '1.0.0' });
  await client.connect(transport);
  const answer = await client.callTool({ name: 'alpha__search', arguments: { q: 'from the window' } });
  assert.match(answer.content[0].text, /from the window/);
  await waitFor('[data-testid="flow-rows"] .flow-method', 'tools/call alpha__search');
  await shot('1-flow-live');
});

test('"Open in inspector →" shows the filled form and sends nothing', async () => {
  const calls = toolCalls();
  assert.equal(calls, 1);
  await app.session.click(await findXPath(`//button[contains(@class,'flow-row')][.//span[normalize-space(.)='tools/call alpha__search']]`));
  await waitFor('[data-testid="open-in-inspector"]');
  await shot('2-flow-detail');
  await click('[data-testid="open-in-inspector"]');
  await waitFor('[data-testid="tool-view"]');
  await waitFor('[data-testid="item-header"] .item-header-name', 'search');
  const value = await app.session.executeAsync(
    `const done = arguments[0];
     const read = () => document.querySelector('[data-testid="schema-form"] [aria-label="q"]')?.value;
     const check = () => { if (read() === 'from the window') { done(read()); return true; } return false; };
     if (!check()) { const w = new MutationObserver(() => { if (check()) w.disconnect(); }); w.observe(document, { subtree: true, childList: true, attributes: true }); }`,
  );
  assert.equal(value, 'from the window');
  assert.equal(toolCalls(), calls);
  await shot('3-opened-in-inspector');
});

test('flagged with a note, the brief reaches the X clipboard whole', async () => {
  await waitFor('[data-testid="item-header"] .flag-toggle', 'Flag');
  await click('[data-testid="item-header"] .flag-toggle');
  await waitFor('[data-testid="item-header"] .flag-toggle', 'Flagged');
  await waitFor('[data-testid="flag-note"] textarea');
  await type('[data-testid="flag-note"] textarea', NOTE);
  await until('flags_list', (flags) => flags.length === 1 && flags[0].note === NOTE);
  // Its text carries the flag count as well; the title is the name alone.
  await app.session.click(await findXPath("//button[@title='Export brief']"));
  await waitFor('[data-testid="brief-markdown"]');
  await app.session.click(await button('Copy markdown'));
  await waitFor('[data-testid="review-brief"] button', 'Copied ✓');
  const want = [
    '# MCP Review Brief',
    '1 item flagged · generated by MCP Zarvo',
    '',
    '## mcp server: `Alpha` (STDIO)',
    '',
    '### Tool: `search`',
    '**Change requested:**',
    NOTE,
    '',
  ].join('\n');
  assert.equal(await readClipboard(), want);
  await shot('4-brief-copied');
  assert.deepEqual(consoleErrors(), []);
});
