// Drives the shipped page in headless Chromium (Debian's, through playwright-core) against
// the test host: the program's real setup, dispatcher and event pumps on a fresh data
// directory, with real fixture servers behind them. A test starts a host, opens the page,
// calls commands through the page's own transport, waits for the events the page got,
// takes screenshots, and reads back what the page asked of the desktop. Every wait is
// bounded; every process started here is stopped by stopAll (and killed on exit).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { installStandIn } from './stand_in.mjs';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const FIXTURES = path.join(REPO_ROOT, 'tests/fixtures');
export const HOST_PROGRAM = process.env.ZARVO_TEST_HOST;
// Screenshots and anything else worth a look after the run.
export const OUT_DIR = process.env.ZARVO_BROWSER_OUT ?? fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-browser-out-'));
// Names what this process leaves in OUT_DIR, so test files running side by side keep apart.
const TEST_NAME = path.basename(process.argv[1] ?? 'browser', '.mjs').replace(/\.test$/, '');
export const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// One call's budget: the host runs under the sanitizers.
export const CALL_MS = 60000;

if (!HOST_PROGRAM) throw new Error('ZARVO_TEST_HOST must name the test host program (CTest sets it)');

// playwright-core is locked with the fixtures (tests/fixtures/package.json).
const { chromium } = createRequire(path.join(FIXTURES, 'package.json'))('playwright-core');

// Rejects with a text naming `what` when `promise` has not settled within `ms`.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

const running = new Set();

// Everything this module started that still runs: pages, browsers, hosts.
export async function stopAll() {
  const all = [...running].reverse();
  running.clear();
  for (const thing of all) await thing.stop().catch(() => {});
}
process.on('exit', () => {
  for (const thing of running) thing.kill?.();
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    for (const thing of running) thing.kill?.();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGHUP' ? 1 : 15));
  });
}

// The test host on a temporary data home. `files` are written into the application's
// data directory first (a seeded "app_state.json", say): {relative path: text}.
export async function startHost({ files = {} } = {}) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-browser-data-'));
  const appDir = path.join(dataHome, 'vir.erarurud.eza');
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(appDir, name)), { recursive: true });
    fs.writeFileSync(path.join(appDir, name), text);
  }
  const host = new Host(dataHome);
  running.add(host);
  try {
    await host.ready;
  } catch (error) {
    await host.stop();
    throw error;
  }
  return host;
}

