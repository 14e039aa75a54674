// Drives a real WebKitGTK window under Xvfb through WebKitWebDriver: a private X server on
// a free display, a driver on a free loopback port, a throw-away HOME, and a small W3C
// WebDriver client over fetch. Every wait is bounded; every process started here runs in
// its own process group and is killed with it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export const APP_ID = 'vir.erarurud.eza';
export const appDataDir = (home) => path.join(home.env.XDG_DATA_HOME, APP_ID);

// Every preference at its default but the ones that would reach outside the machine.
export const QUIET_PREFERENCES = {
  contextBudgetTokens: 200000,
  railCollapsed: false,
  explorerCollapsed: false,
  fitWidth: true,
  theme: 'auto',
  textScale: 100,
  lineSpacing: 'normal',
  autoUpdate: false,
  reconnectOnLaunch: true,
  crashReports: false,
  analytics: false,
};

// Writes the program's state file into `home` before it starts: no servers, saved inputs or
// flags, the quiet preferences, and the proxy on loopback port 8787 behind a bearer token,
// not started on launch; `state` replaces any of those top-level entries.
export function seedAppState(home, state = {}) {
  const dir = appDataDir(home);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const written = {
    servers: [],
    ui: QUIET_PREFERENCES,
    saved_inputs: [],
    flags: [],
    proxy: { hostMode: 'loopback', customHost: '', port: 8787, auth: 'bearer' },
    auto_restore: { autoConnectServers: [], autoStartProxy: false },
    ...state,
  };
  fs.writeFileSync(path.join(dir, 'app_state.json'), JSON.stringify(written, null, 2), { mode: 0o600 });
}
export const WITH_KEYRING = path.join(REPO_ROOT, 'tests/keychain/with-keyring');

// Rejects with a text naming `what` when `promise` has not settled within `ms`.
export function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A child in its own process group, with the tail of its stderr kept for failure texts.
// With `log` (a file name) all it writes to stdout and stderr is appended there as well.
export class Child {
  constructor(name, file, args, options = {}) {
    this.name = name;
    this.stderr = '';
    const stdio = options.stdio ?? ['ignore', options.log ? 'pipe' : 'ignore', 'pipe'];
    this.proc = spawn(file, args, { detached: true, stdio, env: options.env, cwd: options.cwd });
    this.pid = this.proc.pid;
    this.proc.stderr?.setEncoding('utf8');
    this.proc.stderr?.on('data', (text) => {
      this.stderr = (this.stderr + text).slice(-16384);
    });
    let log;
    if (options.log) {
      log = fs.createWriteStream(options.log, { flags: 'a' });
      this.proc.stdout?.pipe(log, { end: false });
      this.proc.stderr?.pipe(log, { end: false });
    }
    // Settles once every holder of the child's output has closed it and, with `log`, all
    // of it is in the file (a write waits for the ones queued before it).
    this.closed = new Promise((resolve) => {
      this.proc.on('close', resolve);
      this.proc.on('error', resolve);
    }).then(() => (log ? new Promise((resolve) => log.write('', resolve)) : undefined));
    this.exit = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => resolve({ code, signal }));
      this.proc.on('error', (error) => resolve({ code: null, signal: null, error }));
    });
    this.exited = false;
    this.exit.then(() => {
      this.exited = true;
    });
  }

  // SIGTERM to the whole group, then SIGKILL for whatever is left after `graceMs`.
  async stop(graceMs = 5000) {
    const group = -this.pid;
    try {
      process.kill(group, 'SIGTERM');
    } catch {
      return this.exit;
    }
    const ended = await Promise.race([this.exit.then(() => true), pause(graceMs).then(() => false)]);
    try {
      process.kill(group, 'SIGKILL');
    } catch {
      // the group is gone already
    }
    if (!ended) await within(this.exit, graceMs, `${this.name} after SIGKILL`);
    return this.exit;
  }
}

// Processes started by this module that are still running; `stopAll` ends them (a test's
// after hook and the exit handler call it, so a failed test leaves nothing behind).
const running = new Set();
export async function stopAll() {
  const all = [...running];
  running.clear();
  await Promise.allSettled(all.map((c) => c.stop()));
}
function killAll() {
  for (const c of running) {
    try {
      process.kill(-c.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}
process.on('exit', killAll);
// CTest's timeout and a ^C end the runner by a signal, which skips 'exit' handlers.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + (signal === 'SIGINT' ? 2 : signal === 'SIGHUP' ? 1 : 15));
  });
}

function track(child) {
  running.add(child);
  child.exit.then(() => running.delete(child));
  return child;
}

