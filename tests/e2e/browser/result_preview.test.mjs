// The result card against the scripted catalog server, answers written byte for byte:
// a 5 MB text, an HTML page that tries to load and submit things (a listener on 127.0.0.1
// must see nothing), CSV as a table, Markdown with a javascript: link, audio, and numbers
// beyond double precision shown and copied with their digits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { body, card, closeSession, copiedText, fixtureResult, listener, openItem, openSession, resultText, run, stdio } from './inspect.mjs';

let session;
let page;
let p;
let watcher;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-result-preview-'));

const BIG_TEXT = '{"count":9007199254740993,"huge":12345678901234567890123,"ratio":0.1}';
const CSV = 'name,qty\n"a, b",1\nc,2\n';
const MARKDOWN = '# Heading\n\nA [bad link](javascript:alert(1)) and a [good one](https://example.com/page).\n\n- first\n- second\n';
// 44 bytes of WAV header and four samples.
const WAV = Buffer.concat([Buffer.from('RIFF'), Buffer.from([40, 0, 0, 0]), Buffer.from('WAVEfmt '), Buffer.from([16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1f, 0, 0, 0x40, 0x1f, 0, 0, 1, 0, 8, 0]), Buffer.from('data'), Buffer.from([4, 0, 0, 0, 128, 128, 128, 128])]).toString('base64');
const html = (origin) =>
  `<!doctype html><html><head><meta http-equiv="refresh" content="0;url=${origin}/refresh">` +
  `<link rel="stylesheet" href="${origin}/style.css"><title>t</title></head>` +
  `<body><p>Visible paragraph</p><img src="${origin}/pixel.png" alt="pixel">` +
  `<form id="f" action="${origin}/submit" method="post"><input name="q" value="1"><button>Send</button></form>` +
  `<script>document.body.append("script ran"); fetch("${origin}/fetch"); document.getElementById("f").submit();</script>` +
  `<style>p { color: red }</style></body></html>`;

// Links to the application's own page and icon, relative as a page's links are.
const LINKS_HTML =
  '<!doctype html><html><body><p><a href="/index.html">app page</a> <a href="/favicon.ico">icon</a> <a href="#top">top</a></p>' +
  '<svg width="120" height="30"><a href="/index.html"><text x="0" y="20">svg link</text></a></svg></body></html>';

const tool = (name) => ({ name, description: `Answers ${name}.`, inputSchema: { type: 'object', properties: {} } });
const text = (t) => ({ content: [{ type: 'text', text: t }] });

function script(origin) {
  return {
    'tools/list': [{ tools: ['big_text', 'html_page', 'html_links', 'csv_rows', 'markdown', 'audio', 'big_numbers', 'constructor', 'broken_text', 'deep_text', '__proto__', 'toString'].map(tool) }],
    'tools/call': {
      big_text: { generate: { kind: 'text', bytes: 5_000_000 } },
      html_page: text(html(origin)),
      html_links: text(LINKS_HTML),
      csv_rows: text(CSV),
      markdown: text(MARKDOWN),
      audio: { content: [{ type: 'audio', mimeType: 'audio/wav', data: WAV }] },
      // Written into the answer line as is: the structured part's digits go beyond doubles.
      // Names an object has by itself, as a tool's name and as keys of table rows.
      constructor: text('[{"__proto__":1,"constructor":"c","toString":"t"},{"__proto__":2,"hasOwnProperty":null}]'),
      // A computed key is an own key, so these reach the script as names.
      ['__proto__']: text('answered as __proto__'),
      toString: text('answered as toString'),
      // Half an emoji pair, escaped, between two whole ones.
      broken_text: { raw: '{"content":[{"type":"text","text":"😀 \\ud83d 😀 end"}]}' },
      // A JSON text nested far deeper than any reader's stack would like.
      deep_text: text(`${'['.repeat(20000)}1${']'.repeat(20000)}`),
      big_numbers: { raw: `{"content":[{"type":"text","text":${JSON.stringify(BIG_TEXT)}}],"structuredContent":${BIG_TEXT}}` },
    },
  };
}

