// The client side of bench_proxy: the TypeScript SDK's Client over Streamable HTTP,
// measured inside this process so node's start-up and the handshakes are not counted.
//
//   node proxy_bench.mjs <fixtures dir> calls <targets JSON>
//   node proxy_bench.mjs <fixtures dir> list <proxy "/mcp" URL> <servers> <tools each>
//
// "calls": targets is an object by name of {url, tool}; every target gets the same calls
// of the echo tool, in rounds that take the targets in turn, so a change of machine load
// falls on all of them alike. A target {relay: <upstream URL>, tool} is the SDK relay
// (proxy_relay.mjs) in a process of its own, started here in front of that upstream; its
// RSS after the calls is reported. A target's "upstream" names a fixture server whose
// GET /connections count is read around each of the target's turns, so the connections
// the upstream accepted per call are reported too. "list" times tools/list over the proxy's "/mcp" against
// listing the same catalog.mjs servers straight over stdio, all at once. The bearer token
// for the proxy comes in PROXY_BENCH_TOKEN and goes only to targets marked "bearer".
//
// Prints one JSON line on stdout; anything else goes to stderr.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath, pathToFileURL } from 'node:url';

// Node's fetch keeps an abort listener on the transport's one signal per request until
// the garbage collector takes it, so thousands of calls trip this warning once per call;
// every other warning is still printed.
const printWarning = process.listeners('warning');
process.removeAllListeners('warning');
process.on('warning', (w) => {
  if (w.name !== 'MaxListenersExceededWarning') for (const l of printWarning) l(w);
});

const [fixtures, mode, ...rest] = process.argv.slice(2);
if (!fixtures || !mode) {
  console.error('usage: proxy_bench.mjs <fixtures dir> calls <targets JSON> | list <url> <servers> <tools each>');
  process.exit(2);
}

// bench/ has no node_modules of its own: load the SDK the fixtures installed.
const sdk = join(fixtures, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client');
const load = (file) => import(pathToFileURL(join(sdk, file)).href);
const { Client } = await load('index.js');
const { StreamableHTTPClientTransport } = await load('streamableHttp.js');
const { StdioClientTransport } = await load('stdio.js');

// make bench-smoke (BENCH_SMOKE=1) only shows that the benchmark runs: the least of each.
const SMOKE = (process.env.BENCH_SMOKE ?? '0') !== '0';
const SEQUENTIAL_CALLS = SMOKE ? 8 : 2000;
const CONCURRENT_CALLS = SMOKE ? 8 : 5000;
const IN_FLIGHT = SMOKE ? 4 : 32;
const LARGE_CALLS = SMOKE ? 4 : 300;
const WARMUP_CALLS = SMOKE ? 2 : 200;
const ROUNDS = SMOKE ? 1 : 4;
const LIST_ROUNDS = SMOKE ? 1 : 40;
const SMALL_TEXT = 'the quick brown fox jumps over the lazy dog';
// 60 KB of text that JSON carries unescaped, so the result is 60 KB on the wire.
const LARGE_TEXT = 'abcdefghijklmnopqrstuvwxyz0123456789 '.repeat(1700).slice(0, 60 * 1024);

const bearer = process.env.PROXY_BENCH_TOKEN;

function newClient() {
  return new Client({ name: 'proxy-bench', version: '1.0.0' }, { capabilities: {} });
}

async function connectHttp(url, withBearer) {
  if (withBearer && !bearer) throw new Error('PROXY_BENCH_TOKEN is not set');
  const requestInit = withBearer ? { headers: { Authorization: `Bearer ${bearer}` } } : undefined;
  const client = newClient();
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit }));
  return client;
}

async function call(client, tool, text) {
  const r = await client.callTool({ name: tool, arguments: { text } });
  if (r.content?.[0]?.text !== text) throw new Error(`unexpected result from ${tool}: ${JSON.stringify(r).slice(0, 300)}`);
}

function summary(us) {
  const sorted = [...us].sort((a, b) => a - b);
  const n = sorted.length;
  return {
    calls: n,
    mean_us: sorted.reduce((a, b) => a + b, 0) / n,
    median_us: sorted[Math.floor(n / 2)],
    p99_us: sorted[Math.min(n - 1, Math.floor(n * 0.99))],
  };
}

async function timedCalls(client, tool, text, n, into) {
  for (let i = 0; i < n; ++i) {
    const start = performance.now();
    await call(client, tool, text);
    into.push((performance.now() - start) * 1000);
  }
}

async function concurrentCalls(client, tool, n) {
  let next = 0;
  const worker = async () => {
    while (next++ < n) await call(client, tool, SMALL_TEXT);
  };
  const start = performance.now();
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  return (performance.now() - start) * 1000;
}

// Starts the SDK relay in front of `upstream`; resolves to {url, pid, stop} once it listens.
function startRelay(upstream) {
  const script = join(dirname(fileURLToPath(import.meta.url)), 'proxy_relay.mjs');
  const child = spawn(process.execPath, [script, fixtures, upstream], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`proxy_relay exited with ${code} before listening`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^listening (\d+)\n/.exec(out);
      if (!m) return;
      child.removeAllListeners('exit');
      resolve({ url: `http://127.0.0.1:${m[1]}/mcp`, pid: child.pid, stop: () => child.stdin.end() });
    });
  });
}

