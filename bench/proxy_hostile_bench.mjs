// The proxy under hostile and older clients, measured on the program a user runs: the
// Release build is started under a private Xvfb on a fresh HOME and XDG directories (as
// scripts/screenshot does), with a soft limit of 1,024 descriptors as on a desktop, two
// upstream servers written into its state file before start (the SDK's Streamable HTTP
// fixture and the stdio echo fixture; the page connects them and starts the proxy on
// load), and the proxy's bearer token read back from its own vault. Each attack then runs
// in turn with real clients (h2load, curl, raw sockets, node's http2, the TypeScript SDK),
// and one line per figure gives the value measured, its bound and pass or FAIL. RSS is
// VmRSS of the UI process and of its WebKitWebProcess, sampled every 200 ms; the load
// average is printed beside the timing figures. The token is never printed.
//
//   make release JOBS=4
//   node bench/proxy_hostile_bench.mjs [--program build/release/MCP-Zarvo]
//        [--only upstream,sdk,reinit,trickle,h2read,flood,amplify,forwarded,names,sessions,idle]
//        [--rounds 2] [--keep]
//
// Each attack meets a program started afresh. --rounds repeats the timing figures (flood
// calm, 8 x 8 MiB refused); --keep leaves the temporary directory (the program's logs) in
// place; --hold only starts the program and waits, for trying a client by hand. Needs
// Xvfb, h2load and curl; takes about fifteen minutes on a loaded machine, and "forwarded"
// (the 8 MiB bodies sent on to the stdio server, which refuses them) holds gigabytes for a
// while. scripts/run-benchmarks runs it after the others. A measurement, not a test: CI
// runs it once (--rounds 1) only to see that every attack can still be carried out.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: opts } = parseArgs({
  options: {
    program: { type: 'string', default: path.join(root, 'build/release/MCP-Zarvo') },
    only: { type: 'string' },
    rounds: { type: 'string', default: '2' },
    keep: { type: 'boolean', default: false },
    hold: { type: 'boolean', default: false },
  },
});
const ATTACKS = ['upstream', 'sdk', 'reinit', 'trickle', 'h2read', 'flood', 'amplify', 'forwarded', 'names', 'sessions', 'idle'];
const chosen = opts.only ? opts.only.split(',') : ATTACKS;
for (const a of chosen) if (!ATTACKS.includes(a)) throw new Error(`unknown attack ${a}; one of ${ATTACKS.join(',')}`);
const rounds = Number(opts.rounds);
// make bench-smoke (BENCH_SMOKE=1) only shows that every attack can be carried out: the
// flood is short and watched briefly, and no figure is judged.
const SMOKE = (process.env.BENCH_SMOKE ?? '0') !== '0';
const FLOOD_SECONDS = SMOKE ? 2 : 20;
const CALM_WATCH_SECONDS = SMOKE ? 5 : 30;
const fixtures = path.join(root, 'tests/fixtures');
const HOST = '127.0.0.1';
const MB = 1024 * 1024;
const APP_ID = 'vir.erarurud.eza';
// The rail's collapse button in the window (1280 x 800 at first start), from its top left.
const RAIL_TOGGLE = { x: 32, y: 60 };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms))),
  ]).finally(() => clearTimeout(timer));
}
const log = (...a) => console.error('bench:', ...a);

const results = [];
function figure(name, value, unit, bound, pass, extra = '') {
  results.push({ name, pass });
  const shown = typeof value === 'number' ? (Number.isInteger(value) ? String(value) : value.toFixed(2)) : String(value);
  console.log(`${name.padEnd(34)} ${`${shown} ${unit}`.padEnd(18)} bound ${bound.padEnd(16)} ${pass ? 'pass' : 'FAIL'}${extra ? `  (${extra})` : ''}`);
}

// ---- processes and /proc ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-hostile-'));
const children = [];
function track(child) {
  children.push(child);
  return child;
}
// The program runs in a process group of its own, with its web processes: the group goes
// first, then every other child.
let programGroup = 0;
let cleaned = false;
function cleanup() {
  if (cleaned) return;
  cleaned = true;
  if (programGroup) {
    try {
      process.kill(-programGroup, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  for (const c of children.reverse()) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  if (!opts.keep) fs.rmSync(work, { recursive: true, force: true });
  else log(`kept ${work}`);
}
process.on('exit', cleanup);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130));

function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  return { rss: kb('VmRSS') / 1024, hwm: kb('VmHWM') / 1024 };
}
const fdCount = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
// utime + stime in clock ticks (100 a second on Linux).
function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}
function childPids(pid) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push({ pid: Number(e), comm });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Samples VmRSS of the given processes every 200 ms and keeps each one's highest.
function rssSampler(procs) {
  const peak = Object.fromEntries(Object.keys(procs).map((k) => [k, status(procs[k]).rss]));
  const timer = setInterval(() => {
    for (const [k, pid] of Object.entries(procs)) {
      try {
        peak[k] = Math.max(peak[k], status(pid).rss);
      } catch {
        // the process is gone; the run fails elsewhere
      }
    }
  }, 200);
  return { peak, stop: () => clearInterval(timer) };
}