// Starts Xvfb on a display it picks itself (-displayfd) and resolves with its name (":N").
// `args` are more of Xvfb's options (a benchmark's -fbdir, say).
export async function startXvfb({ width = 1920, height = 1080, args = [] } = {}) {
  const child = track(
    new Child('Xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset', ...args], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
  );
  const display = await within(
    new Promise((resolve, reject) => {
      let text = '';
      child.proc.stdio[3].setEncoding('utf8');
      child.proc.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
      child.exit.then(() => reject(new Error(`Xvfb exited before naming its display: ${child.stderr}`)));
    }),
    20000,
    'Xvfb start',
  ).catch(async (error) => {
    await child.stop();
    throw error;
  });
  return { display, child, stop: () => child.stop() };
}

// A fresh HOME with the XDG directories under it, removed by `remove`.
export function makeHome(prefix = 'zarvo-e2e-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  for (const [key, dir] of Object.entries(dirs)) fs.mkdirSync(dir, { recursive: true, mode: key === 'XDG_RUNTIME_DIR' ? 0o700 : 0o755 });
  // A WebKit helper process can outlive the program by a moment and still be writing its
  // shader cache there, so a directory that fills again as it goes is tried a few times.
  return { home, env: dirs, remove: () => fs.rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }) };
}

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The environment a window starts in: the display, the HOME's directories, and no session
// bus (an address nothing listens on, so GIO fails at once instead of starting a bus).
export function windowEnv({ display, homeEnv, extra = {}, dbus = false }) {
  const env = {};
  for (const key of ['PATH', 'LANG', 'TMPDIR', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) if (process.env[key] !== undefined) env[key] = process.env[key];
  Object.assign(env, homeEnv, { DISPLAY: display, NO_AT_BRIDGE: '1', GTK_A11Y: 'none' });
  if (!dbus) env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/zarvo-e2e-bus';
  for (const [key, value] of Object.entries(extra)) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  return env;
}

// WebKitWebDriver on a free loopback port, in `env` and `cwd`; with `keyring` it runs
// inside with-keyring's private D-Bus session and gnome-keyring (HOME and DISPLAY set again
// after with-keyring has set its own). With `target` ("127.0.0.1:port", a running window's
// WEBKIT_INSPECTOR_SERVER) it drives that window instead of starting one. With `log` (a
// file name) the output of the driver and of the window it starts is appended there.
export async function startDriver({ env, keyring = false, target, cwd, attempts = 3, log }) {
  let lastError;
  for (let attempt = 0; attempt < attempts; ++attempt) {
    const port = await freePort();
    const driverArgs = [`--port=${port}`, '--host=local'];
    if (target) driverArgs.push(`--target=${target}`);
    const child = keyring
      ? new Child('WebKitWebDriver', WITH_KEYRING, ['env', ...Object.entries(env).map(([k, v]) => `${k}=${v}`), 'WebKitWebDriver', ...driverArgs], {
          env: { ...env, DBUS_SESSION_BUS_ADDRESS: '' },
          cwd,
          log,
        })
      : new Child('WebKitWebDriver', 'WebKitWebDriver', driverArgs, { env, cwd, log });
    track(child);
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitForStatus(url, child);
      return new Driver(url, child);
    } catch (error) {
      lastError = error;
      await child.stop();
    }
  }
  throw lastError;
}

async function waitForStatus(url, child) {
  // with-keyring first waits for its daemon, so the budget covers that as well.
  for (let i = 0; i < 300; ++i) {
    if (child.exited) throw new Error(`WebKitWebDriver exited: ${child.stderr}`);
    try {
      const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await pause(50);
  }
  throw new Error(`WebKitWebDriver did not answer /status: ${child.stderr}`);
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.status = status;
    this.error = value?.error;
  }
}

async function call(url, method, body, timeoutMs) {
  const init = { method, signal: AbortSignal.timeout(timeoutMs), headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['content-type'] = 'application/json';
  }
  const res = await fetch(url, init);
  const text = await res.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(res.status, { message: text.slice(0, 500) });
  }
  // Only the status tells an error: a script's own result may well have an "error" key.
  if (!res.ok) throw new WebDriverError(res.status, parsed.value);
  return parsed.value;
}

export class Driver {
  constructor(url, child) {
    this.url = url;
    this.child = child;
  }

  // The driver's own pid: the window it starts is its child.
  get pid() {
    return this.child.pid;
  }

  // Starts `binary` with `args` and opens a session on its window.
  // Without `binary` (a driver started with a target) it attaches to the running window.
  async newSession(binary, args = ['--automation'], timeoutMs = 60000) {
    const capabilities = binary ? { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } : {};
    const value = await call(`${this.url}/session`, 'POST', { capabilities }, timeoutMs);
    return new Session(this, value.sessionId);
  }

  stop() {
    return this.child.stop();
  }
}

const REPAINT_MARK = 'zarvo-e2e-repaint';
const REPAINT_WHILE_CAPTURED = `
  document.getElementById('${REPAINT_MARK}')?.remove();
  const mark = document.createElement('div');
  mark.id = '${REPAINT_MARK}';
  mark.setAttribute('aria-hidden', 'true');
  mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  const until = performance.now() + 20000;
  let frame = 0;
  const repaint = () => {
    if (!mark.isConnected || performance.now() > until) return mark.remove();
    mark.style.backgroundColor = ++frame % 2 ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
    requestAnimationFrame(repaint);
  };
  document.body.append(mark);
  repaint();`;
