// The proxy view against the real proxy: upstreams connected from the page (server-everything
// over stdio, two catalog servers "Alpha" and "Alpha 2"), SDK clients over Streamable HTTP with
// the page's bearer token on the aggregate and per-server endpoints. The live list, scopes,
// filter, clearing, the flow detail with its ways into the inspector, the port field, the copy
// menu and the token, read back from the clipboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { callLog, installCallLog, sent } from './call_log.mjs';
import { FIXTURES, openPage, stopAll, within } from './driver.mjs';
import { freePort, startProxyHost } from './proxy_host.mjs';

const require = createRequire(path.join(FIXTURES, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const EVERYTHING = path.join(FIXTURES, 'node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const BIG = '9007199254740993';
const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-proxy-view-'));
const requestLog = (slug) => path.join(logDir, `${slug}.jsonl`);

const lists = {
  'tools/list': [
    {
      tools: [
        {
          name: 'search',
          description: 'Searches the index',
          inputSchema: { type: 'object', properties: { q: { type: 'string' }, n: { type: 'integer' } }, required: ['q'] },
        },
      ],
    },
  ],
  'prompts/list': [{ prompts: [{ name: 'greet', arguments: [{ name: 'who', required: true }] }] }],
  'resources/list': [{ resources: [{ uri: 'mem://alpha/readme', name: 'readme' }] }],
  'resources/templates/list': [{ resourceTemplates: [] }],
};
const catalogServer = (slug, extra = {}) => ({
  transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, 'catalog.mjs')], envKeys: ['FIXTURE_CATALOG', 'FIXTURE_REQUEST_LOG'] },
  secrets: {
    bearerToken: null,
    headers: {},
    env: { FIXTURE_CATALOG: JSON.stringify({ ...lists, ...extra }), FIXTURE_REQUEST_LOG: requestLog(slug) },
    oauthFlowId: null,
  },
});

function portFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

let host;
let page;
let p;
let port;
let token;
const ids = {};
const clients = [];