function run(cmd, args, { input, timeoutMs = 120_000, env } = {}) {
  return new Promise((resolve, reject) => {
    const child = track(spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], env: env ?? process.env }));
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (err += c));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
    child.stdin.end(input);
  });
}

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, HOST, r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// ---- the vault: XChaCha20-Poly1305 (24-byte nonce, then ciphertext and tag) under master.key ----

function hchacha20(key, nonce16) {
  const s = new Uint32Array(16);
  s.set([0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]);
  for (let i = 0; i < 8; ++i) s[4 + i] = key.readUInt32LE(4 * i);
  for (let i = 0; i < 4; ++i) s[12 + i] = nonce16.readUInt32LE(4 * i);
  const rotl = (v, n) => (v << n) | (v >>> (32 - n));
  const qr = (a, b, c, d) => {
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 7);
  };
  for (let i = 0; i < 10; ++i) {
    qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
    qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
  }
  const out = Buffer.alloc(32);
  [0, 1, 2, 3, 12, 13, 14, 15].forEach((w, i) => out.writeUInt32LE(s[w], 4 * i));
  return out;
}

function readProxyToken(dataDir) {
  const key = fs.readFileSync(path.join(dataDir, 'master.key'));
  const file = fs.readFileSync(path.join(dataDir, 'secrets.enc'));
  const nonce = file.subarray(0, 24);
  const sealed = file.subarray(24);
  const iv = Buffer.concat([Buffer.alloc(4), nonce.subarray(16)]);
  const decipher = crypto.createDecipheriv('chacha20-poly1305', hchacha20(key, nonce.subarray(0, 16)), iv, {
    authTagLength: 16,
  });
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  const token = JSON.parse(plain.toString('utf8')).__proxy__?.bearer_token;
  if (!token) throw new Error('the vault holds no proxy token yet');
  return token;
}

// ---- MCP over HTTP/1.1 ----

let proxyPort = 0;
let token = '';
let agent = new http.Agent({ keepAlive: true, maxSockets: 32 });

function post(pathName, message, { session, auth = true, agentToUse = agent, headers = {} } = {}) {
  const body = typeof message === 'string' || Buffer.isBuffer(message) ? message : JSON.stringify(message);
  const h = {
    'Content-Type': 'application/json',
    Accept: 'application/json, text/event-stream',
    'Content-Length': Buffer.byteLength(body),
    ...headers,
  };
  if (auth) h.Authorization = `Bearer ${token}`;
  if (session) {
    h['Mcp-Session-Id'] = session;
    h['MCP-Protocol-Version'] = '2025-11-25';
  }
  return new Promise((resolve, reject) => {
    const req = http.request({ host: HOST, port: proxyPort, path: pathName, method: 'POST', headers: h, agent: agentToUse }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString('utf8') }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The JSON-RPC answer of a body: plain JSON or the first SSE data line holding a response.
function answerOf(text) {
  if (text.startsWith('{')) return JSON.parse(text);
  for (const line of text.split('\n')) {
    if (!line.startsWith('data: {')) continue;
    const m = JSON.parse(line.slice(6));
    if (m.id !== undefined && (m.result !== undefined || m.error !== undefined)) return m;
  }
  throw new Error(`no answer in: ${text.slice(0, 200)}`);
}

const initializeMessage = (name = 'hostile-bench', extra = {}) => ({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name, version: '1' }, ...extra },
});

async function openSession(pathName = '/mcp', name) {
  const r = await post(pathName, initializeMessage(name));
  if (r.status !== 200) throw new Error(`initialize: HTTP ${r.status}: ${r.text.slice(0, 200)}`);
  const session = r.headers['mcp-session-id'];
  await post(pathName, { jsonrpc: '2.0', method: 'notifications/initialized' }, { session });
  return session;
}

// Ids are unique across the run: a session refuses an id that is still running.
let nextId = 100;
async function callTool(session, name, args, pathName = '/mcp') {
  const r = await post(pathName, { jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name, arguments: args } }, { session });
  if (r.status !== 200) return { status: r.status, error: r.text.slice(0, 200) };
  return { status: r.status, ...answerOf(r.text) };
}

// ---- a click as a user makes it: X11's XTEST extension over the display's socket ----

