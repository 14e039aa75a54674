// The reference side of bench_stdio_client: the TypeScript SDK client driving the echo
// fixture over stdio, measured inside this process so node's start-up is not counted.
//
//   node --expose-gc ts_client_bench.mjs <fixtures dir> sequential N
//   node --expose-gc ts_client_bench.mjs <fixtures dir> concurrent N C
//   node --expose-gc ts_client_bench.mjs <fixtures dir> connections K
//
// Prints one JSON line on stdout; anything else goes to stderr.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import v8 from 'node:v8';

const [fixtures, mode, ...rest] = process.argv.slice(2);
if (!fixtures || !mode) {
  console.error('usage: ts_client_bench.mjs <fixtures dir> sequential N | concurrent N C | connections K');
  process.exit(2);
}

// bench/ has no node_modules of its own: load the SDK the fixtures installed.
const sdk = join(fixtures, 'node_modules/@modelcontextprotocol/sdk/dist/esm/client');
const { Client } = await import(pathToFileURL(join(sdk, 'index.js')).href);
const { StdioClientTransport } = await import(pathToFileURL(join(sdk, 'stdio.js')).href);

// As in bench_stdio_client.cpp: the least in a smoke run (BENCH_SMOKE=1).
const WARMUP_CALLS = (process.env.BENCH_SMOKE ?? '0') !== '0' ? 2 : 200;
// The same arguments the C++ side sends.
const ARGS = { name: 'echo', arguments: { text: 'the quick brown fox jumps over the lazy dog' } };

async function connect() {
  // The same capabilities our client declares, so both handshakes are alike.
  const client = new Client(
    { name: 'ts-client-bench', version: '1.0.0' },
    { capabilities: { roots: {}, sampling: {}, elicitation: {} } },
  );
  const transport = new StdioClientTransport({ command: process.execPath, args: [join(fixtures, 'echo.mjs')] });
  await client.connect(transport);
  return client;
}

async function call(client) {
  const r = await client.callTool(ARGS);
  if (r.content?.[0]?.text !== ARGS.arguments.text) throw new Error(`unexpected result ${JSON.stringify(r)}`);
}

// CPU microseconds and context switches of this process (all its threads, not the server's).
function usage() {
  const u = process.resourceUsage();
  return { cpu: u.userCPUTime + u.systemCPUTime, switches: u.voluntaryContextSwitches + u.involuntaryContextSwitches };
}

function perCall(start, n) {
  const end = usage();
  return { cpu_us_per_call: (end.cpu - start.cpu) / n, switches_per_call: (end.switches - start.switches) / n };
}

// Full collections, with pauses for V8's background work, before each RSS sample.
async function settle() {
  for (let i = 0; i < 5; ++i) {
    if (globalThis.gc) globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function rssKiB() {
  return process.memoryUsage().rss / 1024;
}

function threads() {
  return readdirSync('/proc/self/task').length;
}

async function sequential(n) {
  const client = await connect();
  for (let i = 0; i < WARMUP_CALLS; ++i) await call(client);
  const us = new Array(n);
  const before = usage();
  for (let i = 0; i < n; ++i) {
    const start = performance.now();
    await call(client);
    us[i] = (performance.now() - start) * 1000;
  }
  const cost = perCall(before, n);
  await client.close();
  const total = us.reduce((a, b) => a + b, 0);
  us.sort((a, b) => a - b);
  return {
    mode: 'sequential',
    calls: n,
    mean_us: total / n,
    median_us: us[Math.floor(n / 2)],
    p99_us: us[Math.min(n - 1, Math.floor(n * 0.99))],
    ...cost,
  };
}

async function concurrent(n, inFlight) {
  const client = await connect();
  for (let i = 0; i < WARMUP_CALLS; ++i) await call(client);
  let next = 0;
  const worker = async () => {
    while (next++ < n) await call(client);
  };
  const before = usage();
  const start = performance.now();
  await Promise.all(Array.from({ length: inFlight }, worker));
  const seconds = (performance.now() - start) / 1000;
  const cost = perCall(before, n);
  await client.close();
  return {
    mode: 'concurrent',
    calls: n,
    in_flight: inFlight,
    seconds,
    calls_per_s: n / seconds,
    ...cost,
  };
}

// The resident size of V8's young generation. V8 grows and shrinks it with the allocation
// rate, whatever is open: here it swings by more than 10 MB between two samples, which
// over 50 connections would be ±200 KiB each and drown what they hold. It is left out of
// the figure (reported apart), everything else in RSS stays in.
function youngKiB() {
  const s = v8.getHeapSpaceStatistics().find((x) => x.space_name === 'new_space');
  return s ? s.physical_space_size / 1024 : 0;
}

async function connections(k) {
  // One connection opened and closed first, so the baseline already holds the code and
  // caches that any connection loads once.
  const first = await connect();
  await call(first);
  await first.close();
  await settle();
  const rssBefore = rssKiB();
  const youngBefore = youngKiB();
  const threadsBefore = threads();

  const clients = await Promise.all(Array.from({ length: k }, connect));
  // Each one answers, so every connection is live when measured.
  await Promise.all(clients.map(call));
  await settle();
  const rssAfter = rssKiB();
  const youngAfter = youngKiB();
  const threadsAfter = threads();

  await Promise.all(clients.map((c) => c.close()));
  return {
    mode: 'connections',
    connections: k,
    gc: Boolean(globalThis.gc),
    rss_before_kib: rssBefore,
    rss_after_kib: rssAfter,
    young_before_kib: youngBefore,
    young_after_kib: youngAfter,
    raw_kib_per_connection: (rssAfter - rssBefore) / k,
    kib_per_connection: (rssAfter - youngAfter - (rssBefore - youngBefore)) / k,
    threads_before: threadsBefore,
    threads_after: threadsAfter,
  };
}

const count = (s) => {
  const v = Number.parseInt(s, 10);
  if (!(v > 0)) throw new Error(`not a positive count: ${s}`);
  return v;
};

let out;
if (mode === 'sequential') out = await sequential(count(rest[0]));
else if (mode === 'concurrent') out = await concurrent(count(rest[0]), count(rest[1]));
else if (mode === 'connections') out = await connections(count(rest[0]));
else {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}
process.stdout.write(JSON.stringify(out) + '\n');