export class Host {
  constructor(dataHome) {
    this.dataHome = dataHome;
    this.stderr = '';
    this.proc = spawn(HOST_PROGRAM, ['--data-home', dataHome], { stdio: ['pipe', 'pipe', 'pipe'], detached: true });
    this.proc.stderr.setEncoding('utf8');
    this.proc.stderr.on('data', (text) => {
      this.stderr = (this.stderr + text).slice(-16384);
    });
    this.exit = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => resolve({ code, signal }));
      this.proc.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
    this.answers = new Map();
    this.lastId = 0;
    const lines = readline.createInterface({ input: this.proc.stdout });
    // Lines that are not the host's own (a library writing to stdout) are kept, not read.
    this.otherOutput = [];
    const parsed = (line) => {
      try {
        const value = JSON.parse(line);
        if (value && typeof value === 'object') return value;
      } catch {
        // not JSON
      }
      this.otherOutput.push(line);
      return null;
    };
    this.ready = within(
      new Promise((resolve, reject) => {
        let started = false;
        lines.on('line', (line) => {
          const value = parsed(line);
          if (!value) return;
          if (started) return this.answered(value);
          if (!('url' in value) && !('error' in value)) return this.otherOutput.push(line);
          started = true;
          if (value.error) reject(new Error(`the test host did not start: ${value.error}`));
          else resolve(value);
        });
        this.exit.then(({ code, signal }) => reject(new Error(`the test host exited (${code ?? signal}): ${this.stderr}`)));
      }),
      CALL_MS,
      'test host start',
    ).then((hello) => {
      this.url = hello.url;
      this.pagePath = hello.page;
      this.dataDir = hello.dataDir;
      this.assets = new Set(hello.assets);
      this.pageScripts = hello.pageScripts ?? [];
      return hello;
    });
  }

  answered(line) {
    const waiting = this.answers.get(line.id);
    if (!waiting) return;
    this.answers.delete(line.id);
    if ('error' in line) waiting.reject(new Error(line.error));
    else waiting.resolve(line.ok);
  }

  control(op, fields = {}) {
    this.lastId += 1;
    const id = this.lastId;
    const answer = new Promise((resolve, reject) => this.answers.set(id, { resolve, reject }));
    this.proc.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    return within(answer, CALL_MS, `host control ${op}`);
  }

  // {opened: [url], restarts: n, updaterCalls: [{command, args}]}
  record() {
    return this.control('record');
  }

  // The record once `accept` holds for it: for what the page sends without awaiting an
  // answer. Bounded polling of the host, no fixed sleep.
  async waitRecord(accept, timeoutMs = CALL_MS) {
    const until = Date.now() + timeoutMs;
    for (let i = 0; i < 100000; ++i) {
      const record = await this.record();
      if (accept(record)) return record;
      if (Date.now() > until) throw new Error(`the record never got there: ${JSON.stringify(record)}`);
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    throw new Error('the record never got there');
  }

  // The answer of one updater command from now on: {result} or {error}, and the channel
  // messages sent before it ({events}).
  scriptUpdater(command, answer) {
    return this.control('updater', { command, ...answer });
  }

  // A request the host's origin answers from the bundle or the stand-in's endpoints.
  ownsRequest(url) {
    const u = new URL(url);
    if (u.origin !== this.url) return false;
    return this.assets.has(u.pathname) || u.pathname === '/__host/call' || u.pathname === '/__host/stream';
  }

  // Ends stdin: the host stops its servers and exits. Resolves with its exit.
  async stop() {
    running.delete(this);
    this.proc.stdin.end();
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), CALL_MS);
    });
    let exit = await Promise.race([this.exit, late]);
    clearTimeout(timer);
    if (!exit) {
      this.kill();
      exit = await this.exit;
    }
    fs.rmSync(this.dataHome, { recursive: true, force: true });
    return exit;
  }

  kill() {
    try {
      process.kill(-this.proc.pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
}

let browser;
async function sharedBrowser() {
  if (browser) return browser;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Root in CI needs --no-sandbox; the rest keep Chromium's own traffic off the network.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-default-apps', '--disable-extensions'],
  });
  const handle = {
    stop: async () => {
      const b = browser;
      browser = undefined;
      await b?.close();
    },
  };
  running.add(handle);
  return browser;
}

// The shipped page of `host` in a fresh browser context with the stand-in installed.
// `initScripts` ([function, argument] pairs) run in every document after the stand-in;
// `timezoneId` sets the page's time zone (an IANA name) for dates typed into the page.
export async function openPage(host, { width = 1280, height = 800, colorScheme = 'light', initScripts = [], timezoneId } = {}) {
  const b = await sharedBrowser();
  const context = await b.newContext({ viewport: { width, height }, colorScheme, serviceWorkers: 'block', ...(timezoneId ? { timezoneId } : {}) });
  const page = new Page(host, context, initScripts);
  running.add(page);
  await page.load();
  return page;
}

// Scripts run inside the page. Plain functions: the page's policy allows no string
// evaluation, and playwright passes these by value.
function inPageInvoke([cmd, args]) {
  return import(document.querySelector('script[type=module]').src)
    .then((m) => m.invoke(cmd, args))
    .then(
      (v) => ({ ok: v === undefined ? null : v, json: JSON.stringify(v ?? null) }),
      (e) => ({ error: e instanceof Error ? e.message : e }),
    );
}

function inPageListen(names) {
  window.__e2eEvents ??= [];
  window.__e2eWaiters ??= [];
  return import(document.querySelector('script[type=module]').src)
    .then((m) =>
      Promise.all(
        names.map((name) =>
          m.listen(name, (event) => {
            window.__e2eEvents.push({ name, payload: event && 'payload' in event ? event.payload : event });
            for (const w of [...window.__e2eWaiters]) w();
          }),
        ),
      ),
    )
    .then(() => ({ ok: true }), (e) => ({ error: String(e) }));
}