async function x11Click(display, x, y) {
  const socket = net.createConnection(`/tmp/.X11-unix/X${/^:(\d+)/.exec(display)[1]}`);
  await within(new Promise((r, j) => socket.once('connect', r).once('error', j)), 10_000, 'X11 connect');
  let buffer = Buffer.alloc(0);
  let wake;
  socket.on('data', (c) => {
    buffer = Buffer.concat([buffer, c]);
    wake?.();
  });
  const read = async (n) => {
    while (buffer.length < n) await within(new Promise((r) => (wake = r)), 10_000, 'X11 read');
    const out = buffer.subarray(0, n);
    buffer = buffer.subarray(n);
    return out;
  };
  // The next reply; events and errors before it are skipped.
  const reply = async () => {
    for (;;) {
      const p = await read(32);
      if (p[0] === 1) return Buffer.concat([p, await read(p.readUInt32LE(4) * 4)]);
    }
  };
  const setup = Buffer.alloc(12);
  setup.write('l', 0);
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  const head = await read(8);
  const body = await read(head.readUInt16LE(6) * 4);
  if (head[0] !== 1) throw new Error('X11 setup refused');
  const rootAt = 32 + Math.ceil(body.readUInt16LE(16) / 4) * 4 + body[21] * 8;
  const rootWindow = body.readUInt32LE(rootAt);
  const name = Buffer.from('XTEST');
  const query = Buffer.alloc(8 + Math.ceil(name.length / 4) * 4);
  query[0] = 98; // QueryExtension
  query.writeUInt16LE(query.length / 4, 2);
  query.writeUInt16LE(name.length, 4);
  name.copy(query, 8);
  socket.write(query);
  const ext = await reply();
  if (!ext[8]) throw new Error('the X server has no XTEST');
  const fake = (type, detail, px = 0, py = 0) => {
    const b = Buffer.alloc(36);
    b[0] = ext[9];
    b[1] = 2; // FakeInput
    b.writeUInt16LE(9, 2);
    b[4] = type;
    b[5] = detail;
    b.writeUInt32LE(rootWindow, 12);
    b.writeInt16LE(px, 24);
    b.writeInt16LE(py, 26);
    socket.write(b);
  };
  fake(6, 0, x, y); // motion, absolute
  await sleep(100);
  fake(4, 1); // button 1 press
  await sleep(50);
  fake(5, 1); // release
  socket.write(Buffer.from([43, 0, 1, 0])); // GetInputFocus: a round trip, so all went out
  await reply();
  socket.destroy();
}

function windowOrigin(display) {
  const text = execFileSync('xwininfo', ['-name', 'MCP Zarvo'], { env: { ...process.env, DISPLAY: display } }).toString();
  return { x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(text)[1]), y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(text)[1]) };
}

// ---- start-up ----

// The upstream servers: the SDK's Streamable HTTP server (it counts the TCP connections it
// accepted) and the stdio echo server the program starts itself.
async function startHttpFixture() {
  const child = track(spawn('node', [path.join(fixtures, 'http_sdk.mjs')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, FIXTURE_NO_LOG: '1' },
  }));
  let out = '';
  const port = await within(new Promise((resolve, reject) => {
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error('the HTTP fixture ended')));
  }), 20_000, 'HTTP fixture start');
  return { child, port };
}
const program = path.resolve(opts.program);
if (!fs.existsSync(program)) throw new Error(`no program at ${program}; build it with make release`);
const upstream = await startHttpFixture();
async function upstreamConnections() {
  const text = await new Promise((resolve, reject) => {
    http.get({ host: HOST, port: upstream.port, path: '/connections', agent: false }, (res) => {
      let t = '';
      res.on('data', (c) => (t += c));
      res.on('end', () => resolve(t));
    }).on('error', reject);
  });
  return JSON.parse(text).count;
}

async function startXvfb() {
  const child = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  }));
  let out = '';
  const display = await within(new Promise((resolve, reject) => {
    child.stdio[3].on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    child.on('exit', () => reject(new Error('Xvfb ended')));
  }), 20_000, 'Xvfb start');
  return { child, display };
}


// One program as a new user starts it: fresh HOME and XDG directories, the two servers
// and the proxy's port in its state file, a soft limit of 1,024 descriptors as on a
// desktop. The page connects the servers and starts the proxy on load.
let app;
let appPid = 0;
let webPid = 0;
let dataDir = '';
let procs = {};
let starts = 0;

async function waitFor(what, ms, probe) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    if (app.exitCode !== null) throw new Error(`the program ended while waiting for ${what}: ${fs.readFileSync(path.join(work, `app${starts}.err`), 'utf8')}`);
    try {
      const v = await probe();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(250);
  }
  throw new Error(`${what}: not within ${ms} ms (${last?.message ?? 'no answer'})`);
}

async function stopProgram() {
  if (!programGroup) return;
  const ended = new Promise((r) => (app.exitCode !== null || app.signalCode !== null ? r() : app.once('exit', r)));
  try {
    process.kill(-programGroup, 'SIGTERM');
  } catch {
    // already gone
  }
  await within(ended, 10_000, 'program exit').catch(() => process.kill(-programGroup, 'SIGKILL'));
  programGroup = 0;
  agent.destroy();
}

