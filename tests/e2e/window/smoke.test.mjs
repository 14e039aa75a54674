// The shipped page in the real window, used as a person would: it renders under its scheme
// and policy without a console error, a stdio server is added through the dialog and
// connects, "Copy diagnostics" fills the X clipboard, and a second start on the same
// directories brings the server back connected. Each state is kept as a screenshot.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, OUT_DIR, PAGE_URL, dataDir, invoke, startApp, stopApp, waitForFile, waitGone } from './app.mjs';
import { closeWindowOf } from './x11.mjs';

const ECHO = path.join(FIXTURES, 'echo.mjs');
const SHOTS = path.join(OUT_DIR, 'smoke');

let xvfb;
let home;
let app;
// Where the window's output goes: the page's console messages among it, one a line.
let consoleLog;
// The updater's address points here, so a check that should not happen would be seen.
let updates;
const updateHits = [];
const leaks = fs.mkdtempSync(path.join(OUT_DIR, 'leaks-'));

const readState = () => JSON.parse(fs.readFileSync(path.join(dataDir(home), 'app_state.json'), 'utf8'));

function launch(leakLog) {
  const extra = { ZARVO_UPDATER_ENDPOINT: `http://127.0.0.1:${updates.address().port}/latest.json` };
  if (leakLog) extra.LSAN_OPTIONS = `${process.env.LSAN_OPTIONS ?? ''}:log_path=${path.join(leaks, 'report')}`;
  return startApp({ display: xvfb.display, home, log: consoleLog, extra });
}

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  xvfb = await h.startXvfb();
  home = h.makeHome('zarvo-smoke-');
  consoleLog = path.join(home.home, 'window-output.log');
  h.seedAppState(home);
  updates = http.createServer((req, res) => {
    updateHits.push(req.url);
    res.writeHead(204);
    res.end();
  });
  await new Promise((resolve) => updates.listen(0, '127.0.0.1', resolve));
  app = await launch(true);
});
after(async () => {
  await stopApp(app).catch(() => {});
  await h.stopAll();
  await new Promise((resolve) => updates?.close(resolve));
  home?.remove();
});

// Waits inside the page until an element matching `css` (and with exactly `text`, when
// given) is there. The wait ends with the session's script timeout at the latest.
const waitFor = (css, text = null) => app.session.waitFor(css, text, { exact: true });

const elementIn = (value) => Object.values(value)[0];
async function findXPath(xpath) {
  return elementIn(await app.session.request('POST', '/element', { using: 'xpath', value: xpath }));
}
const button = (name) => findXPath(`//button[normalize-space(.)='${name}' or @aria-label='${name}']`);
const type = async (element, text) => app.session.request('POST', `/element/${element}/value`, { text });

async function shot(name) {
  const frames = await app.session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(2)));`);
  assert.equal(frames, 2);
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

// Each kind tab shows its number whole, inside the tab: a long label gives way, not the number.
async function assertKindCountsShown() {
  const tabs = await app.session.execute(
    `return [...document.querySelectorAll('[data-testid="explorer"] .kind-tabs button')].map((tab) => {
       const count = tab.querySelector('.count');
       const t = tab.getBoundingClientRect();
       const c = count?.getBoundingClientRect();
       return { name: tab.textContent, count: count?.textContent ?? null, inside: !!c && c.width > 0 && c.left >= t.left && c.right <= t.right - 1 };
     });`,
  );
  assert.equal(tabs.length, 4, JSON.stringify(tabs));
  assert.deepEqual(
    tabs.filter((t) => t.count === null || !t.inside),
    [],
    `tabs whose number is cut off: ${JSON.stringify(tabs)}`,
  );
}

let serverId;

test('the page renders under its scheme and policy, with no console error', async () => {
  await waitFor('[data-testid="server-rail"]');
  await waitFor('.brand-name', 'MCP Zarvo');
  assert.equal(await app.session.currentUrl(), PAGE_URL);
  const policy = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch('/index.html').then((res) => done(res.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e));`,
  );
  assert.match(policy ?? '', /script-src 'self'/);
  // The bundle is the only script, and it came from the scheme.
  const scripts = await app.session.execute(`return [...document.scripts].map((s) => s.src);`);
  assert.ok(scripts.length > 0 && scripts.every((src) => src.startsWith('zarvo://localhost/')), JSON.stringify(scripts));
  // The start-up loads have answered: the seeded preferences are what the back end holds.
  const prefs = await invoke(app.session, 'ui_prefs');
  assert.equal(prefs.ok?.autoUpdate, false, JSON.stringify(prefs));
  assert.equal(prefs.ok?.crashReports, false, JSON.stringify(prefs));
  await shot('1-started');
  assert.deepEqual(consoleErrors(), []);
  // The console does reach the log: an error written now is found there.
  await app.session.execute(`console.error('smoke console marker');`);
  await waitForFile(consoleLog, (text) => text.includes('smoke console marker'));
  assert.equal(consoleErrors().filter((line) => !line.includes('smoke console marker')).length, 0, consoleErrors().join('\n'));
});