function inPageWait([want, count]) {
  const { name, ...fields } = want;
  const matches = (e) => e.name === name && Object.entries(fields).every(([k, v]) => e.payload?.[k] === v);
  return new Promise((resolve) => {
    const check = () => {
      if (window.__e2eEvents.filter(matches).length < count) return false;
      window.__e2eWaiters = window.__e2eWaiters.filter((w) => w !== check);
      resolve(window.__e2eEvents);
      return true;
    };
    if (!check()) window.__e2eWaiters.push(check);
  });
}

async function inPageStorage() {
  const databases = typeof indexedDB.databases === 'function' ? await indexedDB.databases() : [];
  return {
    localStorage: localStorage.length,
    sessionStorage: sessionStorage.length,
    cookie: document.cookie,
    indexedDB: databases.map((d) => d.name),
  };
}

export class Page {
  constructor(host, context, initScripts = []) {
    this.host = host;
    this.context = context;
    this.initScripts = initScripts;
    // Every request any document of the context made, and what the console said.
    this.requests = [];
    this.consoleErrors = [];
    this.screenshots = [];
    context.on('request', (request) => this.requests.push(request.url()));
    context.on('websocket', (ws) => this.requests.push(ws.url()));
  }

  async load() {
    await this.context.addInitScript(installStandIn, this.host.url);
    for (const [script, arg] of this.initScripts) await this.context.addInitScript(script, arg);
    // What the window adds to its page's top frame, here on the host's origin only.
    const origin = JSON.stringify(this.host.url);
    for (const script of this.host.pageScripts)
      await this.context.addInitScript(`if (location.origin === ${origin} && window === window.top) {\n${script}\n}`);
    this.page = await this.context.newPage();
    this.page.on('console', (message) => {
      if (message.type() === 'error') this.consoleErrors.push(message.text());
    });
    this.page.on('pageerror', (error) => this.consoleErrors.push(`uncaught: ${error.message}`));
    this.page.setDefaultTimeout(CALL_MS);
    this.response = await this.page.goto(this.host.url + this.host.pagePath, { waitUntil: 'load' });
  }

  // invoke(cmd, args) of the page's transport: {ok: value, json: text} or {error: text}.
  invoke(cmd, args = {}) {
    return within(this.page.evaluate(inPageInvoke, [cmd, args]), CALL_MS, `invoke ${cmd}`);
  }

  // The value of a command that must succeed.
  async ok(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    if (!('ok' in r)) throw new Error(`${cmd} failed: ${JSON.stringify(r.error)}`);
    return r.ok;
  }

  // Subscribes the page to `names` with the transport's listen; every payload is kept in
  // the page, in order.
  async recordEvents(names) {
    const r = await this.page.evaluate(inPageListen, names);
    if (r.error) throw new Error(`listen failed: ${r.error}`);
  }

  // Every recorded event, once `count` of them match `want`: its "name", and each other
  // key of it equal in the payload.
  waitEvents(want, count = 1) {
    return within(this.page.evaluate(inPageWait, [want, count]), CALL_MS, `events ${JSON.stringify(want)} x${count}`);
  }

  // A PNG of the page as it is now, kept in OUT_DIR under `name`.
  async screenshot(name) {
    const file = path.join(OUT_DIR, `${TEST_NAME}-${name}.png`);
    await this.page.screenshot({ path: file, fullPage: true });
    this.screenshots.push(file);
    listed.push(file);
    return file;
  }

  // Requests that went anywhere but to the bundle's files and the host's two endpoints.
  strayRequests() {
    return this.requests.filter((url) => !this.host.ownsRequest(url));
  }

  storage() {
    return this.page.evaluate(inPageStorage);
  }

  async stop() {
    running.delete(this);
    await this.context.close();
  }
}

// Screenshots taken in this process, listed when it ends (and in OUT_DIR/{test}.screenshots.txt).
const listed = [];
process.on('exit', () => {
  if (!listed.length) return;
  fs.writeFileSync(path.join(OUT_DIR, `${TEST_NAME}.screenshots.txt`), listed.map((f) => `${f}\n`).join(''));
  process.stdout.write(`screenshots:\n${listed.map((f) => `  ${f}\n`).join('')}`);
});