async function startProgram() {
  ++starts;
  const home = path.join(work, `home${starts}`);
  const xdg = { XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') };
  dataDir = path.join(xdg.XDG_DATA_HOME, APP_ID);
  fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  fs.mkdirSync(xdg.XDG_CONFIG_HOME, { recursive: true });
  fs.mkdirSync(xdg.XDG_CACHE_HOME, { recursive: true });
  proxyPort = await freePort();
  const servers = [
    { id: crypto.randomUUID(), name: 'stdio', transport: 'stdio', command: 'node', args: [path.join(fixtures, 'echo.mjs')], envKeys: [] },
    { id: crypto.randomUUID(), name: 'web', transport: 'http', url: `http://${HOST}:${upstream.port}/mcp`, auth: 'none', headerNames: [], passthroughHeaders: [] },
  ];
  fs.writeFileSync(path.join(dataDir, 'app_state.json'), JSON.stringify({
    servers,
    proxy: { hostMode: 'loopback', customHost: '', port: proxyPort, auth: 'bearer' },
    auto_restore: { autoConnectServers: servers.map((s) => s.id), autoStartProxy: true },
  }));
  app = track(spawn('sh', ['-c', 'ulimit -Sn 1024 && exec "$0"', program], {
    detached: true,
    stdio: ['ignore', fs.openSync(path.join(work, `app${starts}.out`), 'w'), fs.openSync(path.join(work, `app${starts}.err`), 'w')],
    env: { PATH: process.env.PATH, HOME: home, DISPLAY: xvfb.display, ...xdg },
  }));
  appPid = app.pid;
  programGroup = appPid;
  agent = new http.Agent({ keepAlive: true, maxSockets: 32 });
  await waitFor('the proxy', 90_000, async () => (await post('/mcp', initializeMessage(), { auth: false, agentToUse: false })).status === 401);
  token = await waitFor('the proxy token', 30_000, async () => readProxyToken(dataDir));
  webPid = await waitFor('the web process', 30_000, async () => childPids(appPid).find((c) => c.comm.startsWith('WebKitWebProces'))?.pid);
  await waitFor('both upstream servers behind the proxy', 90_000, async () => {
    const session = await openSession();
    const r = await post('/mcp', { jsonrpc: '2.0', id: 2, method: 'tools/list' }, { session });
    const names = answerOf(r.text).result.tools.map((t) => t.name);
    return names.includes('stdio__echo') && names.includes('web__echo');
  });
  // Let start-up settle before the first baseline.
  await sleep(SMOKE ? 1000 : 5000);
  procs = { ui: appPid, web: webPid };
}

const xvfb = await startXvfb();
if (opts.hold) {
  await startProgram();
  log(`holding: program ${appPid}, data directory ${dataDir}, proxy port ${proxyPort}; interrupt to end`);
  await new Promise(() => {});
}
const rssNow = () => ({ ui: status(appPid).rss, web: status(webPid).rss });
const fmt = (r) => `ui ${r.ui.toFixed(0)} MB, web ${r.web.toFixed(0)} MB`;

// A proxied call still answered: through the stdio server and through the HTTP one.
async function proxiedCallWorks() {
  const session = await openSession('/mcp', 'probe');
  const a = await callTool(session, 'stdio__echo', { text: 'probe' });
  const b = await callTool(session, 'web__echo', { text: 'probe' });
  return a.result?.content?.[0]?.text !== undefined && b.result?.content?.[0]?.text === 'probe';
}

// Memory growth of both processes over an attack: peak of the samples less the baseline.
async function withRss(fn) {
  const before = rssNow();
  const sampler = rssSampler(procs);
  let value;
  try {
    value = await fn();
  } finally {
    sampler.stop();
  }
  const after = rssNow();
  const peak = { ui: sampler.peak.ui - before.ui, web: sampler.peak.web - before.web };
  return { value, before, after, peak };
}

// ---- the attacks ----

// Sequential calls to the HTTP server through the proxy reuse its connections.
async function attackUpstream() {
  const session = await openSession();
  await callTool(session, 'web__echo', { text: 'warm' });
  const calls = 200;
  const before = await upstreamConnections();
  for (let i = 0; i < calls; ++i) {
    const r = await callTool(session, 'web__echo', { text: `call ${i}` });
    if (r.result?.content?.[0]?.text !== `call ${i}`) throw new Error(`web__echo: ${JSON.stringify(r).slice(0, 200)}`);
  }
  // Less the one carrying the second count.
  const opened = (await upstreamConnections()) - before - 1;
  figure('upstream conns per sequential call', opened / calls, '', '< 0.05', opened / calls < 0.05, `${opened} new in ${calls} calls`);
}

// The SDK of 2025-06-18 through both endpoints.
async function attackSdk() {
  for (const endpoint of ['/mcp', '/mcp/web']) {
    const child = track(spawn('node', [path.join(fixtures, 'downstream_client.mjs'), `http://${HOST}:${proxyPort}${endpoint}`], {
      stdio: ['pipe', 'pipe', 'pipe'],
      env: { ...process.env, DOWNSTREAM_SDK: '@modelcontextprotocol/sdk-1-17', DOWNSTREAM_BEARER: token, DOWNSTREAM_NAME: 'sdk-1-17' },
    }));
    const lines = [];
    let buffered = '';
    let wake;
    child.stdout.on('data', (c) => {
      buffered += c;
      let at;
      while ((at = buffered.indexOf('\n')) >= 0) {
        lines.push(JSON.parse(buffered.slice(0, at)));
        buffered = buffered.slice(at + 1);
        wake?.();
      }
    });
    const next = async (pred) => within((async () => {
      for (;;) {
        const i = lines.findIndex(pred);
        if (i >= 0) return lines.splice(i, 1)[0];
        if (child.exitCode !== null) return lines.shift() ?? { event: 'exited' };
        await new Promise((r) => (wake = r));
      }
    })(), 30_000, `SDK client on ${endpoint}`);
    const connected = await next((l) => l.event === 'connected' || l.event === 'failed');
    let ok = connected.event === 'connected' && connected.protocolVersion === '2025-06-18';
    let detail = connected.event === 'connected' ? `protocol ${connected.protocolVersion}` : connected.message;
    if (ok) {
      const tool = endpoint === '/mcp' ? 'web__echo' : 'echo';
      child.stdin.write(`${JSON.stringify({ op: 'request', id: 1, method: 'tools/call', params: { name: tool, arguments: { text: 'old client' } } })}\n`);
      const r = await next((l) => l.id === 1);
      ok = r.event === 'result' && r.result?.content?.[0]?.text === 'old client';
      detail += ok ? ', tools/call answered' : `, tools/call: ${JSON.stringify(r).slice(0, 160)}`;
    }
    child.stdin.write(`${JSON.stringify({ op: 'close' })}\n`);
    await within(new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r))), 10_000, 'SDK client close');
    figure(`SDK 1.17 (2025-06-18) on ${endpoint}`, ok ? 'works' : 'fails', '', 'works', ok, detail);
  }
}

