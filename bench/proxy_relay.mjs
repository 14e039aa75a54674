// The anchor of bench_proxy: a minimal MCP relay written with the TypeScript SDK, the
// smallest thing that does what the proxy's "/mcp/{slug}" does. Its Streamable HTTP
// server (one SDK Server per session, JSON answers as the upstream gives) hands
// tools/list and tools/call to one SDK Client of the upstream, shared by every session.
//
//   node proxy_relay.mjs <fixtures dir> <upstream URL>
//
// Prints "listening <port>" once the upstream is connected; exits when stdin ends.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

// As in proxy_bench.mjs: node's fetch keeps an abort listener per request until the
// garbage collector takes it, which trips this warning once per call.
const printWarning = process.listeners('warning');
process.removeAllListeners('warning');
process.on('warning', (w) => {
  if (w.name !== 'MaxListenersExceededWarning') for (const l of printWarning) l(w);
});

const [fixtures, upstreamUrl] = process.argv.slice(2);
if (!fixtures || !upstreamUrl) {
  console.error('usage: proxy_relay.mjs <fixtures dir> <upstream URL>');
  process.exit(2);
}

const sdk = join(fixtures, 'node_modules/@modelcontextprotocol/sdk/dist/esm');
const load = (file) => import(pathToFileURL(join(sdk, file)).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const { Server } = await load('server/index.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { CallToolRequestSchema, ListToolsRequestSchema, isInitializeRequest } = await load('types.js');

const upstream = new Client({ name: 'proxy-relay', version: '1.0.0' }, { capabilities: {} });
await upstream.connect(new StreamableHTTPClientTransport(new URL(upstreamUrl)));

function relayServer() {
  const server = new Server({ name: 'proxy-relay', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, (request) => upstream.listTools(request.params));
  server.setRequestHandler(CallToolRequestSchema, (request) => upstream.callTool(request.params));
  return server;
}

const sessions = new Map();

function refuse(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null }));
}

async function readJson(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

const listener = http.createServer(async (req, res) => {
  try {
    const body = req.method === 'POST' ? await readJson(req) : undefined;
    const id = req.headers['mcp-session-id'];
    if (id !== undefined) {
      const transport = sessions.get(id);
      if (!transport) return refuse(res, 404, 'Session not found');
      return await transport.handleRequest(req, res, body);
    }
    if (req.method !== 'POST' || !isInitializeRequest(body)) return refuse(res, 400, 'Mcp-Session-Id header is required');
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: randomUUID,
      enableJsonResponse: true,
      onsessioninitialized: (sid) => sessions.set(sid, transport),
    });
    transport.onclose = () => {
      if (transport.sessionId !== undefined) sessions.delete(transport.sessionId);
    };
    await relayServer().connect(transport);
    await transport.handleRequest(req, res, body);
  } catch (err) {
    console.error(`proxy_relay: ${err?.stack ?? err}`);
    if (!res.headersSent) refuse(res, 500, 'Internal error');
    else res.destroy();
  }
});

listener.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${listener.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
