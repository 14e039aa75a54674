// The driver of bench_proxy_http: starts one server (ours: the benchmark binary's
// "--serve" mode, a real proxy with its bearer gate; the reference: the SDK's stateful
// Streamable HTTP server in tests/fixtures/http_sdk.mjs), measures it and prints one JSON
// line on stdout; anything else goes to stderr.
//
//   node proxy_http_bench.mjs <fixtures dir> <bench binary> <ours|reference> call <h1|h2c>
//   node proxy_http_bench.mjs <fixtures dir> <bench binary> <ours|reference> rate <h1|h2c>
//   node proxy_http_bench.mjs <fixtures dir> <bench binary> <ours|reference> rss
//
// call: one initialised session, h2load -c 1 POSTing one tools/call "echo" again and again;
//       per-call times from h2load's request log.
// rate: 32 sessions, each driven by its own h2load -c 1 process with its own request id,
//       all let go at once; calls per second over the time all 32 were running.
// rss:  500 sessions, each with its GET stream held open on a connection of its own; the
//       server's VmRSS before and after, per session.
// Every h2load answer is checked: all 2xx, and as many body bytes per answer as the one
// echo answer curl fetched and checked by hand before. Loopback only; every wait bounded.
import { execFile, execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [fixtures, benchBinary, side, measure, protocol = 'h1'] = process.argv.slice(2);
if (!fixtures || !benchBinary || !['ours', 'reference'].includes(side) || !['call', 'rate', 'rss'].includes(measure) ||
    !['h1', 'h2c'].includes(protocol)) {
  console.error('usage: proxy_http_bench.mjs <fixtures dir> <bench binary> <ours|reference> call|rate|rss [h1|h2c]');
  process.exit(2);
}

const HOST = '127.0.0.1';
const PROTOCOL_VERSION = '2025-11-25';
// make bench-smoke (BENCH_SMOKE=1) only shows that the benchmark runs: the least of each.
const SMOKE = (process.env.BENCH_SMOKE ?? '0') !== '0';
const CALL_WARMUP = SMOKE ? 5 : 500;
const CALLS = SMOKE ? 20 : 5000;
const SESSIONS = SMOKE ? 2 : 32;
const RATE_WARMUP = SMOKE ? 5 : 100;
const CALLS_PER_SESSION = SMOKE ? 50 : 500;
const RSS_SESSIONS = SMOKE ? 4 : 500;
const RSS_OPENING_AT_ONCE = SMOKE ? 2 : 50;
const START_TIMEOUT_MS = 20_000;
const H2LOAD_TIMEOUT_MS = 120_000;
const REQUEST_TIMEOUT_MS = 10_000;
const TEXT = 'the quick brown fox jumps over the lazy dog';
const ARGUMENTS = { text: TEXT };
// Ours answers echo with the arguments as JSON text, the SDK fixture with the text itself.
const EXPECTED_TEXT = side === 'ours' ? JSON.stringify(ARGUMENTS) : TEXT;

const work = mkdtempSync(join(tmpdir(), 'proxy-http-bench-'));

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// ---- the servers ----

async function startServer() {
  const token = randomBytes(24).toString('hex');
  const child = side === 'ours'
    ? spawn(benchBinary, ['--serve'], { env: { ...process.env, PROXY_BENCH_TOKEN: token }, stdio: ['pipe', 'pipe', 'inherit'] })
    : spawn(process.execPath, [join(fixtures, 'http_sdk.mjs')], {
        env: { ...process.env, FIXTURE_MODE: 'stateful', FIXTURE_NO_LOG: '1', FIXTURE_H2C: protocol === 'h2c' ? '1' : '0' },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
  const exited = new Promise((_, reject) => child.once('exit', (code) => reject(new Error(`server exited (${code})`))));
  const listening = new Promise((resolve) => {
    let seen = '';
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /^listening (\d+)$/m.exec(seen);
      if (m) resolve(Number(m[1]));
    });
  });
  const port = await withTimeout(Promise.race([listening, exited]), START_TIMEOUT_MS, 'server start');
  exited.catch(() => {});
  return {
    port,
    pid: child.pid,
    headers: side === 'ours' ? { authorization: `Bearer ${token}` } : {},
    async stop() {
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await withTimeout(gone, START_TIMEOUT_MS, 'server stop').catch((e) => {
        child.kill('SIGKILL');
        throw e;
      });
    },
  };
}

function statusKib(pid, key) {
  const m = new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no ${key} for ${pid}`);
  return Number(m[1]);
}

// The server's CPU time (all its threads) and context switches (summed over its threads,
// as each thread counts its own), for the cost per call that latency alone hides.
const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function serverUsage(pid) {
  // Fields after the command name, which is in parentheses and may hold blanks.
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpuUs = ((Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND) * 1e6;
  let switches = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)/gm)) switches += Number(m[1]);
    } catch {
      // A thread that ended meanwhile.
    }
  }
  return { cpuUs, switches };
}

function usagePerCall(before, after, calls) {
  return {
    server_cpu_us_per_call: (after.cpuUs - before.cpuUs) / calls,
    server_switches_per_call: (after.switches - before.switches) / calls,
  };
}

// ---- sessions over node's HTTP/1.1 client ----

const postAgent = new http.Agent({ keepAlive: true, maxSockets: 8 });

function baseHeaders(server, sessionId) {
  const headers = {
    accept: 'application/json, text/event-stream',
    'mcp-protocol-version': PROTOCOL_VERSION,
    ...server.headers,
  };
  if (sessionId) headers['mcp-session-id'] = sessionId;
  return headers;
}

// The sessions are opened over the protocol measured: the reference speaks only one.
let h2client = null;

function exchange(server, headers, body) {
  if (protocol === 'h1') {
    return new Promise((resolve, reject) => {
      const req = http.request({ host: HOST, port: server.port, path: '/mcp', method: 'POST', headers, agent: postAgent }, (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => { text += c; });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
        res.on('error', reject);
      });
      req.on('error', reject);
      req.end(body);
    });
  }
  h2client ??= http2.connect(`http://${HOST}:${server.port}`);
  return new Promise((resolve, reject) => {
    const stream = h2client.request({ ':method': 'POST', ':path': '/mcp', ...headers });
    let head = null;
    let text = '';
    stream.setEncoding('utf8');
    stream.on('response', (h) => { head = h; });
    stream.on('data', (c) => { text += c; });
    stream.on('end', () => resolve({ status: head?.[':status'], headers: head ?? {}, text }));
    stream.on('error', reject);
    stream.end(body);
  });
}

function post(server, sessionId, message) {
  const body = JSON.stringify(message);
  const headers = { ...baseHeaders(server, sessionId), 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) };
  return withTimeout(exchange(server, headers, body), REQUEST_TIMEOUT_MS, `POST ${message.method}`);
}