// initialize again and again on one session: refused, and the session keeps one client.
async function attackReinit() {
  const session = await openSession('/mcp', 'reinit');
  const attempts = 2000;
  let accepted = 0;
  let refused = 0;
  const codes = new Set();
  for (let i = 0; i < attempts; i += 16) {
    const batch = [];
    for (let j = i; j < Math.min(i + 16, attempts); ++j) batch.push(post('/mcp', { ...initializeMessage('again'), id: 10 + j }, { session }));
    for (const r of await Promise.all(batch)) {
      let m;
      try {
        m = answerOf(r.text);
      } catch {
        m = undefined;
      }
      if (m?.result) ++accepted;
      else if (m?.error) {
        ++refused;
        codes.add(m.error.code);
      } else codes.add(`HTTP ${r.status}`);
    }
  }
  const still = await callTool(session, 'stdio__echo', { text: 'still here' });
  figure('re-initialize on one session', 1 + accepted, 'clients', '1', accepted === 0,
    `${refused} of ${attempts} refused with ${[...codes].join(',')}; session ${still.result ? 'still answers' : 'lost'}`);
}

// A body trickled a byte every 25 s, at the default limits.
async function attackTrickle() {
  const session = await openSession();
  const body = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'stdio__echo', arguments: { text: 'x'.repeat(200) } } });
  const socket = net.createConnection(proxyPort, HOST);
  await new Promise((r) => socket.once('connect', r));
  const started = Date.now();
  socket.write(`POST /mcp HTTP/1.1\r\nHost: ${HOST}:${proxyPort}\r\nAuthorization: Bearer ${token}\r\n` +
    `Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nMcp-Session-Id: ${session}\r\n` +
    `MCP-Protocol-Version: 2025-11-25\r\nContent-Length: ${body.length}\r\n\r\n`);
  let sent = 0;
  const timer = setInterval(() => {
    if (!socket.destroyed && sent < body.length) socket.write(body[sent++]);
  }, 25_000);
  socket.write(body[sent++]);
  let answer = '';
  socket.on('data', (c) => (answer += c));
  socket.on('error', () => {});
  const closedAfter = await within(new Promise((r) => socket.once('close', () => r((Date.now() - started) / 1000))), 300_000, 'trickle')
    .catch(() => Infinity);
  clearInterval(timer);
  socket.destroy();
  const status = /^HTTP\/1\.1 (\d+)/.exec(answer)?.[1] ?? 'no answer';
  figure('trickled body closed after', closedAfter, 's', '<= 90 s', closedAfter <= 90, `${sent} bytes sent, answer ${status}`);
}

