// The tool view against the scripted catalog server with rich input schemas: the form and
// what it sends (read back from the server's raw request log, digits and all), the JSON
// editor with its skeleton, the schema panel, a schema the form refuses, and saved inputs
// kept by the back end across a reload.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { callLog, installCallLog, sent } from './call_log.mjs';
import { callLines, closeSession, inspector, openItem, openServer, openSession, run, stdio, typeJson } from './inspect.mjs';

let session;
let page;
let p;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-inspector-'));
const rawLog = path.join(dir, 'raw.log');
// What the JSON editor's run sent to the server, for the check of the 23-digit integer.

const RICH = {
  type: 'object',
  $defs: {
    Word: { $ref: '#/$defs/Lower' },
    Lower: { $ref: '#/$defs/Letters' },
    Letters: { type: 'string', pattern: '^[a-z]+$', description: 'Lower-case letters only' },
  },
  properties: {
    word: { $ref: '#/$defs/Word' },
    count: { type: 'integer', description: 'How many' },
    temperature: { type: 'number', multipleOf: 0.1, minimum: 0, maximum: 2 },
    when: { type: 'string', format: 'date-time' },
    tags: { type: 'array', items: { type: 'string' }, minItems: 1, maxItems: 2 },
    limits: {
      allOf: [
        { type: 'object', properties: { lo: { type: 'integer' } } },
        { type: 'object', properties: { hi: { type: 'integer' } } },
      ],
    },
    note: { anyOf: [{ type: 'string' }, { type: 'null' }] },
    shape: {
      oneOf: [
        { title: 'Circle', type: 'object', properties: { radius: { type: 'number' } } },
        { title: 'Square', type: 'object', properties: { side: { type: 'number' } } },
      ],
    },
    mode: { const: 'fast' },
    level: { type: 'string', enum: ['low', 'high'] },
    labels: { type: 'object', additionalProperties: { type: 'string' } },
    point: { type: 'array', prefixItems: [{ type: 'number' }, { type: 'number' }], items: false },
  },
  required: ['word', 'count', 'tags'],
};
const CONDITIONAL = {
  type: 'object',
  properties: { kind: { type: 'string' }, size: { type: 'integer', if: { minimum: 10 }, then: { multipleOf: 10 } } },
  required: ['kind'],
};
const tools = [
  { name: 'rich', description: 'Takes **every** kind of field.', inputSchema: RICH },
  { name: 'conditional', description: 'Its size depends on itself.', inputSchema: CONDITIONAL },
  { name: 'paste', description: 'Takes a pasted text.', inputSchema: { type: 'object', properties: { text: { type: 'string' } } } },
];

before(async () => {
  // Dates typed into the form are local to this zone; June is summer time (+02:00).
  session = await openSession('forms', stdio('catalog.mjs', { FIXTURE_CATALOG: JSON.stringify({ 'tools/list': [{ tools }] }), FIXTURE_RAW_LOG: rawLog }), {
    height: 1400,
    timezoneId: 'Europe/Berlin',
    initScripts: (host) => [[installCallLog, host.url]],
    clipboard: true,
  });
  ({ page, p } = session);
});
after(async () => {
  fs.rmSync(dir, { recursive: true, force: true });
  await closeSession(session);
});