// The JSON-RPC messages of an answer, whether one JSON body or an SSE stream.
function messagesOf(answer) {
  if ((answer.headers['content-type'] ?? '').startsWith('application/json')) return [JSON.parse(answer.text)];
  return answer.text.split('\n').filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim())
    .filter((d) => d.length > 0).map((d) => JSON.parse(d));
}

async function openSession(server) {
  const init = await post(server, null, {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: PROTOCOL_VERSION, capabilities: {}, clientInfo: { name: 'proxy-http-bench', version: '1' } },
  });
  const sessionId = init.headers['mcp-session-id'];
  const result = messagesOf(init).find((m) => m.id === 0);
  if (init.status !== 200 || !sessionId || !result?.result) throw new Error(`initialize: ${init.status} ${init.text.slice(0, 200)}`);
  const initialized = await post(server, sessionId, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (initialized.status !== 202) throw new Error(`notifications/initialized: ${initialized.status}`);
  return sessionId;
}

// A GET stream on a connection of its own, resolved once its head is in; the caller
// destroys the returned request to close it.
function openStream(server, sessionId) {
  const opened = new Promise((resolve, reject) => {
    const req = http.request({ host: HOST, port: server.port, path: '/mcp', method: 'GET', agent: false,
      headers: { ...baseHeaders(server, sessionId), accept: 'text/event-stream' } }, (res) => {
      if (res.statusCode !== 200 || !(res.headers['content-type'] ?? '').startsWith('text/event-stream')) {
        reject(new Error(`GET stream: ${res.statusCode} ${res.headers['content-type']}`));
        req.destroy();
        return;
      }
      res.on('data', () => {});
      res.on('error', () => {});
      resolve(req);
    });
    req.on('error', reject);
    req.end();
  });
  return withTimeout(opened, REQUEST_TIMEOUT_MS, 'GET stream');
}