// An HTTP/2 client that never opens its window: 100 echo calls of 500 KB. The growth is
// shown at its peak and 5 s after the cut.
async function attackH2NeverReads() {
  const session = await openSession();
  const { value, before, peak } = await withRss(async () => {
    // node's own bound on what a session buffers (10 MB by default) would reset most of the
    // 100 streams itself (ENHANCE_YOUR_CALM) before they reach the proxy.
    const client = http2.connect(`http://${HOST}:${proxyPort}`, { settings: { initialWindowSize: 0 }, maxSessionMemory: 256 });
    client.on('error', () => {});
    await new Promise((r, j) => client.once('connect', r).once('error', j));
    const text = 'y'.repeat(500 * 1000);
    const started = Date.now();
    let heads = 0;
    let refused = 0;
    const closed = new Promise((r) => client.once('close', () => r((Date.now() - started) / 1000)));
    for (let i = 0; i < 100; ++i) {
      const body = JSON.stringify({ jsonrpc: '2.0', id: 100 + i, method: 'tools/call', params: { name: 'stdio__echo', arguments: { text } } });
      const stream = client.request({
        ':method': 'POST', ':path': '/mcp', authorization: `Bearer ${token}`, 'content-type': 'application/json',
        accept: 'application/json, text/event-stream', 'mcp-session-id': session, 'mcp-protocol-version': '2025-11-25',
      });
      stream.on('error', () => {});
      stream.on('response', () => ++heads);
      stream.on('close', () => (refused += stream.rstCode === http2.constants.NGHTTP2_REFUSED_STREAM ? 1 : 0));
      stream.end(body);
    }
    const after = await within(closed, 200_000, 'never-reading h2 client').catch(() => Infinity);
    client.destroy();
    return { after, heads, refused };
  });
  await sleep(5000);
  const left = rssNow().ui - before.ui;
  figure('never-reading h2 client cut after', value.after, 's', '<= 90 s', value.after <= 90,
    `ui peak +${peak.ui.toFixed(0)} MB, +${left.toFixed(0)} MB 5 s after the cut; ${value.heads} of 100 answers begun, ${value.refused} refused`);
}

// 20 s of h2load without Authorization, then how soon the window is calm again.
async function attackFlood(round) {
  const loadBefore = load();
  const { value: out, before, peak } = await withRss(async () =>
    run('h2load', ['-c', '4', '-m', '32', '-D', String(FLOOD_SECONDS), '-H', 'Accept: application/json, text/event-stream', `http://${HOST}:${proxyPort}/mcp`], { timeoutMs: 120_000 }));
  const refusals = /(\d+) 4xx/.exec(out.out)?.[1] ?? '?';
  // Calm: the first second after the flood from which on, for 30 s, each process uses
  // under a fifth of a core in every second.
  const seconds = CALM_WATCH_SECONDS;
  const busy = [];
  let prev = { ui: cpuTicks(appPid), web: cpuTicks(webPid) };
  const ended = Date.now();
  let afterPeak = { ui: 0, web: 0 };
  for (let i = 0; i < seconds; ++i) {
    await sleep(1000);
    const now = { ui: cpuTicks(appPid), web: cpuTicks(webPid) };
    busy.push(now.ui - prev.ui > 20 || now.web - prev.web > 20);
    prev = now;
    const r = rssNow();
    afterPeak = { ui: Math.max(afterPeak.ui, r.ui), web: Math.max(afterPeak.web, r.web) };
  }
  const calm = busy.lastIndexOf(true) + 1;
  const growth = { ui: Math.max(peak.ui, afterPeak.ui - before.ui), web: Math.max(peak.web, afterPeak.web - before.web) };
  const at = `round ${round}, load ${loadBefore}`;
  figure('flood: UI process peak growth', growth.ui, 'MB', '<= 150 MB', growth.ui <= 150, `${refusals} refusals, ${at}`);
  figure('flood: web process peak growth', growth.web, 'MB', '<= 150 MB', growth.web <= 150, at);
  figure('flood: window calm after', calm, 's', '<= 10 s', calm <= 10, `${(Date.now() - ended) / 1000 | 0} s watched, ${at}`);
}

// The eight bodies of amplifyOnce, for `tool`.
function amplifyBodies(tool) {
  const bodies = [];
  for (let i = 0; i < 8; ++i) {
    const head = `{"jsonrpc":"2.0","id":${10 + i},"method":"tools/call","params":{"name":"${tool}","arguments":{"a":[`;
    const tail = ']}}}';
    const items = Math.floor((8 * MB - head.length - tail.length + 1) / 3);
    bodies.push(head + Array(items).fill('{}').join(',') + tail);
  }
  return bodies;
}