test('a stdio server added through the dialog connects and lists its tool', async () => {
  await app.session.click(await button('Connect a new server'));
  await waitFor('[data-testid="server-dialog"] #srv-name');
  await type(await app.session.findCss('#srv-name'), 'echo');
  await app.session.click(await findXPath(`//button[@role='radio' and @aria-label='stdio']`));
  await waitFor('#srv-cmd');
  await type(await app.session.findCss('#srv-cmd'), process.execPath);
  await type(await app.session.findCss('#srv-args'), ECHO);
  await shot('2-server-dialog');
  await app.session.click(await app.session.findCss('[data-testid="server-dialog"] button[type="submit"]'));

  await waitFor('[data-testid^="rail-server-"][aria-label="echo"][data-status="connected"]');
  await waitFor('[data-testid="explorer"] .item-name', 'echo');
  const dialogOpen = await app.session.execute(`return document.querySelector('[data-testid="server-dialog"]')?.open ?? false;`);
  assert.equal(dialogOpen, false);
  const listed = await invoke(app.session, 'servers_list');
  assert.equal(listed.ok?.length, 1, JSON.stringify(listed));
  const [server] = listed.ok;
  assert.equal(server.name, 'echo');
  assert.equal(server.command, process.execPath);
  assert.deepEqual(server.args, [ECHO]);
  serverId = server.id;
  await shot('3-server-connected');
  await assertKindCountsShown();
});

test('Settings → Support → Copy diagnostics puts the diagnostics on the clipboard', async () => {
  await app.session.click(await button('Settings'));
  await waitFor('[data-testid="settings-dialog"] [role="tab"]', 'Support');
  await app.session.click(await findXPath(`//button[@role='tab' and normalize-space(.)='Support']`));
  await waitFor('[data-testid="settings-dialog"] button:not([disabled])', 'Copy diagnostics');
  await shot('4-settings-support');
  await app.session.click(await button('Copy diagnostics'));
  await waitFor('[data-testid="settings-dialog"] button', 'Copied ✓');
  const text = await readClipboard();
  assert.ok(text.startsWith('MCP Zarvo 1.0.2 ('), JSON.stringify(text.slice(0, 200)));
  assert.equal(text.split('\n')[0], 'MCP Zarvo 1.0.2 (linux-x86_64)');
  assert.ok(text.split('\n').includes('servers: 1'), JSON.stringify(text.slice(0, 400)));
  await shot('5-diagnostics-copied');
  await app.session.click(await findXPath(`//div[contains(@class,'dialog-head')]/button[normalize-space(.)='Close']`));
  const settingsOpen = await app.session.execute(`return document.querySelector('[data-testid="settings-dialog"]')?.open ?? false;`);
  assert.equal(settingsOpen, false);
});

test('closed and started again on the same directories, the server is back and connected', async () => {
  assert.deepEqual(consoleErrors().filter((line) => !line.includes('smoke console marker')), []);
  await closeWindowOf(xvfb.display, app.pid);
  await waitGone(app.pid);
  await stopApp(app);
  app = undefined;
  for (const name of fs.readdirSync(leaks)) {
    const report = fs.readFileSync(path.join(leaks, name), 'utf8');
    assert.ok(!report.includes('ERROR: LeakSanitizer'), report.slice(0, 4000));
  }
  const saved = readState();
  assert.deepEqual(saved.servers.map((s) => s.id), [serverId]);
  assert.deepEqual(saved.auto_restore.autoConnectServers, [serverId]);
  assert.equal(saved.ui.autoUpdate, false);
  assert.equal(saved.ui.crashReports, false);

  app = await launch(false);
  await waitFor(`[data-testid="rail-server-${serverId}"][data-status="connected"]`);
  await app.session.click(await app.session.findCss(`[data-testid="rail-server-${serverId}"]`));
  await waitFor('[data-testid="explorer"] .item-name', 'echo');
  const listed = await invoke(app.session, 'servers_list');
  assert.deepEqual(listed.ok?.map((s) => [s.id, s.name]), [[serverId, 'echo']]);
  await shot('6-restored');
  assert.deepEqual(consoleErrors().filter((line) => !line.includes('smoke console marker')), []);
  // Automatic updates were off in both starts: the updater's address was never asked.
  assert.deepEqual(updateHits, []);
});