// ---- h2load ----

function callBody(id) {
  return JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: ARGUMENTS } });
}

function requestHeaders(server, sessionId) {
  const all = { ...baseHeaders(server, sessionId), 'content-type': 'application/json' };
  return Object.entries(all).map(([k, v]) => `${k}: ${v}`);
}

// One call fetched with curl over the same protocol and checked: status 200 and an echo
// result holding the text sent. Returns the body's length in bytes.
function checkedByCurl(server, sessionId, id) {
  const args = ['-s', '--max-time', '10', protocol === 'h1' ? '--http1.1' : '--http2-prior-knowledge',
    '-o', '-', '-w', '\n%{http_code} %{http_version}', '-X', 'POST', '--data-binary', callBody(id)];
  for (const h of requestHeaders(server, sessionId)) args.push('-H', h);
  args.push(`http://${HOST}:${server.port}/mcp`);
  let out;
  try {
    out = execFileSync('curl', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    // Its own message would repeat the command line, the bearer token with it.
    throw new Error(`curl failed (${e.status ?? e.signal}): ${e.stderr}`);
  }
  const cut = out.lastIndexOf('\n');
  const body = out.slice(0, cut);
  const [status, version] = out.slice(cut + 1).split(' ');
  if (status !== '200' || version !== (protocol === 'h1' ? '1.1' : '2')) throw new Error(`curl: status ${status}, HTTP ${version}`);
  const messages = messagesOf({ headers: { 'content-type': body.startsWith('{') ? 'application/json' : 'text/event-stream' }, text: body });
  const answer = messages.find((m) => m.id === id);
  const content = answer?.result?.content;
  if (!Array.isArray(content) || content[0]?.type !== 'text' || content[0].text !== EXPECTED_TEXT || answer.result.isError)
    throw new Error(`curl: not an echo result: ${body.slice(0, 300)}`);
  return Buffer.byteLength(body);
}

// One h2load run, held by a shell until go() writes a line to its stdin: spawning a
// process from node takes tens of milliseconds, so runs started one after another would
// barely overlap. `spawned` resolves once the shell is waiting.
function h2loadRun(server, sessionId, id, calls, logFile) {
  const bodyFile = join(work, `body-${id}.json`);
  writeFileSync(bodyFile, callBody(id));
  const args = ['-n', String(calls), '-c', '1', '-m', '1', '-t', '1', '-d', bodyFile];
  if (protocol === 'h1') args.push('--h1');
  for (const h of requestHeaders(server, sessionId)) args.push('-H', h);
  if (logFile) args.push('--log-file', logFile);
  args.push(`http://${HOST}:${server.port}/mcp`);
  let child;
  const result = new Promise((resolve, reject) => {
    child = execFile('sh', ['-c', 'read go && exec h2load "$@"', 'h2load', ...args],
      { timeout: H2LOAD_TIMEOUT_MS, maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
        // Its own message would repeat the command line, the bearer token with it.
        if (error) reject(new Error(`h2load failed (${error.code ?? error.signal}): ${stderr}${stdout}`));
        else resolve(stdout);
      });
  }).then((out) => parseH2load(out, calls));
  const spawned = new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', reject);
  });
  return { spawned, go: () => child.stdin.end('go\n'), result };
}