let scriptFile;
before(async () => {
  watcher = await listener();
  scriptFile = path.join(dir, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(script(watcher.url)));
  session = await openSession('answers', stdio('catalog.mjs', { FIXTURE_CATALOG_FILE: scriptFile }), { clipboard: true });
  ({ page, p } = session);
});
after(async () => {
  await watcher?.close();
  fs.rmSync(dir, { recursive: true, force: true });
  await closeSession(session);
});

const copied = () => copiedText(p);
const raw = () => card(p).getByLabel('Raw response');
const viewAs = (label) => card(p).getByRole('button', { name: label, exact: true });

test('a 5 MB text answer is shown whole and copied byte for byte', async () => {
  const want = (await fixtureResult(scriptFile, 'big_text')).content[0].text;
  assert.ok(want.length >= 5_000_000);
  await openItem(p, 'tools', 'big_text');
  await run(p);
  const shown = await resultText(p);
  assert.match(shown, /Result/);
  assert.match(shown, /1 block/);
  // Its first and last lines are in the body.
  const lines = want.trimEnd().split('\n');
  await body(p).getByText(lines[0].slice(0, 40)).first().waitFor();
  assert.equal(await copied(), want);
  assert.equal(await card(p).getByRole('button', { name: /^Cop(y|ied)$/ }).count(), 1);
  // Its last line is found in what is shown, once.
  await card(p).getByPlaceholder('Find in result…').fill(lines.at(-1));
  await card(p).getByText(/^1 match$/).waitFor();
});

test('numbers beyond double precision keep their digits in the view, Raw and Copy', async () => {
  await openItem(p, 'tools', 'big_numbers');
  await run(p);
  await resultText(p);
  // Two blocks: the text and the structured part.
  assert.match(await card(p).innerText(), /2 blocks/);
  const shown = await body(p).innerText();
  assert.ok(shown.includes('9007199254740993'), shown);
  assert.ok(!shown.includes('9007199254740992'), shown);
  await raw().click();
  const rawText = await body(p).innerText();
  assert.ok(rawText.includes('"count": 9007199254740993'), rawText);
  assert.ok(!rawText.includes('9007199254740992'), rawText);
  // The text block's digits travel inside a string, so every back end keeps them.
  assert.ok(rawText.includes(JSON.stringify(BIG_TEXT).slice(1, -1)), rawText);
  // Two text blocks: Copy takes the whole answer.
  const copy = await copied();
  assert.ok(copy.includes('"count": 9007199254740993'), copy);
  assert.ok(copy.includes(JSON.stringify(BIG_TEXT).slice(1, -1)), copy);
  await raw().click();
});

test('CSV is drawn as a table, a quoted comma kept in its cell', async () => {
  await openItem(p, 'tools', 'csv_rows');
  await run(p);
  await resultText(p);
  assert.match(await card(p).innerText(), /Detected:\s*csv/);
  const table = body(p).locator('table');
  await table.waitFor();
  const cells = await table.locator('tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(cells.map((row) => row.map((c) => c.trim())), [['name', 'qty'], ['a, b', '1'], ['c', '2']]);
  await page.screenshot('result-table');
  await viewAs('JSON').click();
  const json = await body(p).innerText();
  assert.match(json, /"name": "a, b"/);
  // One text block: Copy takes its text as the server sent it, whatever the view.
  assert.equal(await copied(), CSV);
});

test('names an object has by itself are plain names: a tool, table headers and cells', async () => {
  await openItem(p, 'tools', 'constructor');
  await run(p);
  await resultText(p);
  assert.match(await card(p).innerText(), /Detected:\s*json/);
  await viewAs('Table').click();
  const table = body(p).locator('table');
  await table.waitFor();
  const cells = await table.locator('tr').evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent.trim())));
  assert.deepEqual(cells, [['__proto__', 'constructor', 'toString', 'hasOwnProperty'], ['1', 'c', 't', ''], ['2', '', '', 'null']]);
});

test('tools named "__proto__" and "toString" are chosen and run like any other', async () => {
  for (const name of ['__proto__', 'toString']) {
    await openItem(p, 'tools', name);
    await run(p);
    await body(p).getByText(`answered as ${name}`, { exact: true }).waitFor();
  }
});