const view = () => inspector(p);
const runButton = () => view().getByRole('button', { name: /Run tool|Running…/ });
const field = (label) => view().getByLabel(label, { exact: true });
const calls = (name) => (fs.existsSync(rawLog) ? callLines(fs.readFileSync(rawLog, 'utf8'), name) : []);
// The raw lines that called `name`, once there are `count` of them.
async function sentLines(name, count) {
  for (let i = 0; i < 2400; ++i) {
    const lines = fs.existsSync(rawLog) ? callLines(fs.readFileSync(rawLog, 'utf8'), name) : [];
    if (lines.length >= count) return lines;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`${count} calls of ${name} never reached the server`);
}
// The text of the "arguments" object in a raw request line, as written: scanned to its
// closing brace (strings skipped), never parsed, so digits stay as they came.
function argumentsText(line) {
  const start = line.indexOf('"arguments":{');
  assert.ok(start >= 0, line);
  const from = start + '"arguments":'.length;
  let depth = 0;
  for (let i = from, inString = false; i < line.length; ++i) {
    const c = line[i];
    if (inString) {
      if (c === '\\') ++i;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{' || c === '[') ++depth;
    else if ((c === '}' || c === ']') && --depth === 0) return line.slice(from, i + 1);
  }
  throw new Error(`no whole arguments object in ${line}`);
}
// The argument text the page handed to the last "tool_call", as sent.
const pageArgs = async () => sent(await callLog(page), 'tool_call').at(-1).args.argsJson;

test('the rich schema is a form; its required fields block the run until filled', async () => {
  await openItem(p, 'tools', 'rich');
  assert.equal(await view().getByText(/Form view unavailable/).count(), 0);
  for (const label of ['word', 'count', 'temperature', 'when']) await field(label).waitFor();
  // A const is shown, not edited; the enum offers its values after "Select…".
  assert.equal(await view().getByTestId('const-value').inputValue(), '"fast"');
  const options = await field('level').locator('option').allInnerTexts();
  assert.deepEqual(options, ['Select…', 'low', 'high']);
  // The titled variants name the union's choices.
  const variants = await view().getByLabel('shape variant').locator('option').allInnerTexts();
  assert.deepEqual(variants, ['Circle', 'Square']);
  assert.equal(await runButton().isDisabled(), true);
  await view().getByText('Complete required fields').waitFor();
  await page.screenshot('form');
});

test('the form sends its arguments exactly: digits past 2^53, 0.7 by multipleOf 0.1, a local date with its offset', async () => {
  await openItem(p, 'tools', 'rich');
  await field('word').fill('abc');
  await field('count').fill('9007199254740993');
  await field('temperature').fill('0.7');
  await field('temperature').blur();
  // 0.7 is a multiple of 0.1 in decimals, whatever doubles say.
  assert.equal(await view().getByText(/multiple of/i).count(), 0);
  await field('when').fill('2025-06-01T10:30');
  // minItems 1: the list starts with one entry; two at most: the add button stops there.
  await view().getByLabel('tags item 1').fill('x');
  await view().getByRole('button', { name: /^\+ Add tag$/ }).click();
  assert.equal(await view().getByRole('button', { name: /^\+ Add tag$/ }).isDisabled(), true);
  await view().getByRole('button', { name: 'Remove item 2' }).click();
  // One at least: the last cannot be removed.
  assert.equal(await view().getByRole('button', { name: 'Remove item 1' }).isDisabled(), true);
  await view().getByRole('button', { name: /^\+ Add label$/ }).click();
  await view().getByLabel('labels key 1').fill('__proto__');
  await view().getByLabel('labels value 1').fill('kept');
  // The other variant of the union, a tuple of two numbers, a field of the merged allOf.
  await view().getByLabel('shape variant').selectOption({ label: 'Square' });
  await field('side').fill('2');
  await view().getByLabel('point item 1').fill('1.5');
  await view().getByLabel('point item 2').fill('-0.25');
  await field('lo').fill('3');
  assert.equal(await runButton().isDisabled(), false);
  const before = calls('rich').length;
  await run(p);
  const line = (await sentLines('rich', before + 1)).at(-1);
  assert.match(line, /"shape":\{"side":2\}/);
  assert.match(line, /"point":\[1\.5,-0\.25\]/);
  assert.match(line, /"limits":\{"lo":3\}/);
  const args = argumentsText(line);
  assert.match(args, /"count":9007199254740993[,}]/);
  assert.match(args, /"temperature":0\.7[,}]/);
  assert.match(args, /"when":"2025-06-01T10:30:00\+02:00"/);
  assert.match(args, /"word":"abc"/);
  assert.match(args, /"tags":\["x"\]/);
  assert.match(args, /"labels":\{"__proto__":"kept"\}/);
  assert.match(args, /"mode":"fast"/);
});

test('a value off the multipleOf step, or a word against the pattern, is an error after leaving the field', async () => {
  await openItem(p, 'tools', 'rich');
  await field('count').fill('1');
  await view().getByLabel('tags item 1').fill('x');
  await field('word').fill('ABC');
  await field('word').blur();
  await view().getByText('word must match ^[a-z]+$', { exact: true }).waitFor();
  assert.equal(await runButton().isDisabled(), true);
  await field('word').fill('abc');
  await field('temperature').fill('0.75');
  await field('temperature').blur();
  await view().getByText('temperature must be a multiple of 0.1', { exact: true }).waitFor();
  assert.equal(await runButton().isDisabled(), true);
  await field('temperature').fill('0.3');
  await view().getByText('temperature must be a multiple of 0.1', { exact: true }).waitFor({ state: 'detached' });
  assert.equal(await runButton().isDisabled(), false);
});

test('the JSON editor: the skeleton on first press, placeholders, big digits sent as typed', async () => {
  await openItem(p, 'tools', 'rich');
  await view().getByRole('button', { name: 'JSON', exact: true }).first().click();
  await view().getByText('Auto-filled from this tool\'s schema — edit before running.').waitFor();
  const editor = view().getByLabel('Arguments (JSON)');
  const skeleton = await editor.inputValue();
  assert.match(skeleton, /"word": "<required>"/);
  await view().getByText('Replace the "<required>" placeholders before running').waitFor();
  assert.equal(await runButton().isDisabled(), true);
  await page.screenshot('json-skeleton');
  await view().getByTestId('json-skeleton-btn').click();
  await view().getByTestId('json-skeleton-required').click();
  const required = await editor.inputValue();
  assert.ok(!required.includes('temperature'), required);
  await editor.fill('{');
  await view().getByText('Invalid JSON — fix before running').waitFor();
  assert.equal(await runButton().isDisabled(), true);
  const typed = '{"word":"abc","count":9007199254740993,"tags":["x"],"note":"<optional>","huge":12345678901234567890123,"__proto__":{"x":1}}';
  await editor.fill(typed);
  await view().getByText('Valid · unfilled optional fields are omitted').waitFor();
  const before = calls('rich').length;
  await run(p);
  const line = (await sentLines('rich', before + 1)).at(-1);
  // The page hands the digits on as typed, the "<optional>" entry dropped.
  const handed = await pageArgs();
  assert.match(handed, /"count":9007199254740993[,}]/);
  assert.match(handed, /"huge":12345678901234567890123[,}]/);
  assert.ok(!handed.includes('<optional>') && !handed.includes('"note"'), handed);
  // The server gets the 64-bit one exactly; "__proto__" is an ordinary key.
  const args = argumentsText(line);
  assert.match(args, /"count":9007199254740993[,}]/);
  assert.ok(!args.includes('<optional>') && !args.includes('"note"'), args);
  assert.match(args, /"__proto__":\{"x":1\}/);
});