async function h2load(server, sessionId, id, calls, logFile) {
  const run = h2loadRun(server, sessionId, id, calls, logFile);
  await run.spawned;
  run.go();
  return run.result;
}

// Runs with the same number of calls on every session, all let go at once.
async function h2loadAll(server, sessions, calls, logs) {
  const runs = sessions.map((s, i) => h2loadRun(server, s, i + 1, calls, logs?.[i]));
  await Promise.all(runs.map((r) => r.spawned));
  for (const r of runs) r.go();
  return Promise.all(runs.map((r) => r.result));
}

// h2load's summary, refused unless every request was answered 2xx.
function parseH2load(out, calls) {
  const finished = /finished in ([\d.]+)(s|ms|us), ([\d.]+) req\/s/.exec(out);
  const requests = /requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, (\d+) failed, (\d+) errored, (\d+) timeout/.exec(out);
  const codes = /status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx/.exec(out);
  const traffic = /traffic: .*?\((\d+)\) total, .*?\((\d+)\) headers .*?, .*?\((\d+)\) data/.exec(out);
  const application = /Application protocol: (\S+)/.exec(out);
  if (!finished || !requests || !codes || !traffic || !application) throw new Error(`h2load output not understood:\n${out}`);
  if (Number(requests[4]) !== calls || Number(codes[1]) !== calls) throw new Error(`h2load: not every call answered 2xx:\n${out}`);
  const wanted = protocol === 'h1' ? 'http/1.1' : 'h2c';
  if (application[1] !== wanted) throw new Error(`h2load spoke ${application[1]}, not ${wanted}`);
  const unit = { s: 1, ms: 1e-3, us: 1e-6 }[finished[2]];
  return { seconds: Number(finished[1]) * unit, rate: Number(finished[3]), dataBytes: Number(traffic[3]) };
}

