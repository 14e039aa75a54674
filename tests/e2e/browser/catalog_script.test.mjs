// The scripted catalog server the browser tests compare digits with, spoken to directly:
// answers by name, raw answers spliced in as written, generated big texts, the raw request
// log, a script file, and the single-answer form the older tests use. No browser here.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const CATALOG = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fixtures/catalog.mjs');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-catalog-script-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// The server under `env`; `lines` are written as they are (bytes), then stdin ends. Resolves
// with the answer lines (text as written) once it exits.
function talk(env, lines) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CATALOG], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    let err = '';
    child.stdout.on('data', (b) => out.push(b));
    child.stderr.on('data', (b) => (err += b));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the catalog server did not exit'));
    }, 30000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0) return reject(new Error(`exit ${code}: ${err}`));
      resolve(Buffer.concat(out).toString('utf8').split('\n').filter(Boolean));
    });
    for (const line of lines) child.stdin.write(line);
    child.stdin.end();
  });
}
const call = (id, name, args = {}) => `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":${JSON.stringify(name)},"arguments":${typeof args === 'string' ? args : JSON.stringify(args)}}}\n`;
// The `result` text of an answer line, as written.
const resultOf = (line) => {
  const head = /^\{"jsonrpc":"2\.0","id":[^,]+,"result":/.exec(line);
  assert.ok(head && line.endsWith('}'), line.slice(0, 200));
  return line.slice(head[0].length, -1);
};

const BIG = '{"count":9007199254740993,"huge":12345678901234567890123,"z":1,"a":[1.10,-0.0,1e400]}';

test('answers by tool name, raw answers as written, unscripted names echoed', async () => {
  const script = {
    'tools/call': {
      big: { raw: `{"content":[{"type":"text","text":${JSON.stringify(BIG)}}],\n"structuredContent":${BIG}}` },
      refuse: { error: { code: -32001, message: 'no' } },
      constructor: { content: [{ type: 'text', text: 'named constructor' }] },
      stuck: 'hang',
    },
  };
  const lines = await talk({ FIXTURE_CATALOG: JSON.stringify(script) }, [
    call(1, 'big'),
    call(2, 'refuse'),
    call(3, 'constructor'),
    call(4, 'toString'),
    call(5, 'stuck'),
    call(6, 'other', { n: 1 }),
  ]);
  assert.equal(lines.length, 5, lines.join('\n'));
  assert.equal(resultOf(lines[0]), `{"content":[{"type":"text","text":${JSON.stringify(BIG)}}], "structuredContent":${BIG}}`);
  assert.deepEqual(JSON.parse(lines[1]).error, { code: -32001, message: 'no' });
  assert.equal(JSON.parse(lines[2]).result.content[0].text, 'named constructor');
  // Not a scripted name ("toString" is no own key): the request comes back as text.
  assert.deepEqual(JSON.parse(JSON.parse(lines[3]).result.content[0].text), { name: 'toString', arguments: {} });
  assert.equal(JSON.parse(lines[4]).id, 6);
});

// Written as JSON text: in a JavaScript literal "__proto__" would set the prototype.
test('"__proto__" is a tool name like any other', async () => {
  const text = '{"tools/call":{"__proto__":{"content":[{"type":"text","text":"proto"}]},"x":{"content":[]}}}';
  const [one, two] = await talk({ FIXTURE_CATALOG: text }, [call(1, '__proto__'), call(2, 'x')]);
  assert.equal(JSON.parse(one).result.content[0].text, 'proto');
  assert.deepEqual(JSON.parse(two).result.content, []);
});

test('the single-answer form still answers every call, whatever its keys', async () => {
  const cases = [
    ['{"tools/call":{"zeta":1,"alpha":2}}', '{"zeta":1,"alpha":2}'],
    ['{"tools/call":{"zeta":"abc"}}', '{"zeta":"abc"}'],
    ['{"tools/call":{"content":[{"type":"text","text":"one"}]}}', '{"content":[{"type":"text","text":"one"}]}'],
    ['{"tools/call":{"raw":"{\\"n\\":9007199254740993}"}}', '{"n":9007199254740993}'],
  ];
  for (const [script, want] of cases) {
    const lines = await talk({ FIXTURE_CATALOG: script }, [call(1, 'a'), call(2, 'b')]);
    assert.deepEqual(lines.map(resultOf), [want, want], script);
  }
  const [refused] = await talk({ FIXTURE_CATALOG: '{"tools/call":{"error":{"code":-1,"message":"m"}}}' }, [call(1, 'a')]);
  assert.equal(JSON.parse(refused).error.message, 'm');
});

test('resources by uri and prompts by name', async () => {
  const script = {
    'resources/read': { 'x://a': { contents: [{ uri: 'x://a', text: 'A' }] }, 'x://big': { generate: { kind: 'csv', bytes: 300 } } },
    'prompts/get': { p: { messages: [{ role: 'user', content: { type: 'text', text: 'P' } }] } },
  };
  const read = (id, uri) => `{"jsonrpc":"2.0","id":${id},"method":"resources/read","params":{"uri":"${uri}"}}\n`;
  const get = (id, name) => `{"jsonrpc":"2.0","id":${id},"method":"prompts/get","params":{"name":"${name}","arguments":{"k":"v"}}}\n`;
  const lines = (await talk({ FIXTURE_CATALOG: JSON.stringify(script) }, [read(1, 'x://a'), read(2, 'x://b'), read(3, 'x://big'), get(4, 'p'), get(5, 'q')])).map(
    (l) => JSON.parse(l).result,
  );
  assert.equal(lines[0].contents[0].text, 'A');
  assert.equal(lines[1].contents[0].text, 'first');
  assert.equal(lines[2].contents[0].uri, 'x://big');
  assert.match(lines[2].contents[0].text, /^id,name,score\n0,[a-z]+ [a-z]+,0\n/);
  assert.equal(lines[3].messages[0].content.text, 'P');
  assert.equal(lines[4].messages[0].content.text, '{"k":"v"}');
});

test('generated texts: at least the size asked, the same on every run, of their kind', async () => {
  const file = path.join(dir, 'script.json');
  const kinds = { t: 'text', j: 'json', c: 'csv' };
  const calls = {};
  for (const [name, kind] of Object.entries(kinds)) calls[name] = { generate: { kind, bytes: 5_000_000 } };
  fs.writeFileSync(file, JSON.stringify({ 'tools/call': calls }));
  const run = () => talk({ FIXTURE_CATALOG_FILE: file }, Object.keys(kinds).map((n, i) => call(i + 1, n)));
  const [first, second] = [await run(), await run()];
  assert.deepEqual(first, second);
  const texts = first.map((l) => JSON.parse(l).result.content[0].text);
  for (const text of texts) assert.ok(text.length >= 5_000_000 && text.length < 5_001_000, String(text.length));
  assert.match(texts[0], /^0 [a-z]+( [a-z]+){7}\n1 /);
  assert.equal(JSON.parse(texts[1]).length > 1000, true);
  assert.equal(texts[2].split('\n')[0], 'id,name,score');
});

test('the script file is merged over the environment\'s script', async () => {
  const file = path.join(dir, 'over.json');
  fs.writeFileSync(file, JSON.stringify({ 'tools/call': { content: [{ type: 'text', text: 'from the file' }] } }));
  const env = { FIXTURE_CATALOG: '{"tools/call":{"content":[]},"prompts/list":[{"prompts":[{"name":"env"}]}]}', FIXTURE_CATALOG_FILE: file };
  const lines = await talk(env, [call(1, 'a'), '{"jsonrpc":"2.0","id":2,"method":"prompts/list"}\n']);
  assert.equal(JSON.parse(lines[0]).result.content[0].text, 'from the file');
  assert.equal(JSON.parse(lines[1]).result.prompts[0].name, 'env');
});

test('the raw log keeps every line byte for byte, and the request log still reads them', async () => {
  const rawLog = path.join(dir, 'raw.log');
  const requestLog = path.join(dir, 'requests.log');
  const digits = '{"n":9007199254740993,"m":12345678901234567890123,"f":0.70,"k":{"b":1,"a":2}}';
  const lines = [
    call(1, 'x', digits),
    '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}\r\n',
    // One line sent in two writes, with a character of four bytes cut between them.
    Buffer.from(call(2, 'emoji 😀 end')).subarray(0, 60),
    Buffer.from(call(2, 'emoji 😀 end')).subarray(60),
  ];
  await talk({ FIXTURE_RAW_LOG: rawLog, FIXTURE_REQUEST_LOG: requestLog }, lines);
  const want = Buffer.concat([Buffer.from(call(1, 'x', digits)), Buffer.from(lines[1]), Buffer.from(call(2, 'emoji 😀 end'))]);
  assert.deepEqual(fs.readFileSync(rawLog), want);
  assert.ok(fs.readFileSync(rawLog, 'utf8').includes(digits));
  const requests = fs.readFileSync(requestLog, 'utf8').trim().split('\n').map((l) => JSON.parse(l).method);
  assert.deepEqual(requests, ['tools/call', 'notifications/cancelled', 'tools/call']);
});