// The same eight bodies written straight to the stdio server the proxy forwards them to (a
// fresh one, initialized): seconds until each answer. The server parses and refuses them one
// after the other, so this is the least a forwarded call can take.
async function serverAloneTimes(tool) {
  const child = track(spawn('node', [path.join(fixtures, 'echo.mjs')], { cwd: fixtures, stdio: ['pipe', 'pipe', 'ignore'] }));
  const waiting = new Map();
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const id = JSON.parse(pending.slice(0, end)).id;
      pending = pending.slice(end + 1);
      waiting.get(id)?.(performance.now());
      waiting.delete(id);
    }
  });
  const answered = (id, line) => new Promise((resolve) => {
    waiting.set(id, resolve);
    child.stdin.write(line + '\n');
  });
  // A server that never answers ends the run instead of holding it.
  const limit = setTimeout(() => child.kill('SIGKILL'), 120_000);
  child.on('close', () => {
    for (const resolve of waiting.values()) resolve(Number.NaN);
    waiting.clear();
  });
  child.stdin.on('error', () => {}); // a server gone is reported below, by its missing answers
  try {
    const ready = await answered(1, JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } } }));
    if (Number.isNaN(ready)) throw new Error('the stdio server alone did not start');
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
    const bodies = amplifyBodies(tool);
    const start = performance.now();
    const times = await Promise.all(bodies.map((body, i) => answered(10 + i, body).then((at) => (at - start) / 1000)));
    if (times.some(Number.isNaN)) throw new Error('the stdio server alone did not answer every call');
    return times;
  } finally {
    clearTimeout(limit);
    child.kill('SIGKILL');
  }
}

// 8 concurrent calls of 8 MiB bodies of [{},{},...], by curl, each with its own id: with a
// tool name the proxy itself refuses (no server of that slug), and, apart, with one it
// forwards to the stdio server, which refuses it.
// `alone` names the tool as the server sees it, for a forwarded call.
async function amplifyOnce(round, tool, label, alone) {
  const session = await openSession();
  const files = amplifyBodies(tool).map((body, i) => {
    const file = path.join(work, `amplify${i}.json`);
    fs.writeFileSync(file, body);
    return file;
  });
  const size = fs.statSync(files[0]).size;
  const loadBefore = load();
  const { value: runs, peak } = await withRss(async () => Promise.all(files.map((file) =>
    run('curl', ['-sS', '-w', '\n%{http_code} %{time_total}', '--max-time', '120', '-H', `Authorization: Bearer ${token}`,
      '-H', 'Content-Type: application/json', '-H', 'Accept: application/json, text/event-stream', '-H', `Mcp-Session-Id: ${session}`,
      '-H', 'MCP-Protocol-Version: 2025-11-25', '--data-binary', `@${file}`, `http://${HOST}:${proxyPort}/mcp`], { timeoutMs: 150_000 }))));
  const answers = runs.map((r) => {
    const lines = r.out.trim().split('\n');
    const [code, time] = lines.pop().split(' ');
    const body = lines.join('\n');
    // A JSON-RPC error, or a tool result that reports one: the SDK's stdio server answers an
    // unknown tool with an isError result, which holds no "message".
    const failed = /"isError":true/.test(body) ? `error result: ${/"text":"([^"]{0,60})/.exec(body)?.[1] ?? ''}` : null;
    const refusal = /"message":"([^"]{0,60})/.exec(body)?.[1] ?? failed ?? 'no JSON-RPC answer';
    return { code, time: Number(time), refusal };
  });
  const worst = Math.max(...answers.map((a) => a.time));
  const at = `round ${round}, load ${loadBefore}`;
  const codes = [...new Set(answers.map((a) => `HTTP ${a.code}: ${a.refusal}`))].join('; ');
  figure(`8 x 8 MiB ${label}: UI peak growth`, peak.ui, 'MB', '< 256 MB', peak.ui < 256, `${size} B each, ${codes}, ${at}`);
  const times = `times ${answers.map((a) => a.time.toFixed(2)).join(' ')}`;
  if (!alone) {
    figure(`8 x 8 MiB ${label}: slowest call`, worst, 's', '< 3 s', worst < 3, `${times}, ${at}`);
    return;
  }
  // A forwarded call waits for the server as well: what the proxy adds is judged, beside the
  // server's own time for the same bodies, measured in this run.
  const own = await serverAloneTimes(alone);
  const ownWorst = Math.max(...own);
  const added = worst - ownWorst;
  figure(`8 x 8 MiB ${label}: slowest call`, worst, 's', 'server + 3 s', added < 3,
    `${times}; the server alone ${ownWorst.toFixed(2)} s (${own.map((t) => t.toFixed(2)).join(' ')}), added ${added.toFixed(2)} s, ${at}`);
}

async function attackAmplify(round) {
  await amplifyOnce(round, 'no_such_tool', 'refused');
}

async function attackForwarded(round) {
  await amplifyOnce(round, 'stdio__no_such_tool', 'forwarded', 'no_such_tool');
}

