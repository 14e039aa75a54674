// Steps the inspector's browser tests share: a host and page with one fixture server added
// through the page, an item chosen in the explorer as a user would, a run and its result card, the JSON
// editor, and a listener on 127.0.0.1 that must see nothing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { FIXTURES, openPage, startHost, stopAll } from './driver.mjs';

// The add-server arguments of a stdio fixture started by this node, its secrets in env.
export const stdio = (file, env = {}, args = []) => ({
  transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, file), ...args], envKeys: Object.keys(env) },
  secrets: { bearerToken: null, headers: {}, env, oauthFlowId: null },
});
export const EVERYTHING = 'node_modules/@modelcontextprotocol/server-everything/dist/index.js';

export const rail = (p) => p.getByRole('navigation', { name: 'Servers' });
export const explorer = (p) => p.getByRole('region', { name: 'Explorer' });
export const inspector = (p) => p.getByTestId('inspector');
export const card = (p) => p.getByTestId('result-card');
export const body = (p) => p.getByTestId('result-body');

// A fresh host that restores nothing, a page on it, and the server `add` (server_add's
// arguments but the name) added through the page as `name` and connected. `clipboard`
// grants the page the clipboard; the other options are openPage's, with `initScripts`
// also as a function of the host (scripts that call it back need its address). In `after`, pass what this returned (or undefined, when
// `before` failed early) to closeSession.
export async function openSession(name, add, { clipboard = false, initScripts = [], ...pageOptions } = {}) {
  const host = await startHost({ files: { 'app_state.json': JSON.stringify({ auto_restore: { autoConnectServers: [], autoStartProxy: false } }) } });
  const session = { host, page: undefined, p: undefined };
  const scripts = typeof initScripts === 'function' ? initScripts(host) : initScripts;
  session.page = await openPage(host, { height: 1000, ...pageOptions, initScripts: scripts });
  session.p = session.page.page;
  if (clipboard) await session.page.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
  await session.page.ok('server_add', { name, ...add });
  await session.p.reload({ waitUntil: 'load' });
  await openServer(session.p, name);
  return session;
}

// Ends the session's page and host and whatever else is left, and fails unless the host
// ended cleanly.
export async function closeSession(session) {
  await session?.page?.stop();
  const exit = await session?.host.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, session?.host.stderr);
}

// Connects the server of that rail name and waits for its catalog in the explorer.
// A reload reconnects the servers that were connected before it, and a rail button is
// disabled while its server connects: a click landing then is lost, so the button is
// clicked until it is marked current.
export async function openServer(p, name) {
  const button = rail(p).getByRole('button', { name, exact: true });
  const selected = () =>
    p
      .waitForFunction((n) => document.querySelector(`nav [aria-label="${n}"]`)?.getAttribute('aria-current') === 'true', name, { timeout: 3000 })
      .then(() => true, () => false);
  for (let presses = 1; ; ++presses) {
    await button.click();
    if (await selected()) break;
    assert.ok(presses < 10, `the rail button of ${name} was never marked current`);
  }
  await p.waitForFunction((n) => document.querySelector(`nav [aria-label="${n}"]`)?.dataset.status === 'connected', name);
  await explorer(p).getByRole('heading', { name }).waitFor();
}

const KIND_LABELS = { tools: 'Tools', resources: 'Resources', templates: 'Templates', prompts: 'Prompts' };

// Chooses an item from the explorer's list of its kind; resolves once the inspector shows
// it. The view is always a fresh one: an item already shown is left for another and back.
export async function openItem(p, kind, name) {
  await explorer(p).getByRole('button', { name: new RegExp(`^${KIND_LABELS[kind]}`) }).click();
  const item = explorer(p).locator('.item').filter({ has: p.locator('.item-name', { hasText: new RegExp(`^${escape(name)}$`) }) });
  if ((await item.getAttribute('aria-current')) === 'true') {
    const other = explorer(p).locator('.item:not([aria-current="true"])').first();
    const otherName = await other.locator('.item-name').innerText();
    await other.click();
    await inspector(p).getByRole('heading', { name: otherName, exact: true }).waitFor();
  }
  await item.click();
  await inspector(p).getByRole('heading', { name, exact: true }).waitFor();
}
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The JSON editor of the tool view with `text` typed into it.
export async function typeJson(p, text) {
  await inspector(p).getByRole('button', { name: 'JSON', exact: true }).first().click();
  const editor = inspector(p).getByLabel('Arguments (JSON)');
  await editor.fill(text);
  return editor;
}

// Presses the run button and waits until the run has finished (the button is back).
export async function run(p, label = '▶ Run tool') {
  const button = inspector(p).getByRole('button', { name: label });
  await button.click();
  // The buttons' texts alone: the inspector's whole text holds the answer, megabytes of it
  // read on every poll.
  await p.waitForFunction(() =>
    [...document.querySelectorAll('[data-testid="inspector"] button')].every((b) => !/Running…|Reading…/.test(b.textContent)),
  );
}

// The result card once it shows, and its whole text.
export async function resultText(p) {
  await card(p).waitFor();
  return card(p).innerText();
}

// A plain HTTP listener on 127.0.0.1 recording every request it gets.
export async function listener() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('seen');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    seen,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The lines of a raw request log that call tool `name`, as written.
export function callLines(text, name) {
  return text.split('\n').filter((line) => line.includes('"method":"tools/call"') && line.includes(`"name":${JSON.stringify(name)}`));
}

// What "Copy" of the result card put on the clipboard: a marker is written first and the
// clipboard read until it changes, so a slow page is waited for and no old text is taken.
export async function copiedText(p) {
  const marker = `not copied ${Math.random()}`;
  await p.evaluate((m) => navigator.clipboard.writeText(m), marker);
  await card(p).getByRole('button', { name: 'Copy' }).click();
  await p.waitForFunction((m) => navigator.clipboard.readText().then((t) => t !== m), marker, { polling: 50 });
  return p.evaluate(() => navigator.clipboard.readText());
}

// The result a fresh catalog server writes for one call under the script file: what the
// page must show and copy, read without the host in between.
export function fixtureResult(file, name) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(FIXTURES, 'catalog.mjs')], { env: { ...process.env, FIXTURE_CATALOG_FILE: file } });
    const chunks = [];
    child.stdout.on('data', (b) => chunks.push(b));
    child.on('error', reject);
    child.on('exit', () => resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')).result));
    child.stdin.end(`{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"${name}"}}\n`);
  });
}
