// MCP servers driven from the page in the real window: stdio fixtures added and connected
// through the shipped transport, with the events the page receives for them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, OUT_DIR, invoke, recordEvents, startApp, stopApp, waitEvents, waitForFile, waitGone } from './app.mjs';
import { closeWindowOf } from './x11.mjs';

let xvfb;
let home;
let app;
// A sanitizer build reports there, at exit, what the program leaked beyond the window
// libraries' own caches (the suppressions CTest passes on).
const leaks = fs.mkdtempSync(path.join(OUT_DIR, 'leaks-'));
before(async () => {
  xvfb = await h.startXvfb();
  home = h.makeHome();
  const lsan = `${process.env.LSAN_OPTIONS ?? ''}:log_path=${path.join(leaks, 'report')}`;
  app = await startApp({ display: xvfb.display, home, extra: { LSAN_OPTIONS: lsan } });
  await recordEvents(app.session, ['server-status', 'server-progress', 'server-catalog-changed', 'server-health']);
});
after(async () => {
  await stopApp(app).catch(() => {});
  await h.stopAll();
  home?.remove();
});

async function ok(cmd, args) {
  const r = await invoke(app.session, cmd, args);
  assert.ok('ok' in r, `${cmd} failed: ${JSON.stringify(r)}`);
  return r.ok;
}

// Adds a stdio fixture and connects it; resolves with its id once "connected" arrived
// after "connecting".
async function addAndConnect(name, env = {}) {
  const transport = { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, name)], envKeys: Object.keys(env) };
  const server = await ok('server_add', { name, transport, secrets: { bearerToken: null, headers: {}, env, oauthFlowId: null } });
  assert.equal(typeof server.id, 'string');
  assert.deepEqual(await ok('server_connect', { id: server.id }), null);
  const events = await waitEvents(app.session, { name: 'server-status', id: server.id, status: 'connected' });
  const words = events.filter((e) => e.name === 'server-status' && e.payload.id === server.id).map((e) => e.payload.status);
  assert.deepEqual(words.slice(0, 2), ['connecting', 'connected'], `status words: ${words}`);
  return server.id;
}

const ofServer = (events, name, id) => events.filter((e) => e.name === name && e.payload.id === id).map((e) => e.payload);

// Runs tool "count" of the progress fixture in the page, which notes how many progress
// events of the server it had when the result came.
async function countInPage(id, runToken) {
  const r = await app.session.executeAsync(
    `const [id, runToken, done] = arguments;
     const seen = () => window.__e2eEvents.filter((e) => e.name === 'server-progress' && e.payload.id === id).length;
     const before = seen();
     import(document.querySelector('script[type=module]').src)
       .then((m) => m.invoke('tool_call', { id, tool: 'count', argsJson: JSON.stringify({ steps: 3 }), runToken }))
       .then((v) => done({ ok: v, before, atResult: seen() }), (e) => done({ error: String(e) }));`,
    [id, runToken],
  );
  assert.ok('ok' in r, JSON.stringify(r));
  assert.equal(r.ok.content?.[0]?.text, 'counted 3');
  return r;
}

let progressId;
test('a tool call sends its progress in order with one token, and its result', async () => {
  progressId = await addAndConnect('progress.mjs');
  await countInPage(progressId, 'run-progress');
  const events = await waitEvents(app.session, { name: 'server-progress', id: progressId }, 3);
  const progress = ofServer(events, 'server-progress', progressId);
  assert.deepEqual(
    progress.map((p) => [p.progress, p.total, p.message]),
    [
      [1, 3, 'step 1'],
      [2, 3, 'step 2'],
      [3, 3, 'step 3'],
    ],
  );
  assert.ok(progress.every((p) => typeof p.token === 'string' && p.token === progress[0].token));
});

// The pump's events and the call's answer reach the page on separate paths; the answer
// must still not overtake the progress events of its own call.
test('every progress event of a call reaches the page before its result', async () => {
  for (let i = 0; i < 3; ++i) {
    const r = await countInPage(progressId, `run-order-${i}`);
    // They do all come; the question is only when.
    await waitEvents(app.session, { name: 'server-progress', id: progressId }, r.before + 3);
    assert.equal(r.atResult - r.before, 3, `run ${i}: ${r.atResult - r.before} of 3 progress events before the result`);
  }
});

test('catalog: a changed tool list is announced; a catalog read reports health', async () => {
  const id = await addAndConnect('list_changed.mjs');
  const catalog = await ok('server_catalog', { id });
  assert.ok(catalog && typeof catalog === 'object', JSON.stringify(catalog));
  let events = await waitEvents(app.session, { name: 'server-health', id });
  const [health] = ofServer(events, 'server-health', id);
  assert.deepEqual(Object.keys(health).sort(), ['id', 'lastSyncedMs', 'latencyMs']);
  assert.ok(Number.isInteger(health.latencyMs) && health.latencyMs >= 0);
  assert.ok(Math.abs(health.lastSyncedMs - Date.now()) < 10 * 60 * 1000, `lastSyncedMs ${health.lastSyncedMs}`);

  await ok('tool_call', { id, tool: 'add_tool', argsJson: JSON.stringify({ name: 'late_tool' }), runToken: 'run-add' });
  events = await waitEvents(app.session, { name: 'server-catalog-changed', id });
  assert.deepEqual(ofServer(events, 'server-catalog-changed', id)[0], { id, kind: 'tools' });
});

test('app_info answers while a call is pending; run_cancel ends the call with an error', async () => {
  const calls = path.join(home.home, 'block-calls.log');
  const cancels = path.join(home.home, 'block-cancels.log');
  const id = await addAndConnect('block.mjs', { FIXTURE_CALL_LOG: calls, FIXTURE_CANCEL_LOG: cancels });
  // The pending call's outcome is kept in the page, so the test can act meanwhile.
  const started = await app.session.executeAsync(
    `const [id, done] = arguments;
     import(document.querySelector('script[type=module]').src).then((m) => {
       window.__blocked = m.invoke('tool_call', { id, tool: 'block', argsJson: '{}', runToken: 'run-block' })
         .then((v) => ({ ok: v }), (e) => ({ error: e instanceof Error ? e.message : e }));
       done(true);
     }, (e) => done(String(e)));`,
    [id],
  );
  assert.equal(started, true);
  await waitForFile(calls, (text) => text.includes('called'));

  assert.equal((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
  const pending = await app.session.executeAsync(
    `const done = arguments[0];
     Promise.race([window.__blocked, Promise.resolve('pending')]).then(done);`,
  );
  assert.equal(pending, 'pending');

  assert.deepEqual(await ok('run_cancel', { runToken: 'run-block' }), null);
  const outcome = await app.session.executeAsync(`window.__blocked.then(arguments[0]);`);
  assert.ok('error' in outcome && typeof outcome.error === 'string', JSON.stringify(outcome));
  await waitForFile(cancels, (text) => text.includes('cancelled'));
});

test('closing the window after all this leaks nothing of the program', async () => {
  await closeWindowOf(xvfb.display, app.pid);
  await waitGone(app.pid);
  for (const name of fs.readdirSync(leaks)) {
    const report = fs.readFileSync(path.join(leaks, name), 'utf8');
    assert.ok(!report.includes('ERROR: LeakSanitizer'), report.slice(0, 4000));
  }
});