// 250 flows whose tool name (and the session's client name) is 1 MB.
async function attackNames() {
  const big = 'n'.repeat(1000 * 1000);
  const { value, before, peak } = await withRss(async () => {
    const session = await openSession('/mcp', big);
    let answered = 0;
    for (let i = 0; i < 250; i += 5) {
      const batch = [];
      for (let j = 0; j < 5; ++j) batch.push(callTool(session, `stdio__${big}${i + j}`, {}));
      for (const r of await Promise.all(batch)) if (r.status === 200) ++answered;
    }
    // The page gets its events after the calls: give it time to take them in.
    await sleep(SMOKE ? 2000 : 10_000);
    return answered;
  });
  const after = rssNow();
  const growth = { ui: Math.max(peak.ui, after.ui - before.ui), web: Math.max(peak.web, after.web - before.web) };
  figure('250 flows of 1 MB names: UI growth', growth.ui, 'MB', '< 200 MB', growth.ui < 200, `${value} answered, now ${fmt(after)}`);
  figure('250 flows of 1 MB names: web growth', growth.web, 'MB', '< 200 MB', growth.web < 200);
}

// 20,000 initialize requests, each a new session never ended.
async function attackSessions() {
  const attempts = 20_000;
  const started = Date.now();
  const statuses = {};
  const { peak } = await withRss(async () => {
    let next = 0;
    const worker = async () => {
      while (next < attempts) {
        const i = next++;
        const r = await post('/mcp', initializeMessage(`session-${i}`));
        statuses[r.status] = (statuses[r.status] ?? 0) + 1;
      }
    };
    await Promise.all(Array.from({ length: 16 }, worker));
  });
  const seconds = (Date.now() - started) / 1000;
  const works = await proxiedCallWorks();
  figure('20,000 session attempts: UI growth', peak.ui, 'MB', '< 200 MB', peak.ui < 200,
    `${(attempts / seconds).toFixed(0)}/s, HTTP ${JSON.stringify(statuses)}, a new call ${works ? 'works' : 'FAILS'}`);
}

// 1,100 silent TCP connections, then a proxied call and a file the program writes.
async function attackIdle() {
  const fdsBefore = fdCount(appPid);
  const sockets = [];
  for (let i = 0; i < 1100; ++i) {
    const s = net.createConnection(proxyPort, HOST);
    s.on('error', () => {});
    sockets.push(s);
    if (i % 100 === 99) await sleep(100);
  }
  await sleep(2000);
  const open = sockets.filter((s) => !s.destroyed && s.readyState === 'open').length;
  const fdsDuring = fdCount(appPid);
  const works = await proxiedCallWorks().catch((e) => `fails: ${e.message}`);
  // A command that writes a file while they are open: the rail's collapse button saves the
  // preferences ("ui_set_prefs"), which rewrites the state file through a new temporary file.
  const stateFile = path.join(dataDir, 'app_state.json');
  const collapsed = () => /"railCollapsed":\s*true/.test(fs.readFileSync(stateFile, 'utf8'));
  const wasCollapsed = collapsed();
  const origin = windowOrigin(xvfb.display);
  await x11Click(xvfb.display, origin.x + RAIL_TOGGLE.x, origin.y + RAIL_TOGGLE.y);
  const saved = await waitFor('the saved preference', 10_000, async () => collapsed() !== wasCollapsed).catch(() => false);
  const fdsPeak = fdCount(appPid);
  const logged = fs.readdirSync(path.join(dataDir, 'logs')).map((f) => fs.readFileSync(path.join(dataDir, 'logs', f), 'utf8')).join('');
  const emfile = (logged.match(/Too many open files/g) ?? []).length;
  const fds = `${open} of 1100 open at the client, program fds ${fdsBefore} -> ${fdsDuring} -> ${fdsPeak} of 1024, ${emfile} "Too many open files" in its log`;
  figure('1,100 idle: proxied call', works === true ? 'works' : String(works), '', 'works', works === true, fds);
  figure('1,100 idle: ui_set_prefs saved', saved ? 'works' : 'fails', '', 'works', saved === true);
  for (const s of sockets) s.destroy();
}

const table = {
  upstream: attackUpstream, sdk: attackSdk, reinit: attackReinit, trickle: attackTrickle, h2read: attackH2NeverReads,
  flood: attackFlood, amplify: attackAmplify, forwarded: attackForwarded, names: attackNames, sessions: attackSessions, idle: attackIdle,
};
const timed = new Set(['flood', 'amplify']);
// Each attack (each round of a timed one) meets a program started afresh, so no attack's
// leftovers are another's baseline.
let notCarriedOut = 0;
for (const name of chosen) {
  for (let round = 1; round <= (timed.has(name) ? rounds : 1); ++round) {
    try {
      await startProgram();
      log(`${name} ${round}: program ${appPid}, web ${webPid}, ${fmt(rssNow())}, fds ${fdCount(appPid)}, load ${load()}`);
      await table[name](round);
    } catch (e) {
      figure(name, `error: ${e.message}`, '', '-', false);
      ++notCarriedOut;
    }
    await stopProgram();
  }
}
const failed = results.filter((r) => !r.pass).length;
console.log(`${results.length - failed} of ${results.length} figures within their bounds; load ${load()}`);
// A figure past its bound is a finding (1); an attack that could not be carried out means
// the benchmark itself is broken (3).
process.exit(notCarriedOut ? 3 : failed ? 1 : 0);