const STOP_REPAINTING = `document.getElementById('${REPAINT_MARK}')?.remove();`;

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
    this.base = `${driver.url}/session/${id}`;
  }

  request(method, suffix, body, timeoutMs = 30000) {
    return call(`${this.base}${suffix}`, method, body, timeoutMs);
  }

  execute(script, args = []) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // `script` ends by calling arguments[arguments.length - 1] with its result.
  executeAsync(script, args = [], timeoutMs = 30000) {
    return this.request('POST', '/execute/async', { script, args }, timeoutMs + 5000);
  }

  setScriptTimeout(ms) {
    return this.request('POST', '/timeouts', { script: ms });
  }

  windowRect() {
    return this.request('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.request('POST', '/window/rect', rect);
  }

  currentUrl() {
    return this.request('GET', '/url');
  }

  // With hardware acceleration off (the window's choice on a machine without a GPU) the
  // driver answers a screenshot only after the page's next paint, and a page standing still
  // never paints again. A pixel that stays transparent is repainted every frame meanwhile,
  // for at most 20 s.
  async screenshot() {
    await this.execute(REPAINT_WHILE_CAPTURED);
    try {
      return Buffer.from(await this.request('GET', '/screenshot'), 'base64');
    } finally {
      await this.execute(STOP_REPAINTING).catch(() => {});
    }
  }

  // Resolves once an element matching `css` (and holding `text`, when given; with `exact`, its
  // whole trimmed text being `text`) is in the page, looked at again on every change of the
  // page; bounded by the script timeout. The page's policy allows no string evaluation, so the
  // check is written out here.
  async waitFor(css, text = null, { exact = false } = {}) {
    const found = await this.executeAsync(
      `const [css, text, exact, done] = arguments;
       const holds = (el) => (exact ? el.textContent.trim() === text : el.textContent.includes(text));
       const find = () => [...document.querySelectorAll(css)].some((el) => text === null || holds(el));
       if (find()) { done(true); return; }
       const watch = new MutationObserver(() => {
         if (!find()) return;
         watch.disconnect();
         done(true);
       });
       watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`,
      [css, text, exact],
    ).catch((error) => {
      throw new Error(`${css}${text === null ? '' : ` holding "${text}"`} did not appear: ${error.message}`);
    });
    if (found !== true) throw new Error(`${css} did not appear`);
  }

  async findCss(selector) {
    const value = await this.request('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(value)[0];
  }

  click(elementId) {
    return this.request('POST', `/element/${elementId}/click`, {});
  }

  closeWindow() {
    return this.request('DELETE', '/window');
  }

  async delete() {
    try {
      await call(this.base, 'DELETE', undefined, 15000);
    } catch {
      // the browser may have gone already
    }
  }
}

// Pids of the processes whose parent is `pid`, from /proc.
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name is in parentheses and may hold blanks; the parent follows it.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

export function descendantsOf(pid) {
  const out = [];
  const queue = [pid];
  for (let i = 0; i < queue.length && i < 10000; ++i) {
    for (const c of childrenOf(queue[i])) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

export function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

export function processEnv(pid) {
  const env = {};
  for (const item of fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')) {
    const eq = item.indexOf('=');
    if (eq > 0) env[item.slice(0, eq)] = item.slice(eq + 1);
  }
  return env;
}

// The window process the driver started for a session (the driver's one child that runs
// `binary`; under with-keyring the driver is itself a few levels down).
export function windowPid(driver, binary) {
  const real = fs.realpathSync(binary);
  for (const pid of [driver.pid, ...descendantsOf(driver.pid)]) {
    try {
      if (fs.realpathSync(`/proc/${pid}/exe`) === real) return pid;
    } catch {
      // gone or not ours
    }
  }
  return undefined;
}

// Proportional set size in kB of one process, from smaps_rollup.
export function pssKb(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const match = /^Pss:\s+(\d+) kB/m.exec(text);
  if (!match) throw new Error(`no Pss line for ${pid}`);
  return Number(match[1]);
}

// PSS of a window: its UI process and its WebKit web and network processes (found among
// its descendants, which include the sandbox's bwrap wrappers).
export function windowPss(pid) {
  const parts = { ui: pssKb(pid), web: 0, network: 0 };
  for (const d of descendantsOf(pid)) {
    const name = processName(d);
    try {
      if (name.startsWith('WebKitWebProces')) parts.web += pssKb(d);
      else if (name.startsWith('WebKitNetworkPr')) parts.network += pssKb(d);
    } catch {
      // ended between the scan and the read
    }
  }
  return { ...parts, total: parts.ui + parts.web + parts.network };
}