// Resident set of a process in KiB, from /proc.
function rssKib(pid) {
  const m = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no VmRSS for process ${pid}`);
  return Number(m[1]);
}

// TCP connections the fixture server at `mcpUrl` has accepted so far (its GET /connections).
async function acceptedConnections(mcpUrl) {
  const r = await fetch(new URL('/connections', mcpUrl));
  if (!r.ok) throw new Error(`GET /connections: ${r.status}`);
  return (await r.json()).count;
}

async function calls(targets) {
  const names = Object.keys(targets);
  const relays = {};
  for (const name of names) {
    if (targets[name].relay === undefined) continue;
    relays[name] = await startRelay(targets[name].relay);
    targets[name] = { ...targets[name], url: relays[name].url };
  }
  const clients = {};
  for (const name of names) clients[name] = await connectHttp(targets[name].url, Boolean(targets[name].bearer));
  for (const name of names) {
    for (let i = 0; i < WARMUP_CALLS; ++i) await call(clients[name], targets[name].tool, SMALL_TEXT);
    for (let i = 0; i < 20; ++i) await call(clients[name], targets[name].tool, LARGE_TEXT);
  }
  const seq = Object.fromEntries(names.map((n) => [n, []]));
  const large = Object.fromEntries(names.map((n) => [n, []]));
  const concurrentUs = Object.fromEntries(names.map((n) => [n, 0]));
  const accepted = Object.fromEntries(names.map((n) => [n, 0]));
  // Each round starts with the next target, so none always goes first.
  for (let round = 0; round < ROUNDS; ++round) {
    for (let k = 0; k < names.length; ++k) {
      const name = names[(round + k) % names.length];
      const { tool, upstream } = targets[name];
      const before = upstream === undefined ? 0 : await acceptedConnections(upstream);
      await timedCalls(clients[name], tool, SMALL_TEXT, SEQUENTIAL_CALLS / ROUNDS, seq[name]);
      concurrentUs[name] += await concurrentCalls(clients[name], tool, CONCURRENT_CALLS / ROUNDS);
      await timedCalls(clients[name], tool, LARGE_TEXT, LARGE_CALLS / ROUNDS, large[name]);
      if (upstream !== undefined) accepted[name] += (await acceptedConnections(upstream)) - before;
    }
  }
  const relayRss = Object.fromEntries(Object.entries(relays).map(([n, r]) => [n, rssKib(r.pid)]));
  await Promise.all(names.map((n) => clients[n].close()));
  for (const r of Object.values(relays)) r.stop();
  const out = { in_flight: IN_FLIGHT, large_bytes: LARGE_TEXT.length };
  const callsEach = SEQUENTIAL_CALLS + CONCURRENT_CALLS + LARGE_CALLS;
  for (const name of names) {
    out[name] = {
      sequential: summary(seq[name]),
      concurrent: { calls: CONCURRENT_CALLS, us_per_call: concurrentUs[name] / CONCURRENT_CALLS },
      large: summary(large[name]),
    };
    if (targets[name].upstream !== undefined) out[name].upstream_connections_per_call = accepted[name] / callsEach;
    if (relayRss[name] !== undefined) out[name].rss_kib = relayRss[name];
  }
  return out;
}

async function list(url, servers, toolsEach) {
  const expected = servers * toolsEach;
  const direct = await Promise.all(
    Array.from({ length: servers }, async () => {
      const client = newClient();
      await client.connect(
        new StdioClientTransport({
          command: process.execPath,
          args: [join(fixtures, 'catalog.mjs')],
          env: { ...process.env, FIXTURE_TOOL_COUNT: String(toolsEach) },
        }),
      );
      return client;
    }),
  );
  const proxied = await connectHttp(url, true);
  const listDirect = async () => {
    const pages = await Promise.all(direct.map((c) => c.listTools()));
    const n = pages.reduce((a, p) => a + p.tools.length, 0);
    if (n !== expected) throw new Error(`direct listing gave ${n} tools, not ${expected}`);
  };
  const listProxied = async () => {
    const page = await proxied.listTools();
    if (page.tools.length !== expected || page.nextCursor !== undefined)
      throw new Error(`"/mcp" listed ${page.tools.length} tools (next cursor ${page.nextCursor}), not ${expected}`);
  };
  const sides = { direct: listDirect, proxied: listProxied };
  const us = { direct: [], proxied: [] };
  for (let i = 0; i < 5; ++i) {
    await listDirect();
    await listProxied();
  }
  for (let round = 0; round < LIST_ROUNDS; ++round) {
    const order = round % 2 === 0 ? ['direct', 'proxied'] : ['proxied', 'direct'];
    for (const side of order) {
      const start = performance.now();
      await sides[side]();
      us[side].push((performance.now() - start) * 1000);
    }
  }
  await Promise.all([...direct, proxied].map((c) => c.close()));
  return { servers, tools: expected, direct: summary(us.direct), proxied: summary(us.proxied) };
}

const count = (s) => {
  const v = Number.parseInt(s, 10);
  if (!(v > 0)) throw new Error(`not a positive count: ${s}`);
  return v;
};

let out;
if (mode === 'calls') out = await calls(JSON.parse(rest[0]));
else if (mode === 'list') out = await list(rest[0], count(rest[1]), count(rest[2]));
else {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}
process.stdout.write(JSON.stringify(out) + '\n');