test('the schema panel lists the fields and finds in them; the JSON sub-view shows the schema', async () => {
  await openItem(p, 'tools', 'rich');
  await view().getByRole('button', { name: 'Schema', exact: true }).click();
  await view().getByText('inputSchema', { exact: true }).waitFor();
  await view().getByTestId('schema-sub-typed').waitFor();
  const panel = await view().innerText();
  for (const name of ['word', 'limits.lo', 'limits.hi', 'tags', 'labels', 'point']) assert.ok(panel.includes(name), `${name} in ${panel}`);
  assert.ok(panel.includes('array<string>'), panel);
  assert.ok(panel.includes('{ string: string }'), panel);
  assert.ok(panel.includes('[number, number]'), panel);
  await view().getByPlaceholder('Find in schema…').fill('lower-case');
  await view().getByText(/^1 match$/).waitFor();
  assert.equal(await view().locator('mark.hit').count(), 1);
  await page.screenshot('schema-panel');
  await view().getByTestId('schema-sub-json').click();
  const json = await view().getByTestId('schema-json').innerText();
  assert.ok(json.includes('"$ref": "#/$defs/Word"'), json);
  await view().getByRole('button', { name: 'Schema', exact: true }).click();
});

test('a schema with a conditional is refused: the JSON editor and the reason', async () => {
  await openItem(p, 'tools', 'conditional');
  const note = view().getByText(/^Form view unavailable — /);
  await note.waitFor();
  assert.match(await note.innerText(), /^Form view unavailable — field "size" uses if\/then\/else conditionals/);
  assert.equal(await view().getByRole('button', { name: 'Form', exact: true }).count(), 0);
  await view().getByLabel('Arguments (JSON)').waitFor();
  // The skeleton still works on it.
  await view().getByTestId('json-skeleton-btn').click();
  await view().getByTestId('json-skeleton-all').click();
  assert.match(await view().getByLabel('Arguments (JSON)').inputValue(), /"kind": "<required>"/);
});