before(async () => {
  ({ host, port } = await startProxyHost());
  page = await openPage(host, { width: 1440, height: 900, initScripts: [[installCallLog, host.url]] });
  p = page.page;
  await page.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
  await page.ok('server_add', {
    name: 'everything',
    transport: { transport: 'stdio', command: process.execPath, args: [EVERYTHING, 'stdio'], envKeys: [] },
    secrets: { bearerToken: null, headers: {}, env: {}, oauthFlowId: null },
  });
  await page.ok('server_add', { name: 'Alpha', ...catalogServer('alpha') });
  // Its calls are read and never answered: the one a client cancels.
  await page.ok('server_add', { name: 'Alpha 2', ...catalogServer('alpha-2', { 'tools/call': 'hang' }) });
  for (const s of await page.ok('servers_list')) ids[s.name] = s.id;
  await p.reload({ waitUntil: 'load' });
  // Connected from the page: a server connects when chosen in the rail.
  const rail = p.getByRole('navigation', { name: 'Servers' });
  for (const name of ['everything', 'Alpha', 'Alpha 2']) {
    await rail.getByRole('button', { name, exact: true }).click();
    await p.locator(`nav [aria-label="${name}"][data-status="connected"]`).waitFor();
  }
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  fs.rmSync(logDir, { recursive: true, force: true });
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

const panel = () => p.getByTestId('proxy-panel');
const rows = () => p.getByTestId('flow-rows');
const clipboard = () => p.evaluate(() => navigator.clipboard.readText());
const toolCalls = (slug) =>
  (fs.existsSync(requestLog(slug)) ? fs.readFileSync(requestLog(slug), 'utf8') : '')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((m) => m.method === 'tools/call');

// An SDK client on one endpoint. The body goes out as the SDK writes it, but for "__BIG__",
// which becomes an integer no JavaScript number holds.
async function connect(endpoint, name = 'sdk-downstream') {
  const url = new URL(`http://127.0.0.1:${port}${endpoint}`);
  const fetchBig = (input, init) => {
    if (typeof init?.body === 'string') init = { ...init, body: init.body.replaceAll('"__BIG__"', BIG) };
    return fetch(input, init);
  };
  const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${token}` } }, fetch: fetchBig });
  const client = new Client({ name, version: '1.0.0' });
  await within(client.connect(transport), 60000, `connect ${endpoint}`);
  clients.push(client);
  return client;
}

// The first flow of the log that `accept` takes, once the proxy has stored it.
async function waitFlow(accept, what) {
  const until = Date.now() + 60000;
  for (;;) {
    const flows = await page.ok('proxy_flows');
    const found = flows.filter(accept);
    if (found.length > 0) return found[found.length - 1];
    if (Date.now() > until) throw new Error(`no flow ${what}: ${JSON.stringify(flows.map((f) => [f.id, f.method, f.status]))}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
const row = (id) => p.getByTestId(`flow-row-${id}`);
const shownRowIds = () => rows().locator('[data-flow-id]').evaluateAll((els) => els.map((e) => Number(e.dataset.flowId)));

// Every test after the scopes starts from "all servers" and no filter, whatever the last left.
async function scopeAll() {
  await p.getByTestId('topology-all').click();
  await p.locator('[data-testid="topology-all"][aria-pressed="true"]').waitFor();
  await p.getByTestId('flow-filter').fill('');
}

async function openFlow(id) {
  await row(id).click();
  await p.getByTestId('flow-detail').locator('.flow-detail-card').waitFor();
}

test('stopped: the settings column and the diagram, started from the switch with a bearer token', async () => {
  await p.getByTestId('proxy-rail-button').click();
  await panel().waitFor();
  assert.equal(await panel().locator('.proxy-head .badge').innerText(), 'Stopped');
  await p.getByTestId('topology').waitFor();
  assert.equal(await p.getByTestId('topology').getAttribute('data-running'), 'false');
  assert.equal(await p.getByTestId('proxy-port').inputValue(), String(port));
  await page.screenshot('stopped');

  await p.getByTestId('proxy-toggle').click();
  await p.locator('[data-testid="proxy-toggle"][aria-checked="true"]').waitFor();
  assert.equal(await panel().locator('.proxy-head .badge').innerText(), 'Running');
  assert.equal(await p.getByTestId('scope-url').innerText(), `http://127.0.0.1:${port}/mcp/`);
  for (const key of ['aggregate', 'everything', 'alpha', 'alpha-2']) await p.getByTestId(`endpoint-row-${key}`).waitFor();

  // The token from the copy button, as the clipboard holds it; the field shows it masked.
  await p.getByTestId('token-copy').click();
  await p.locator('[data-testid="token-copy"]', { hasText: '✓' }).waitFor();
  token = await clipboard();
  assert.match(token, /^\S{16,}$/);
  assert.equal(token, await page.ok('proxy_token_reveal'));
  const masked = await p.getByTestId('proxy-token-field').inputValue();
  assert.notEqual(masked, token);
  assert.ok(!(await p.content()).includes(token), 'the full token is in the page before it is revealed');
  await p.getByTestId('token-reveal').click();
  await p.locator('[data-testid="token-reveal"][aria-pressed="true"]').waitFor();
  assert.equal(await p.getByTestId('proxy-token-field').inputValue(), token);
  await p.getByTestId('token-reveal').click();
  await p.locator('[data-testid="token-reveal"][aria-pressed="false"]').waitFor();
  assert.equal(await p.getByTestId('proxy-token-field').inputValue(), masked);
  assert.equal(await p.getByTestId('scope-bearer').innerText(), 'Bearer mcp_zv_••••••••');
  await page.screenshot('running');
});

test('calls from SDK clients appear live: tools, prompts, resources, a cancel, a refused request, a burst', async () => {
  const all = await connect('/mcp/');
  const alpha = await connect('/mcp/alpha', 'alpha-client');
  const alpha2 = await connect('/mcp/alpha-2', 'alpha2-client');

  const names = (await all.listTools()).tools.map((t) => t.name);
  assert.ok(names.includes('alpha__search') && names.includes('alpha-2__search') && names.includes('everything__echo'), names.join(' '));

  const echo = await all.callTool({ name: 'everything__echo', arguments: { message: 'through the proxy' } });
  assert.match(echo.content[0].text, /through the proxy/);
  const echoFlow = await waitFlow((f) => f.method === 'tools/call everything__echo' && f.status === 200, 'everything__echo');
  await row(echoFlow.id).waitFor();
  assert.equal(await row(echoFlow.id).locator('.flow-method').innerText(), 'tools/call everything__echo');
  assert.equal(await row(echoFlow.id).locator('.pill').innerText(), '200');
  assert.match(await row(echoFlow.id).locator('.flow-route').innerText(), /→ everything$/);

  await all.callTool({ name: 'alpha__search', arguments: { q: 'aggregate', n: '__BIG__' } });
  const aggregate = await waitFlow((f) => f.method === 'tools/call alpha__search', 'alpha__search');
  await row(aggregate.id).waitFor();
  assert.equal(aggregate.serverId, ids.Alpha);

  const prompt = await all.getPrompt({ name: 'alpha-2__greet', arguments: { who: 'second' } });
  assert.match(prompt.messages[0].content.text, /second/);
  const promptFlow = await waitFlow((f) => f.method === 'prompts/get alpha-2__greet', 'prompts/get');
  await row(promptFlow.id).waitFor();

  const read = await alpha.readResource({ uri: 'mem://alpha/readme' });
  assert.equal(read.contents[0].text, 'first');
  await row((await waitFlow((f) => f.method.startsWith('resources/read') && f.serverId === ids.Alpha, 'resources/read')).id).waitFor();

  // Cancelled by the client once the server has it: 499.
  const abort = new AbortController();
  const hanging = alpha2.callTool({ name: 'search', arguments: { q: 'never' } }, undefined, { signal: abort.signal });
  const until = Date.now() + 60000;
  while (toolCalls('alpha-2').length === 0) {
    if (Date.now() > until) throw new Error('the call never reached Alpha 2');
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  abort.abort();
  await assert.rejects(hanging);
  const cancelled = await waitFlow((f) => f.status === 499, '499');
  await row(cancelled.id).waitFor();
  assert.equal(await row(cancelled.id).locator('.pill').innerText(), '499');

  // No token: refused before any server is chosen.
  const refused = await fetch(`http://127.0.0.1:${port}/mcp/`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' }),
  });
  assert.equal(refused.status, 401);
  await refused.text();
  const refusedFlow = await waitFlow((f) => f.status === 401, '401');
  assert.equal(refusedFlow.serverId, null);
  await row(refusedFlow.id).waitFor();

  // Over 64 KB of arguments: stored cut.
  await alpha.callTool({ name: 'search', arguments: { q: 'y'.repeat(70000) } });
  await row((await waitFlow((f) => f.method === 'tools/call search' && f.serverId === ids.Alpha, 'the big call')).id).waitFor();

  const before = (await page.ok('proxy_flows')).length;
  const burst = await Promise.all(Array.from({ length: 25 }, (_, i) => alpha.callTool({ name: 'search', arguments: { q: `burst ${i}` } })));
  assert.equal(burst.length, 25);
  await p.waitForFunction((n) => document.querySelectorAll('[data-testid="flow-rows"] [data-flow-id]').length >= n, before + 25);
  const flows = await page.ok('proxy_flows');
  assert.deepEqual(await shownRowIds(), flows.map((f) => f.id).reverse());
  await page.screenshot('live-flows');
});

test('scopes: endpoint rows, the diagram and the crumb picker; refused flows only under all', async () => {
  const flows = await page.ok('proxy_flows');
  const ofServer = (id) => flows.filter((f) => f.serverId === id).map((f) => f.id).reverse();
  const refusedId = flows.find((f) => f.status === 401).id;

  await p.getByTestId('endpoint-row-alpha').click();
  await p.locator('[data-testid="endpoint-row-alpha"][aria-pressed="true"]').waitFor();
  assert.equal(await p.getByTestId('scope-url').innerText(), `http://127.0.0.1:${port}/mcp/alpha`);
  assert.equal(await p.getByTestId('proxy-crumb-scope').innerText().then((t) => t.split('\n')[0].trim()), 'Alpha');
  assert.deepEqual(await shownRowIds(), ofServer(ids.Alpha));
  assert.equal(await row(refusedId).count(), 0);

  await p.getByTestId('topology-server-alpha-2').click();
  await p.locator('[data-testid="topology-server-alpha-2"][aria-pressed="true"]').waitFor();
  assert.deepEqual(await shownRowIds(), ofServer(ids['Alpha 2']));
  assert.equal(await p.getByTestId('scope-url').innerText(), `http://127.0.0.1:${port}/mcp/alpha-2`);

  await p.getByTestId('proxy-crumb-scope').click();
  await p.getByTestId('crumb-scope-everything').click();
  assert.deepEqual(await shownRowIds(), ofServer(ids.everything));
  await p.getByTestId('proxy-crumb-scope').click();
  await p.getByTestId('crumb-scope-all').click();
  await row(refusedId).waitFor();
  assert.deepEqual(await shownRowIds(), flows.map((f) => f.id).reverse());
  assert.equal(await p.getByTestId('scope-url').innerText(), `http://127.0.0.1:${port}/mcp/`);
});

test('the filter "40": the refused and the cancelled flows, with the count', async () => {
  await scopeAll();
  const flows = await page.ok('proxy_flows');
  await p.getByTestId('flow-filter').fill('40');
  const want = flows
    .filter((f) => [f.method, f.client, f.serverName, String(f.status)].some((t) => t.toLowerCase().includes('40')))
    .map((f) => f.id)
    .reverse();
  await p.waitForFunction((n) => document.querySelectorAll('[data-testid="flow-rows"] [data-flow-id]').length === n, want.length);
  assert.deepEqual(await shownRowIds(), want);
  assert.ok(want.includes(flows.find((f) => f.status === 401).id));
  assert.equal(await p.getByTestId('flow-count').innerText(), `${want.length}/${flows.length}`);
  await p.getByTestId('flow-filter').fill('zz-no-flow');
  assert.equal(await p.getByTestId('flow-empty').innerText(), 'No flow matches "zz-no-flow"');
  await p.getByTestId('flow-filter').fill('');
  await p.waitForFunction((n) => document.querySelectorAll('[data-testid="flow-rows"] [data-flow-id]').length === n, flows.length);
});

// Where the page's own scroll position ends up when something tries to scroll it far.
const triedPageScroll = () =>
  p.evaluate(() => {
    const root = document.scrollingElement;
    root.scrollTo(10_000, 10_000);
    const at = [root.scrollLeft, root.scrollTop];
    root.scrollTo(0, 0);
    return at;
  });

test('the flow detail: method, route, waterfall, nested toggle, layouts and the find count of a hidden pane', async () => {
  await scopeAll();
  const flow = await waitFlow((f) => f.method === 'tools/call everything__echo', 'echo');
  await openFlow(flow.id);
  const detail = p.getByTestId('flow-detail');
  assert.equal(await detail.getByTestId('flow-detail-method').innerText(), 'tools/call everything__echo');
  assert.match(await detail.getByTestId('flow-detail-route').innerText(), /^sdk-downstream → proxy → everything$/);
  await detail.getByTestId('waterfall').waitFor();
  assert.match(await detail.getByTestId('waterfall').innerText(), new RegExp(`${flow.ms} ms`));
  assert.match(await detail.getByTestId('rr-request').innerText(), /"message": "through the proxy"/);
  assert.match(await detail.getByTestId('rr-response').innerText(), /Echo: through the proxy/);

  await detail.getByTestId('flow-find').fill('through');
  const count = await detail.getByTestId('flow-find-count').innerText();
  const inRequest = (await detail.getByTestId('rr-request').locator('mark.hit').count());
  const inResponse = (await detail.getByTestId('rr-response').locator('mark.hit').count());
  assert.ok(inRequest >= 1 && inResponse >= 1, `${inRequest} ${inResponse}`);
  assert.equal(count, `${inRequest + inResponse} matches`);
  await detail.getByTestId('flow-find').fill('');

  const shown = { split: [1, 1], stack: [1, 1], req: [1, 0], res: [0, 1] };
  for (const [layout, [req, res]] of Object.entries(shown)) {
    await detail.getByTestId(`rr-mode-${layout}`).click();
    await p.locator(`[data-testid="rr-mode-${layout}"][aria-pressed="true"]`).waitFor();
    assert.deepEqual([await detail.getByTestId('rr-request').count(), await detail.getByTestId('rr-response').count()], [req, res], layout);
    // The page itself does not scroll: nothing in the detail (the copy buttons' hidden
    // texts) reaches out of its own scrolling region.
    assert.deepEqual(await triedPageScroll(), [0, 0], layout);
    await page.screenshot(`detail-${layout}`);
  }
  // With the response pane hidden, its matches still count.
  await detail.getByTestId('rr-mode-req').click();
  await detail.getByTestId('flow-find').fill('through');
  assert.equal(await detail.getByTestId('flow-find-count').innerText(), count);
  await detail.getByTestId('flow-find').fill('');
  await detail.getByTestId('rr-mode-split').click();

  assert.equal(await detail.getByTestId('rr-nested').getAttribute('aria-pressed'), 'true');
  await detail.getByTestId('rr-nested').click();
  assert.equal(await detail.getByTestId('rr-nested').getAttribute('aria-pressed'), 'false');
  await detail.getByTestId('rr-nested').click();
  assert.equal(await detail.getByTestId('rr-nested').getAttribute('aria-pressed'), 'true');
  // Pressed again, the row closes the detail.
  await row(flow.id).click();
  assert.equal(await detail.locator('.flow-detail-card').count(), 0);
});

test('a refused flow: a waterfall of zeros, no way into the inspector', async () => {
  await scopeAll();
  const refused = await waitFlow((f) => f.status === 401, '401');
  await openFlow(refused.id);
  const detail = p.getByTestId('flow-detail');
  assert.equal(await detail.getByTestId('flow-detail-method').innerText(), refused.method);
  await detail.getByTestId('waterfall').waitFor();
  assert.deepEqual(refused.timing, [0, 0, 0]);
  assert.equal(await detail.locator('[data-testid^="waterfall-seg-"]').count(), 0);
  assert.deepEqual(await detail.locator('.waterfall-legend li').evaluateAll((items) => items.map((li) => li.textContent)), ['proxy in 0 ms', 'server processing 0 ms', 'return 0 ms']);
  assert.equal(await detail.getByTestId('open-in-inspector').count(), 0);
  assert.equal(await detail.getByTestId('save-to-inputs').count(), 0);
  assert.match(await detail.getByTestId('rr-response').innerText(), /\S/);
  await row(refused.id).click();
});

test('the text answer holding JSON is expanded only while nested is on', async () => {
  await scopeAll();
  const flow = await waitFlow((f) => f.method === 'tools/call alpha__search', 'alpha__search');
  await openFlow(flow.id);
  const response = p.getByTestId('flow-detail').getByTestId('rr-response');
  // The catalog server answers with its parameters as a JSON text.
  const nested = await response.innerText();
  await p.getByTestId('rr-nested').click();
  const flat = await response.innerText();
  assert.notEqual(nested, flat);
  // The proxy forwards the arguments first; the text stays one escaped string when flat.
  assert.match(flat, /"text": "\{\\"arguments\\":\{\\"n\\":/);
  assert.doesNotMatch(nested, /"text": "\{\\"arguments/);
  await p.getByTestId('rr-nested').click();
  await row(flow.id).click();
});

test('"Save to inputs" on an aggregate call stores its arguments with their digits under the default name', async () => {
  await scopeAll();
  const flow = await waitFlow((f) => f.method === 'tools/call alpha__search', 'alpha__search');
  await openFlow(flow.id);
  const detail = p.getByTestId('flow-detail');
  assert.match(await detail.getByTestId('rr-request').innerText(), new RegExp(`"n": ${BIG}\\b`));
  await detail.getByTestId('save-to-inputs').click();
  const popover = detail.getByTestId('save-popover');
  await popover.getByText('No saved inputs yet for this tool.').waitFor();
  const fallback = await p.evaluate((ms) => {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return `From flow · ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  }, flow.tsMs);
  assert.equal(await popover.getByRole('textbox', { name: 'Input name' }).getAttribute('placeholder'), fallback);
  await popover.getByRole('button', { name: 'Save', exact: true }).click();
  await detail.getByText('Saved ✓').waitFor();
  await popover.getByText(fallback).waitFor();
  const saved = await page.ok('inputs_list', { serverId: ids.Alpha, kind: 'tools', item: 'search' });
  assert.equal(saved.length, 1);
  assert.equal(saved[0].name, fallback);
  assert.match(saved[0].argsJson, new RegExp(`"n"\\s*:\\s*${BIG}\\b`));
  assert.match(saved[0].argsJson, /"q"\s*:\s*"aggregate"/);
  await p.keyboard.press('Escape');
  await row(flow.id).click();
});

test('a request cut at 64 KB offers "Open in inspector →" and no "Save to inputs"', async () => {
  await scopeAll();
  const flows = await page.ok('proxy_flows');
  const big = flows.find((f) => f.method === 'tools/call search' && f.serverId === ids.Alpha);
  // The log holds it cut short: no longer the 70,000 characters sent, and no longer JSON.
  const stored = await page.ok('proxy_flow_detail', { id: big.id });
  assert.ok(stored.reqJson.length < 70000, String(stored.reqJson.length));
  assert.throws(() => JSON.parse(stored.reqJson));
  await openFlow(big.id);
  const detail = p.getByTestId('flow-detail');
  await detail.getByTestId('open-in-inspector').waitFor();
  assert.equal(await detail.getByTestId('save-to-inputs').count(), 0);
  await detail.getByTestId('rr-request').waitFor();
  await page.screenshot('detail-cut-request');
  await row(big.id).click();
});

test('"Open in inspector →" on an aggregate call shows the item with its form filled and sends nothing', async () => {
  await scopeAll();
  const callsBefore = toolCalls('alpha').length;
  const flow = await waitFlow((f) => f.method === 'tools/call alpha__search', 'alpha__search');
  await openFlow(flow.id);
  await p.getByTestId('flow-detail').getByTestId('open-in-inspector').click();
  const view = p.getByTestId('tool-view');
  await view.waitFor();
  assert.equal(await p.getByTestId('item-header').locator('.item-header-name').innerText(), 'search');
  await p.locator('nav [aria-current="true"][aria-label="Alpha"]').waitFor();
  const q = view.locator('[data-testid="schema-form"] [aria-label="q"]');
  await p.waitForFunction(() => document.querySelector('[data-testid="schema-form"] [aria-label="q"]')?.value === 'aggregate');
  assert.equal(await q.inputValue(), 'aggregate');
  assert.equal(await view.locator('[data-testid="schema-form"] [aria-label="n"]').inputValue(), BIG);
  await page.screenshot('opened-in-inspector');
  assert.equal(toolCalls('alpha').length, callsBefore);

  // The prompt of alpha-2 is Alpha 2's, not Alpha's.
  await p.getByTestId('proxy-rail-button').click();
  const promptFlow = await waitFlow((f) => f.method === 'prompts/get alpha-2__greet', 'prompts/get');
  await openFlow(promptFlow.id);
  await p.getByTestId('flow-detail').getByTestId('open-in-inspector').click();
  await p.getByTestId('prompt-view').waitFor();
  await p.locator('nav [aria-current="true"][aria-label="Alpha 2"]').waitFor();
  const args = p.getByTestId('prompt-view').locator('#args-json');
  await p.waitForFunction(() => /"second"/.test(document.querySelector('[data-testid="prompt-view"] #args-json')?.value ?? ''));
  assert.deepEqual(JSON.parse(await args.inputValue()), { who: 'second' });
  await p.getByTestId('proxy-rail-button').click();
  await p.getByTestId('flow-rows').waitFor();
});

test('the copy menu: address, header name and value, token, read back from the clipboard', async () => {
  await scopeAll();
  await p.getByTestId('copy-menu-button').click();
  await p.getByTestId('copy-menu').waitFor();
  await page.screenshot('copy-menu');
  const want = {
    'Copy address': `http://127.0.0.1:${port}/mcp/`,
    'Copy header name': 'Authorization',
    'Copy header value': `Bearer ${token}`,
    'Copy bearer token': token,
  };
  for (const [label, text] of Object.entries(want)) {
    await p.evaluate(() => navigator.clipboard.writeText('-'));
    if (!(await p.getByTestId('copy-menu').isVisible().catch(() => false))) await p.getByTestId('copy-menu-button').click();
    await p.getByTestId('copy-menu').getByRole('menuitem', { name: new RegExp(`^${label}`) }).click();
    await p.waitForFunction((t) => navigator.clipboard.readText().then((c) => c === t), text);
    assert.equal(await clipboard(), text, label);
    // Closed after the copy.
    assert.equal(await p.getByTestId('copy-menu').count(), 0);
  }
  // The copy fetched the token without drawing it.
  assert.ok(!(await p.content()).includes(token));
  // The row's own button copies its URL.
  await p.getByTestId('endpoint-row-alpha-2').getByRole('button', { name: 'Copy URL for Alpha 2' }).click();
  await p.waitForFunction((t) => navigator.clipboard.readText().then((c) => c === t), `http://127.0.0.1:${port}/mcp/alpha-2`);
  await p.getByTestId('topology-all').click();
});

test('Clear all and Clear one server: hidden from the view, new flows listed again', async () => {
  await scopeAll();
  const alpha = await connect('/mcp/alpha', 'after-clear');
  await p.getByTestId('flow-clear-button').click();
  await p.getByTestId('flow-clear-menu').waitFor();
  await page.screenshot('clear-menu');
  // Under "all" there is no one server to clear.
  assert.equal(await p.getByTestId('flow-clear-server').count(), 0);
  await p.getByTestId('flow-clear-all').click();
  await p.getByTestId('flow-cleared').waitFor();
  assert.deepEqual(await shownRowIds(), []);
  assert.equal(await p.getByTestId('flow-clear-button').isDisabled(), true);

  await alpha.callTool({ name: 'search', arguments: { q: 'after clear all' } });
  const next = await waitFlow((f) => f.method === 'tools/call search' && f.client === 'after-clear', 'after clear');
  await row(next.id).waitFor();
  assert.equal(await p.getByTestId('flow-cleared').count(), 0);

  const everything = await connect('/mcp/everything', 'everything-client');
  await everything.callTool({ name: 'echo', arguments: { message: 'kept' } });
  const kept = await waitFlow((f) => f.method === 'tools/call echo' && f.client === 'everything-client', 'kept');
  await row(kept.id).waitFor();

  await p.getByTestId('endpoint-row-alpha').click();
  await p.getByTestId('flow-clear-button').click();
  assert.equal(await p.getByTestId('flow-clear-server').innerText().then((t) => t.split('\n')[0]), 'Clear Alpha only');
  await p.getByTestId('flow-clear-server').click();
  await p.getByTestId('flow-cleared').waitFor();
  await p.getByTestId('endpoint-row-aggregate').click();
  await row(kept.id).waitFor();
  assert.equal(await row(next.id).count(), 0);

  await alpha.callTool({ name: 'search', arguments: { q: 'after clear one' } });
  const again = await waitFlow((f) => f.client === 'after-clear' && f.id > next.id && f.method === 'tools/call search', 'after clear one');
  await row(again.id).waitFor();
  await p.getByTestId('endpoint-row-alpha').click();
  assert.deepEqual(await shownRowIds(), [again.id]);
  await p.getByTestId('endpoint-row-aggregate').click();
});

test('the port field keeps digits only and moves the proxy 500 ms after the last key', async () => {
  await scopeAll();
  let target = 8091;
  if (!(await portFree(target))) target = await freePort();
  const digits = String(target).split('');
  // Letters between the digits: "8a0b9x1" for 8091.
  const typed = digits.map((d, i) => d + (i < digits.length - 1 ? 'abx'[i % 3] : '')).join('');
  const field = p.getByTestId('proxy-port');
  const configs = async () => sent(await callLog(page), 'proxy_set_config').map((e) => e.args.config.port);
  const sentBefore = (await configs()).length;
  await field.fill('');
  await field.pressSequentially(typed);
  assert.equal(await field.inputValue(), String(target));
  const until = Date.now() + 60000;
  for (;;) {
    const status = await page.ok('proxy_status');
    if (status.running && status.port === target) break;
    if (Date.now() > until) throw new Error(`the proxy did not move: ${JSON.stringify(status)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await p.waitForFunction((t) => document.querySelector('[data-testid="scope-url"]')?.textContent === t, `http://127.0.0.1:${target}/mcp/`);
  port = target;
  // Seven quick keys, one change sent: the whole port.
  assert.deepEqual((await configs()).slice(sentBefore), [target]);
  const moved = await connect('/mcp/alpha', 'after-move');
  await moved.callTool({ name: 'search', arguments: { q: 'moved' } });
  await row((await waitFlow((f) => f.client === 'after-move' && f.method === 'tools/call search', 'after move')).id).waitFor();

  // Out of range: nothing is sent, the field says so.
  await field.fill('70000');
  assert.equal(await field.inputValue(), '70000'.slice(0, 5));
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  await field.fill('0');
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  // Back to a valid port: sent once the field has been still for 500 ms, and the two
  // invalid ones never were.
  await field.fill(String(target + 1 === 65536 ? target - 1 : target + 1));
  const last = Number(await field.inputValue());
  await p.waitForFunction((t) => document.querySelector('[data-testid="scope-url"]')?.textContent === t, `http://127.0.0.1:${last}/mcp/`);
  assert.deepEqual((await configs()).slice(sentBefore), [target, last]);
  assert.equal((await page.ok('proxy_status')).port, last);
  await page.screenshot('port-moved');
});

test('a custom IPv6 host: every URL and address bracketed, and a client reaches it', async () => {
  await scopeAll();
  await p.getByTestId('bind-segment-custom').click();
  await p.getByTestId('proxy-custom-host').fill('::1');
  const until = Date.now() + 60000;
  for (;;) {
    const status = await page.ok('proxy_status');
    if (status.running && status.host === '::1') break;
    if (Date.now() > until) throw new Error(`the proxy did not move to ::1: ${JSON.stringify(status)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const current = (await page.ok('proxy_status')).port;
  const want = `http://[::1]:${current}/mcp/`;
  await p.waitForFunction((t) => document.querySelector('[data-testid="scope-url"]')?.textContent === t, want);
  assert.equal(await p.getByTestId('endpoint-row-alpha').locator('.endpoint-address').innerText(), `[::1]:${current}/mcp/alpha`);
  await p.getByTestId('exposure-warning').waitFor();
  await p.getByTestId('copy-menu-button').click();
  await p.getByTestId('copy-menu').getByRole('menuitem', { name: /^Copy address/ }).click();
  await p.waitForFunction((t) => navigator.clipboard.readText().then((c) => c === t), want);
  await page.screenshot('ipv6-host');

  // The bracketed address is one a client opens.
  const transport = new StreamableHTTPClientTransport(new URL(`${want}alpha`), { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
  const v6 = new Client({ name: 'ipv6-client', version: '1.0.0' });
  await within(v6.connect(transport), 60000, 'connect over ::1');
  clients.push(v6);
  await v6.callTool({ name: 'search', arguments: { q: 'over ipv6' } });
  await row((await waitFlow((f) => f.client === 'ipv6-client' && f.method === 'tools/call search', 'over ipv6')).id).waitFor();

  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
});