test('half an emoji pair in an answer is shown as a replacement character, the rest whole', async () => {
  await openItem(p, 'tools', 'broken_text');
  await run(p);
  const shown = await body(p).innerText();
  assert.ok(shown.includes('😀 \uFFFD 😀 end'), JSON.stringify(shown));
  const loneHalf = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  assert.ok(!loneHalf.test(await copied()));
});

test('a text of JSON nested 20,000 deep is shown, in Raw too, and searched', async () => {
  await openItem(p, 'tools', 'deep_text');
  await run(p);
  const shown = await resultText(p);
  assert.match(shown, /1 block/);
  assert.ok((await body(p).innerText()).includes(`${'['.repeat(50)}`));
  await card(p).getByPlaceholder('Find in result…').fill('[1]');
  await card(p).getByText(/^1 match$/).waitFor();
  await raw().click();
  // The raw text is drawn in chunks that the browser lays out once they are in sight: its
  // first chunk is text only from the next frame on.
  await body(p).locator('.pre-chunk').first().getByText('[[[', { exact: false }).waitFor({ timeout: 10_000 });
  // Laid out, too: the shown text (innerText) holds it once a frame has drawn it.
  const laidOut = await p
    .waitForFunction(() => document.querySelector('[data-testid="result-body"]')?.innerText.includes('[[['), null, { timeout: 10_000 })
    .then(() => true, () => false);
  assert.ok(laidOut);
  await raw().click();
  await card(p).getByPlaceholder('Find in result…').fill('');
});

test('Markdown is rendered, its javascript: link a span without a target', async () => {
  await openItem(p, 'tools', 'markdown');
  await run(p);
  await resultText(p);
  const md = body(p).locator('.md-body');
  await md.getByRole('heading', { name: 'Heading' }).waitFor();
  assert.equal(await body(p).locator('a').count(), 0);
  assert.equal(await body(p).locator('[href]').count(), 0);
  const bad = md.getByText('bad link', { exact: true });
  assert.equal(await bad.evaluate((el) => el.tagName), 'SPAN');
  assert.ok(!String(await bad.getAttribute('title')).includes('javascript'));
  assert.equal(await md.getByText('good one', { exact: true }).getAttribute('title'), 'https://example.com/page');
  assert.equal(await md.locator('li').count(), 2);
  // Searching a rendered Markdown view counts nothing.
  await card(p).getByPlaceholder('Find in result…').fill('first');
  await card(p).getByText(/No matches for/).waitFor();
  await page.screenshot('result-markdown');
  await card(p).getByPlaceholder('Find in result…').fill('');
});

test('audio plays from a data: address', async () => {
  await openItem(p, 'tools', 'audio');
  await run(p);
  await resultText(p);
  const audio = body(p).locator('audio');
  await audio.waitFor({ state: 'attached' });
  assert.equal(await audio.getAttribute('src'), `data:audio/wav;base64,${WAV}`);
  assert.notEqual(await audio.getAttribute('controls'), null);
  await card(p).getByRole('button', { name: 'Raw', exact: true }).click();
  assert.ok((await body(p).innerText()).includes(`data:audio/wav;base64,${WAV}`));
});

// What Chromium says when it refuses what the preview's document asks for: proof of the
// refusals, not faults of the page.
const REFUSALS = [
  /^Refused to execute the redirect specified via '<meta http-equiv='refresh' content='\.\.\.'>'\. The document is sandboxed/,
  /^Loading the (stylesheet|image) '([^']+)' violates the following Content Security Policy directive: .* The action has been blocked\.$/,
  /^Blocked script execution in 'about:srcdoc' because the document's frame is sandboxed/,
  /^Blocked form submission to '([^']+)' because the form's frame is sandboxed/,
];
const refusalOf = (origin) => (text) =>
  REFUSALS.some((re) => {
    const m = re.exec(text);
    return m && (m[2] ?? m[1] ?? origin).startsWith(origin);
  });