test('saved inputs: save, count, recall into the form, rename, delete, and kept across a reload', async () => {
  await openItem(p, 'tools', 'rich');
  const trigger = () => view().getByRole('button', { name: /Saved inputs/ });
  const popover = () => p.getByTestId('saved-inputs-popover');
  const save = async (name) => {
    if (!(await popover().isVisible())) await trigger().click();
    await popover().getByPlaceholder('Name this input…').fill(name);
    await popover().getByRole('button', { name: 'Save current' }).click();
    await p.waitForFunction(() => document.querySelector('[placeholder="Name this input…"]')?.value === '');
  };
  // An unfinished form cannot be saved: its first error is shown.
  await trigger().click();
  await popover().getByText('No saved inputs yet. Fill the form, name it, and save.').waitFor();
  await popover().getByPlaceholder('Name this input…').fill('too soon');
  await popover().getByRole('button', { name: 'Save current' }).click();
  await popover().getByText(/required/).waitFor();
  await p.keyboard.press('Escape');

  const args = '{"word":"abc","count":9007199254740993,"tags":["x","y"],"level":"high","extra":1}';
  await typeJson(p, args);
  await save('with extra');
  await view().getByTestId('saved-inputs-count').waitFor();
  assert.equal(await view().getByTestId('saved-inputs-count').innerText(), '1');
  await typeJson(p, '{"word":"abc","count":9007199254740993,"tags":["x","y"],"level":"high"}');
  await save('fits the form');
  await p.waitForFunction(() => document.querySelector('[data-testid="saved-inputs-count"]')?.textContent === '2');
  // Newest first; the summary names the first three keys and the number of the rest.
  const rows = await popover().innerText();
  assert.ok(rows.indexOf('fits the form') < rows.indexOf('with extra'), rows);
  assert.ok(rows.includes('word, count, tags +1'), rows);
  assert.ok(rows.includes('word, count, tags +2'), rows);
  await page.screenshot('saved-inputs');

  // Recalled: a text the form can hold opens the form with its values.
  await popover().getByText('fits the form').click();
  await field('word').waitFor();
  assert.equal(await field('word').inputValue(), 'abc');
  assert.equal(await field('count').inputValue(), '9007199254740993');
  assert.equal(await field('level').inputValue(), 'high');
  assert.equal(await view().getByLabel('tags item 2').inputValue(), 'y');
  // A key the form has no field for opens the JSON editor with the text unchanged.
  await trigger().click();
  await popover().getByText('with extra').click();
  assert.equal(await view().getByLabel('Arguments (JSON)').inputValue(), args);

  // Stored by the back end: a reload lists them again.
  const serverId = (await page.ok('servers_list')).find((s) => s.name === 'forms').id;
  const stored = await page.ok('inputs_list', { serverId, kind: 'tools', item: 'rich' });
  assert.deepEqual(stored.map((s) => s.name), ['fits the form', 'with extra']);
  assert.equal(stored[1].argsJson, args);
  await p.reload({ waitUntil: 'load' });
  await openServer(p, 'forms');
  await openItem(p, 'tools', 'rich');
  await p.waitForFunction(() => document.querySelector('[data-testid="saved-inputs-count"]')?.textContent === '2');

  await trigger().click();
  await popover().getByTitle('Rename with extra').click();
  const rename = popover().getByLabel('Rename saved input');
  assert.equal(await rename.inputValue(), 'with extra');
  await rename.fill('  renamed  ');
  await rename.press('Enter');
  await popover().getByText('renamed', { exact: true }).waitFor();
  await popover().getByTitle('Delete fits the form').click();
  await p.waitForFunction(() => document.querySelector('[data-testid="saved-inputs-count"]')?.textContent === '1');
  await p.reload({ waitUntil: 'load' });
  await openServer(p, 'forms');
  await openItem(p, 'tools', 'rich');
  await p.waitForFunction(() => document.querySelector('[data-testid="saved-inputs-count"]')?.textContent === '1');
  await trigger().click();
  assert.match(await popover().innerText(), /renamed/);
  assert.doesNotMatch(await popover().innerText(), /fits the form/);
  await p.keyboard.press('Escape');
});

