// The program's window for the tests: one start is a fresh (or given) HOME, a driver in
// it and a session on the program's window; calls go through the page's own transport
// module, imported from the served entry script.
import fs from 'node:fs';
import path from 'node:path';
import * as h from './harness.mjs';

export const PROGRAM = process.env.ZARVO_EXE;
export const FIXTURES = path.join(h.REPO_ROOT, 'tests/fixtures');
export const PAGE_URL = 'zarvo://localhost/index.html';
export const APP_ID = h.APP_ID;
// Where screenshots and other things worth looking at after a run go.
export const OUT_DIR = process.env.ZARVO_E2E_OUT ?? fs.mkdtempSync('/tmp/zarvo-e2e-out-');

if (!PROGRAM) throw new Error('ZARVO_EXE must name the program (CTest sets it)');

// Budget for one call through the page; the program runs under the sanitizers.
const CALL_MS = 60000;

// `program`: another copy of the program to start (default PROGRAM).
export async function startApp({ display, home, keyring = false, extra = {}, cwd, log, program = PROGRAM } = {}) {
  const env = h.windowEnv({ display, homeEnv: home.env, extra, dbus: keyring });
  const driver = await h.startDriver({ env, keyring, cwd, log });
  try {
    const session = await driver.newSession(program, ['--automation'], 120000);
    await session.setScriptTimeout(CALL_MS);
    const pid = h.windowPid(driver, program);
    return { driver, session, pid, env };
  } catch (error) {
    await driver.stop();
    throw new Error(`the program did not start under WebKitWebDriver: ${error.message}`, { cause: error });
  }
}

export async function stopApp(app) {
  if (!app) return;
  await app.session.delete();
  await app.driver.stop();
}

// invoke(cmd, args) of the page's transport; resolves with {ok: value, json} or
// {error: text}. `json` is the value as the page's JSON.stringify writes it: WebDriver does
// not keep the order of an object's keys, the text does.
export async function invoke(session, cmd, args = {}) {
  const script = `const [cmd, args, done] = arguments;
    import(document.querySelector('script[type=module]').src)
      .then((m) => m.invoke(cmd, args))
      .then((v) => done({ ok: v === undefined ? null : v, json: JSON.stringify(v ?? null) }),
            (e) => done({ error: e instanceof Error ? e.message : e }));`;
  const r = await session.executeAsync(script, [cmd, args], CALL_MS);
  return r;
}

// Subscribes the page to `names` with the transport's listen; every payload is kept in
// order in window.__e2eEvents, and waitEvents waits inside the page for them.
export async function recordEvents(session, names) {
  const script = `const [names, done] = arguments;
    window.__e2eEvents ??= [];
    window.__e2eWaiters ??= [];
    import(document.querySelector('script[type=module]').src)
      .then((m) => Promise.all(names.map((name) => m.listen(name, (event) => {
        window.__e2eEvents.push({ name, payload: event && 'payload' in event ? event.payload : event });
        for (const w of [...window.__e2eWaiters]) w();
      }))))
      .then(() => done({ ok: true }), (e) => done({ error: String(e) }));`;
  const r = await session.executeAsync(script, [names]);
  if (r.error) throw new Error(`listen failed: ${r.error}`);
}

// Resolves with the recorded events once `count` of them match `want`: its "name", and
// each other key of it equal in the payload. (A plain description, not a function: the
// page's policy allows no string evaluation.)
export async function waitEvents(session, want, count = 1, timeoutMs = CALL_MS) {
  const script = `const [want, count, done] = arguments;
    const { name, ...fields } = want;
    const matches = (e) => e.name === name && Object.entries(fields).every(([k, v]) => e.payload?.[k] === v);
    const check = () => {
      if (window.__e2eEvents.filter(matches).length < count) return false;
      window.__e2eWaiters = window.__e2eWaiters.filter((w) => w !== check);
      done(window.__e2eEvents);
      return true;
    };
    if (!check()) window.__e2eWaiters.push(check);`;
  return session.executeAsync(script, [want, count], timeoutMs);
}

// Waits until `file` exists and `accept` holds for its text; bounded polling of the file
// the other process writes (the marker), not a fixed sleep.
export async function waitForFile(file, accept = () => true, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  for (let i = 0; i < 100000 && Date.now() < until; ++i) {
    try {
      const text = fs.readFileSync(file, 'utf8');
      if (accept(text)) return text;
    } catch {
      // not there yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`${file} did not appear as expected within ${timeoutMs} ms`);
}

// Waits until /proc/<pid> is gone.
export async function waitGone(pid, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  for (let i = 0; i < 100000 && Date.now() < until; ++i) {
    let state;
    try {
      state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      return;
    }
    if (state.slice(state.lastIndexOf(')') + 2).startsWith('Z')) return; // ended, not yet reaped
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`process ${pid} still running after ${timeoutMs} ms`);
}

// The program's data directory under a HOME made by makeHome.
export const dataDir = h.appDataDir;

// A catalog of one tool, "search", and nothing else: what the proxy's window tests serve.
export const SEARCH_CATALOG = {
  'tools/list': [
    {
      tools: [
        {
          name: 'search',
          description: 'Searches the index',
          inputSchema: { type: 'object', properties: { q: { type: 'string' } }, required: ['q'] },
        },
      ],
    },
  ],
  'prompts/list': [{ prompts: [] }],
  'resources/list': [{ resources: [] }],
  'resources/templates/list': [{ resourceTemplates: [] }],
};

// Starts the program on a fresh data directory with no servers, nothing sent out, and its
// proxy set to listen on loopback `port` behind a bearer token, not started.
export async function startWithProxyPort({ display, home, log, port }) {
  h.seedAppState(home, { proxy: { hostMode: 'loopback', customHost: '', port, auth: 'bearer' } });
  return startApp({ display, home, log });
}
