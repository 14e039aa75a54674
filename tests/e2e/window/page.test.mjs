// The page and its bridge in the real window: the shipped transport's answers and refusals,
// the URL opener through real GIO, navigation that must not leave the page, the content
// policy, and where the data directory lands.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import * as h from './harness.mjs';
import { PAGE_URL, dataDir, invoke, startApp, stopApp, waitForFile } from './app.mjs';

let xvfb;
// A real outside page on loopback: a navigation that were let through would load it (an
// unreachable host would leave the old page in place and prove nothing).
let outside;
const outsideHits = [];
before(async () => {
  xvfb = await h.startXvfb();
  outside = http.createServer((req, res) => {
    outsideHits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>outside</p>');
  });
  await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
});
after(async () => {
  await h.stopAll();
  await new Promise((resolve) => outside?.close(resolve));
});
const outsideUrl = (name) => `http://127.0.0.1:${outside.address().port}/${name}`;

// A desktop handler for https URLs under the temp HOME: its Exec appends the URL to a file.
function installUrlRecorder(home) {
  const log = path.join(home.home, 'opened.log');
  const script = path.join(home.home, 'record-url');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'e2e-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=URL recorder\nExec=${script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  const list = '[Default Applications]\nx-scheme-handler/https=e2e-recorder.desktop\nx-scheme-handler/http=e2e-recorder.desktop\n';
  fs.writeFileSync(path.join(apps, 'mimeapps.list'), list);
  fs.writeFileSync(path.join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'), list);
  return log;
}

const opened = (log) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

// Adds a link to the page (DOM calls, no markup parsing) and returns its WebDriver element.
async function addLink(session, id, href, target) {
  await session.execute(
    `const [id, href, target] = arguments;
     const a = document.createElement('a');
     a.id = id; a.href = href; a.textContent = id;
     if (target) a.target = target;
     a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:2147483647;font-size:40px;background:#fff';
     document.getElementById(id)?.remove();
     document.body.appendChild(a);`,
    [id, href, target ?? null],
  );
  return session.findCss(`#${id}`);
}

// The page is still the one document it was: same URL and the marker set on it earlier.
async function assertStillThePage(session) {
  assert.equal(await session.currentUrl(), PAGE_URL);
  assert.equal(await session.execute('return window.__e2eMarker ?? null;'), 'kept');
  const handles = await session.request('GET', '/window/handles');
  assert.equal(handles.length, 1, `a second window was opened: ${JSON.stringify(handles)}`);
}

describe('the default start (no D-Bus)', () => {
  let home;
  let app;
  let log;
  before(async () => {
    home = h.makeHome();
    log = installUrlRecorder(home);
    app = await startApp({ display: xvfb.display, home });
    await app.session.execute(`window.__e2eMarker = 'kept';`);
  });
  after(async () => {
    await stopApp(app);
    home.remove();
  });

  test('app_info answers the fixed identity, keys in order', async () => {
    const r = await invoke(app.session, 'app_info');
    assert.equal(r.json, JSON.stringify({ name: 'MCP Zarvo', version: '1.0.2', platform: 'linux', arch: 'x86_64' }));
  });

  test('refusals: unknown command, a command outside the permissions, open_url outside its schemes', async () => {
    assert.deepEqual(await invoke(app.session, 'nope'), { error: 'Command nope not found' });
    assert.deepEqual(await invoke(app.session, 'APP_INFO'), { error: 'Command APP_INFO not found' });
    const fsRead = await invoke(app.session, 'plugin:fs|read_file', { path: '/etc/hostname' });
    assert.ok('error' in fsRead && typeof fsRead.error === 'string' && fsRead.error.length > 0, JSON.stringify(fsRead));
    for (const url of ['file:///etc/hostname', 'javascript:alert(1)', 'data:text/html,<p>x</p>']) {
      const r = await invoke(app.session, 'plugin:opener|open_url', { url });
      assert.ok('error' in r, `${url} was not refused: ${JSON.stringify(r)}`);
    }
  });

  test('hostile messages posted straight to the bridge: one error each, nothing run', async () => {
    const add = (extra) =>
      `{"cmd":"server_add","args":{"name":"hostile","transport":{"transport":"stdio","command":"true"},"secrets":{}}${extra}}`;
    const deep = `{"cmd":"app_info","args":{"a":${'['.repeat(100000)}${']'.repeat(100000)}}}`;
    const messages = [
      'not json',
      '[1,2]',
      '"app_info"',
      '{"args":{}}',
      '{"cmd":5,"args":{}}',
      '{"cmd":"app_info","args":[1]}',
      '{"cmd":"app_info","args":"x"}',
      add(',"x":"\\ud800"'),
      add(',"cmd":"server_add"'),
      add(',"n":1e99999'),
      add(' trailing'),
      deep,
    ];
    const answers = await app.session.executeAsync(
      `const [messages, done] = arguments;
       const bridge = window.webkit.messageHandlers.zarvo;
       const one = (m) => Promise.resolve().then(() => bridge.postMessage(m))
         .then((v) => ({ ok: v }), (e) => ({ error: e instanceof Error ? e.message : String(e) }));
       Promise.all([...messages.map(one), one(42), one({ cmd: 'app_info', args: {} })]).then(done);`,
      [messages],
    );
    answers.forEach((a, i) => assert.ok('error' in a && typeof a.error === 'string' && a.error.length > 0, `message ${i}: ${JSON.stringify(a)}`));
    // None of the refused server_add texts ran; the bridge still answers, and the same
    // text without the fault does run.
    assert.deepEqual((await invoke(app.session, 'servers_list')).ok, []);
    const sound = await app.session.executeAsync(
      `const [text, done] = arguments;
       window.webkit.messageHandlers.zarvo.postMessage(text).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
      [add('')],
    );
    assert.ok('ok' in sound, JSON.stringify(sound));
    assert.deepEqual((await invoke(app.session, 'servers_list')).ok?.map((x) => x.name), ['hostile']);
  });

  test('open_url with https opens the desktop handler through GIO', async () => {
    const url = 'https://example.test/opened-by-command';
    const r = await invoke(app.session, 'plugin:opener|open_url', { url });
    assert.ok('ok' in r && r.ok === null, JSON.stringify(r));
    await waitForFile(log, (text) => text.includes(url));
    // The refused ones above never reached the handler.
    assert.deepEqual(opened(log).filter((u) => !u.startsWith('https://')), []);
  });

  test('a target=_blank https link opens in the handler and the page stays', async () => {
    const url = 'https://example.test/blank-link';
    await app.session.click(await addLink(app.session, 'e2e-blank', url, '_blank'));
    await waitForFile(log, (text) => text.includes(url));
    await assertStillThePage(app.session);
  });

  test('plain links, file: links and script navigation do not leave the page', async () => {
    const tries = [
      ['e2e-plain', outsideUrl('plain-link'), null],
      ['e2e-file', 'file:///etc/hostname', null],
      ['e2e-file-blank', 'file:///etc/hostname', '_blank'],
    ];
    for (const [id, href, target] of tries) {
      await app.session.click(await addLink(app.session, id, href, target));
      // A round trip through the bridge after the click: the refusal has been decided by then.
      assert.deepEqual((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
      await assertStillThePage(app.session);
    }
    for (const target of [outsideUrl('scripted'), 'file:///etc/hostname']) {
      await app.session.execute('location.href = arguments[0];', [target]);
      assert.deepEqual((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
      await assertStillThePage(app.session);
    }
    assert.deepEqual(outsideHits, [], 'the outside page was requested');
    assert.deepEqual(opened(log).filter((u) => u.includes('plain-link') || u.includes('scripted') || u.startsWith('file:')), []);
  });

  test('an inline script added by the page does not run; the policy carries the bundle hash', async () => {
    const r = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       document.addEventListener('securitypolicyviolation', (e) => {
         done({ directive: e.effectiveDirective, ran: window.__inlineRan === true });
       }, { once: true });
       const s = document.createElement('script');
       s.textContent = 'window.__inlineRan = true;';
       document.body.appendChild(s);`,
    );
    assert.equal(r.ran, false);
    assert.match(r.directive, /^script-src/);
    assert.equal(await app.session.execute('return window.__inlineRan === true;'), false);

    const policy = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch('/index.html').then((res) => done(res.headers.get('content-security-policy')), (e) => done('fetch failed: ' + e));`,
    );
    assert.match(policy ?? '', /script-src 'self'[^;]* 'sha256-[A-Za-z0-9+/]{43}='/);
  });

  test('without D-Bus the master key is a file of mode 0600 in the data directory', () => {
    const key = path.join(dataDir(home), 'master.key');
    const st = fs.statSync(key);
    assert.equal(st.mode & 0o777, 0o600);
    assert.ok(st.size > 0);
  });
});

describe('a relative XDG_DATA_HOME', () => {
  let home;
  let work;
  let app;
  before(async () => {
    home = h.makeHome();
    work = path.join(home.home, 'work');
    fs.mkdirSync(work);
    app = await startApp({ display: xvfb.display, home, extra: { XDG_DATA_HOME: 'relative-data' }, cwd: work });
  });
  after(async () => {
    await stopApp(app);
    home.remove();
  });

  test('is ignored for the program files: they land under $HOME/.local/share', async () => {
    assert.equal((await invoke(app.session, 'app_info')).ok?.name, 'MCP Zarvo');
    // A change to the persisted configuration, so app_state.json is written as well.
    const prefs = await invoke(app.session, 'ui_prefs');
    assert.ok('ok' in prefs, JSON.stringify(prefs));
    const set = await invoke(app.session, 'ui_set_prefs', { prefs: prefs.ok });
    assert.ok('ok' in set, JSON.stringify(set));
    const data = path.join(home.home, '.local/share/vir.erarurud.eza');
    assert.ok(fs.existsSync(path.join(data, 'master.key')), 'no master.key under $HOME/.local/share');
    await waitForFile(path.join(data, 'app_state.json'));
    const stray = fs.readdirSync(work, { recursive: true }).filter((f) => /master\.key|app_state\.json|secrets\.enc/.test(f));
    assert.deepEqual(stray, []);
  });

  // Left to itself WebKit takes its website data directory from GLib, which uses the
  // relative variable as it is.
  test('is ignored for the data of the web view too', () => {
    assert.deepEqual(fs.readdirSync(work), []);
  });
});