test('a recalled UTC time is shown in local time and sent unchanged until edited', async () => {
  await openItem(p, 'tools', 'rich');
  await typeJson(p, '{"word":"abc","count":1,"tags":["x"],"when":"2025-06-01T08:30:00Z"}');
  await view().getByRole('button', { name: /Saved inputs/ }).click();
  const popover = p.getByTestId('saved-inputs-popover');
  await popover.getByPlaceholder('Name this input…').fill('in UTC');
  await popover.getByRole('button', { name: 'Save current' }).click();
  await popover.getByText('in UTC', { exact: true }).click();
  await field('when').waitFor();
  // Berlin in June is two hours ahead.
  assert.match(await field('when').inputValue(), /^2025-06-01T10:30(:00)?$/);
  const before = calls('rich').length;
  await run(p);
  assert.match(argumentsText((await sentLines('rich', before + 1)).at(-1)), /"when":"2025-06-01T08:30:00Z"/);
  // Edited, it is written with seconds and the offset of that instant (winter: +01:00).
  await field('when').fill('2025-01-15T09:05');
  await run(p);
  assert.match(argumentsText((await sentLines('rich', before + 2)).at(-1)), /"when":"2025-01-15T09:05:00\+01:00"/);
});

test('nothing else was asked for, and the console stayed quiet', async () => {
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
});

test('a paste the one-line field cannot hold whole turns it into a multi-line editor, and reaches the server unchanged', async () => {
  // A multi-line text pasted at the caret, and a million characters (past the 524,288 a
  // one-line field keeps in WebKit), each in a fresh view.
  const lines = 'first line\nsecond line\n\tindented\n';
  const million = Array.from({ length: 1_000_000 }, (_, i) => 'abcdefghij'[(i * 7) % 10]).join('');
  for (const [before, pasted] of [['ab', lines], ['', million]]) {
    await openItem(p, 'tools', 'paste');
    const input = field('text');
    await input.fill(before);
    assert.equal(await input.evaluate((el) => el.tagName), 'INPUT');
    await p.evaluate((t) => navigator.clipboard.writeText(t), pasted);
    await input.press('ControlOrMeta+V');
    const editor = view().locator('textarea[aria-label="text"]');
    await editor.waitFor();
    assert.equal(await editor.inputValue(), before + pasted);
    // The caret is where the paste ended, in the new editor.
    assert.deepEqual(await editor.evaluate((el) => [document.activeElement === el, el.selectionStart]), [true, (before + pasted).length]);
    const count = calls('paste').length;
    await run(p);
    const [line] = (await sentLines('paste', count + 1)).slice(-1);
    assert.equal(JSON.parse(argumentsText(line)).text, before + pasted);
  }
  await page.screenshot('paste-multi-line');
  // A short one-line paste stays in the one-line field.
  await openItem(p, 'tools', 'paste');
  await p.evaluate(() => navigator.clipboard.writeText('short'));
  await field('text').press('ControlOrMeta+V');
  assert.equal(await field('text').inputValue(), 'short');
  assert.equal(await field('text').evaluate((el) => el.tagName), 'INPUT');
});