// As many body bytes per answer as the checked one (HTTP/1.1 adds its chunk framing, the
// same for every answer): an error or a different answer would change the count.
function checkBytes(result, calls, perAnswer, framed) {
  const each = result.dataBytes / calls;
  if (framed ? each < perAnswer || each > perAnswer + 64 : each !== perAnswer)
    throw new Error(`h2load: ${each} data bytes per answer, the checked echo answer has ${perAnswer}`);
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

// h2load's log: start time (microseconds since the epoch), status, duration in
// microseconds, one request a line.
function requestsOf(logFile) {
  const lines = readFileSync(logFile, 'utf8').split('\n').filter((l) => l.length > 0);
  return lines.map((l) => {
    const [start, status, us] = l.split('\t').map(Number);
    if (status < 200 || status > 299) throw new Error(`logged status ${status}`);
    return { start, end: start + us, us };
  });
}

// The calls per second while all the runs were going at once: from the last run's first
// request to the first run's last answer. Summing each run's own rate would count runs
// that started late or ended early as if they had overlapped.
function overlapRate(runs) {
  const from = Math.max(...runs.map((r) => Math.min(...r.map((q) => q.start))));
  const to = Math.min(...runs.map((r) => Math.max(...r.map((q) => q.end))));
  // A smoke run's few calls cannot overlap this long; its figures are not read.
  if (to - from < (SMOKE ? 1 : 100_000)) throw new Error(`the runs were all going at once for only ${to - from} us`);
  let answered = 0;
  for (const r of runs) for (const q of r) if (q.end > from && q.end <= to) answered++;
  return { rate: answered / ((to - from) / 1e6), window_us: to - from };
}

async function measureCall(server) {
  const sessionId = await openSession(server);
  const perAnswer = checkedByCurl(server, sessionId, 1);
  const framed = protocol === 'h1';
  const warm = await h2load(server, sessionId, 1, CALL_WARMUP, null);
  checkBytes(warm, CALL_WARMUP, perAnswer, framed);
  const logFile = join(work, 'calls.log');
  const before = serverUsage(server.pid);
  const run = await h2load(server, sessionId, 1, CALLS, logFile);
  const cost = usagePerCall(before, serverUsage(server.pid), CALLS);
  checkBytes(run, CALLS, perAnswer, framed);
  const us = requestsOf(logFile).map((q) => q.us);
  if (us.length !== CALLS) throw new Error(`h2load logged ${us.length} of ${CALLS} calls`);
  const sorted = [...us].sort((a, b) => a - b);
  return {
    calls: CALLS,
    mean_us: us.reduce((a, b) => a + b, 0) / us.length,
    median_us: percentile(sorted, 0.5),
    p99_us: percentile(sorted, 0.99),
    wall_us_per_call: (run.seconds * 1e6) / CALLS,
    ...cost,
  };
}

async function measureRate(server) {
  const sessions = [];
  for (let i = 0; i < SESSIONS; i++) sessions.push(await openSession(server));
  const perAnswer = [];
  // Ids 1..32, one per session; answers of ids with more digits are longer by as much.
  sessions.forEach((s, i) => perAnswer.push(checkedByCurl(server, s, i + 1)));
  const framed = protocol === 'h1';
  const warm = await h2loadAll(server, sessions, RATE_WARMUP, null);
  warm.forEach((r, i) => checkBytes(r, RATE_WARMUP, perAnswer[i], framed));
  const start = process.hrtime.bigint();
  const logs = sessions.map((_, i) => join(work, `rate-${i + 1}.log`));
  const before = serverUsage(server.pid);
  const runs = await h2loadAll(server, sessions, CALLS_PER_SESSION, logs);
  const wallSeconds = Number(process.hrtime.bigint() - start) / 1e9;
  const cost = usagePerCall(before, serverUsage(server.pid), SESSIONS * CALLS_PER_SESSION);
  runs.forEach((r, i) => checkBytes(r, CALLS_PER_SESSION, perAnswer[i], framed));
  const requests = logs.map(requestsOf);
  requests.forEach((r) => {
    if (r.length !== CALLS_PER_SESSION) throw new Error(`h2load logged ${r.length} of ${CALLS_PER_SESSION} calls`);
  });
  const overlap = overlapRate(requests);
  const calls = SESSIONS * CALLS_PER_SESSION;
  return {
    calls,
    sessions: SESSIONS,
    calls_per_second: overlap.rate,
    overlap_us: overlap.window_us,
    summed_calls_per_second: runs.reduce((a, r) => a + r.rate, 0),
    wall_calls_per_second: calls / wallSeconds,
    ...cost,
  };
}

async function measureRss(server) {
  // One session with its stream opened and closed first, so the code paths are in memory.
  {
    const warm = await openSession(server);
    const stream = await openStream(server, warm);
    stream.destroy();
  }
  const before = statusKib(server.pid, 'VmRSS');
  const streams = [];
  try {
    for (let opened = 0; opened < RSS_SESSIONS; opened += RSS_OPENING_AT_ONCE) {
      const batch = [];
      for (let i = opened; i < Math.min(RSS_SESSIONS, opened + RSS_OPENING_AT_ONCE); i++)
        batch.push(openSession(server).then((id) => openStream(server, id)));
      streams.push(...(await Promise.all(batch)));
    }
    const after = statusKib(server.pid, 'VmRSS');
    return {
      sessions: RSS_SESSIONS,
      rss_before_kib: before,
      rss_after_kib: after,
      kib_per_session: (after - before) / RSS_SESSIONS,
      threads: readdirSync(`/proc/${server.pid}/task`).length,
    };
  } finally {
    for (const s of streams) s.destroy();
  }
}

const server = await startServer();
let result;
try {
  if (measure === 'call') result = await measureCall(server);
  else if (measure === 'rate') result = await measureRate(server);
  else result = await measureRss(server);
} finally {
  postAgent.destroy();
  h2client?.close();
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
console.log(JSON.stringify({ side, protocol: measure === 'rss' ? 'http/1.1' : protocol, ...result }));