test('the HTML preview runs nothing and loads nothing; its Text view drops the script', async () => {
  const errorsBefore = page.consoleErrors.length;
  const failed = [];
  page.context.on('requestfailed', (r) => failed.push(`${r.url()} ${r.failure()?.errorText}`));
  await openItem(p, 'tools', 'html_page');
  await run(p);
  await resultText(p);
  assert.match(await card(p).innerText(), /Detected:\s*html/);
  const frame = body(p).locator('iframe[title="HTML preview"]');
  await frame.waitFor();
  assert.equal(await frame.getAttribute('sandbox'), '');
  // What the frame shows: the paragraph, and no text the script would have added; its
  // form's button submits nothing.
  const inside = p.frameLocator('iframe[title="HTML preview"]');
  await inside.getByText('Visible paragraph').waitFor();
  await page.screenshot('result-html');
  assert.equal(await inside.getByText('script ran').count(), 0);
  await inside.getByRole('button', { name: 'Send' }).click();
  await viewAs('Text').click();
  const plain = await body(p).innerText();
  assert.match(plain, /Visible paragraph/);
  assert.ok(!/script ran|color: red/.test(plain), plain);
  await viewAs('Markdown').click();
  await body(p).getByText('Visible paragraph').waitFor();
  // Back to the preview, then a whole run later, the listener has still seen nothing.
  await viewAs('HTML').click();
  await frame.waitFor();
  await openItem(p, 'tools', 'csv_rows');
  await run(p);
  await resultText(p);
  // The page said nothing but the refusals of what the preview asked for.
  const said = page.consoleErrors.splice(errorsBefore);
  assert.deepEqual(said.filter((e) => !refusalOf(watcher.url)(e)), []);
  assert.deepEqual(watcher.seen, []);
  // Chromium may name a request before refusing it (its reason reads either way); none
  // may have gone out.
  for (const url of page.requests.filter((u) => u.startsWith(watcher.url)))
    assert.ok(failed.includes(`${url} net::ERR_BLOCKED_BY_CSP`) || failed.includes(`${url} csp`), `${url} was not refused: ${failed}`);
});

test("the HTML preview's links lead nowhere, and the page's policy keeps the app's own page out of the frame", async () => {
  await openItem(p, 'tools', 'html_links');
  await run(p);
  const frame = body(p).locator('iframe[title="HTML preview"]');
  await frame.waitFor();
  const inside = p.frameLocator('iframe[title="HTML preview"]');
  await inside.getByText('app page').waitFor();
  const ownPage = (url) => ['/index.html', '/favicon.ico'].includes(new URL(url).pathname);
  const from = page.requests.length;
  for (const link of ['app page', 'icon', 'top', 'svg link']) await inside.getByText(link, { exact: true }).click();
  // Whatever a click started would have begun by now; the preview is still itself.
  await p.waitForTimeout(500);
  const content = await (await frame.elementHandle()).contentFrame();
  assert.equal(content.url(), 'about:srcdoc');
  await inside.getByText('app page').waitFor();
  assert.deepEqual(page.requests.slice(from).filter(ownPage), []);

  // A navigation the links cannot make, forced from outside: the page's policy refuses
  // to frame its own origin.
  const errorsBefore = page.consoleErrors.length;
  const failed = [];
  const onFailed = (r) => failed.push(`${r.url()} ${r.failure()?.errorText}`);
  page.context.on('requestfailed', onFailed);
  await frame.evaluate((el) => {
    el.contentWindow.location.href = '/index.html';
  });
  await p.waitForTimeout(500);
  page.context.off('requestfailed', onFailed);
  // Chromium may name the navigation before refusing it; none may have gone out.
  for (const url of page.requests.slice(from).filter(ownPage))
    assert.ok(failed.includes(`${url} net::ERR_BLOCKED_BY_CSP`) || failed.includes(`${url} csp`), `${url} was not refused: ${failed}`);
  const said = page.consoleErrors.splice(errorsBefore);
  assert.ok(said.every((e) => /frame-src 'none'/.test(e)), said.join('\n'));
  await page.screenshot('result-html-links');
});

test('nothing else was asked for, and the console stayed quiet', async () => {
  assert.deepEqual(page.consoleErrors, []);
  // Only the refused requests of the preview's document, none of which left the browser.
  assert.deepEqual(page.strayRequests().filter((u) => !u.startsWith(watcher.url)), []);
});
