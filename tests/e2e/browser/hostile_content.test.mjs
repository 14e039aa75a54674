// Server content whose cost the server controls must not hold the page's main thread: a
// schema pattern that backtracks, Markdown whose renderer goes quadratic, one letter found
// a million times, and megabytes without a line break. Each case is timed with the
// main-thread meter and bounded with a wide margin (a keystroke 500 ms, a view 2 s, against
// the seconds or minutes these took before).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { bounded, KEYSTROKE_MS, metered, VIEW_MS } from './main_thread.mjs';
import { body, card, closeSession, copiedText, fixtureResult, inspector, openItem, openSession, run, stdio } from './inspect.mjs';

let session;
let page;
let p;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-hostile-content-'));
let scriptFile;

const NESTED = '^([a-zA-Z0-9]+\\s?)*$';
const REPEATED = '^(a+)+$';
const fill = (unit, n) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
const EMPHASIS = fill('*_', 64 * 1024);
const MARKDOWN_ANSWER = '# Notes\n\n' + fill('*_', 64 * 1024 - 9);
// Twelve megabytes on one line (the back end takes a server's line up to 16 MB), with words
// so a find has something to mark.
const ONE_LINE = fill('lorem ipsum dolor sit amet ', 12_000_000);
// Dense READMEs as servers ship them: the 6 KB one as a tool's description, the 50 KB one as
// an answer. Both must be drawn as Markdown, not fall back.
const README = (name) => fs.readFileSync(new URL(`../../../frontend/src/components/result/fixtures/${name}`, import.meta.url), 'utf8');
const README_6K = README('readme-6k.md');
const README_50K = README('readme-50k.md');

const text = (t) => ({ content: [{ type: 'text', text: t }] });
const noArgs = { type: 'object', properties: {} };

function script() {
  return {
    'tools/list': [
      {
        tools: [
          {
            name: 'patterns',
            description: 'Fields with patterns.',
            inputSchema: {
              type: 'object',
              properties: {
                label: { type: 'string', pattern: NESTED },
                word: { type: 'string', pattern: REPEATED },
                twice: { type: 'string', pattern: '^(.)\\1$' },
              },
            },
          },
          { name: 'emphasis', description: EMPHASIS, inputSchema: noArgs },
          { name: 'markdown_answer', description: 'Answers Markdown.', inputSchema: noArgs },
          { name: 'readme', description: README_6K, inputSchema: noArgs },
          { name: 'ten_megabytes', description: 'Answers 10 MB of text.', inputSchema: noArgs },
          { name: 'one_line', description: 'Answers 12 MB without a line break.', inputSchema: noArgs },
        ],
      },
    ],
    'tools/call': {
      patterns: text('ran'),
      emphasis: text('ran'),
      markdown_answer: text(MARKDOWN_ANSWER),
      readme: text(README_50K),
      ten_megabytes: { generate: { kind: 'text', bytes: 10_000_000 } },
      one_line: text(ONE_LINE),
    },
  };
}

before(async () => {
  scriptFile = path.join(dir, 'script.json');
  fs.writeFileSync(scriptFile, JSON.stringify(script()));
  session = await openSession('hostile', stdio('catalog.mjs', { FIXTURE_CATALOG_FILE: scriptFile }), { clipboard: true });
  ({ page, p } = session);
});
after(async () => {
  fs.rmSync(dir, { recursive: true, force: true });
  await closeSession(session);
});

const field = (label) => inspector(p).getByLabel(label, { exact: true });
const find = () => card(p).getByPlaceholder('Find in result…');

test('a backtracking pattern is checked on every keystroke and on recall without a freeze', async () => {
  const serverId = (await page.ok('servers_list')).find((s) => s.name === 'hostile').id;
  await page.ok('input_save', { serverId, kind: 'tools', item: 'patterns', name: 'a trap', argsJson: JSON.stringify({ word: `${'a'.repeat(28)}!` }) });
  await openItem(p, 'tools', 'patterns');

  await field('label').fill('a'.repeat(46));
  await bounded(p, 'typing into the nested pattern', KEYSTROKE_MS, async () => {
    await field('label').press('a');
    await field('label').press(',');
    await p.waitForFunction(() => document.querySelector('[aria-label="label"]')?.value.endsWith(','));
  });
  await field('word').fill('a'.repeat(29));
  await bounded(p, 'typing into the repeated pattern', KEYSTROKE_MS, async () => {
    await field('word').press('a');
    await field('word').press('!');
    await p.waitForFunction(() => document.querySelector('[aria-label="word"]')?.value.endsWith('!'));
  });
  // Both verdicts are still given, once the fields are left.
  await field('twice').fill('xx');
  await field('twice').press('Tab');
  await inspector(p).getByText(`label must match ${NESTED}`).waitFor();
  await inspector(p).getByText(`word must match ${REPEATED}`).waitFor();
  // A backreference is no regular language: left to the server, said so, and no block.
  const note = inspector(p).getByTestId('field-note');
  await note.waitFor();
  assert.match(await note.innerText(), /^twice: pattern not checked/);
  await page.screenshot('pattern-fields');

  await bounded(p, 'recalling a saved input', VIEW_MS, async () => {
    await inspector(p).getByRole('button', { name: /Saved inputs/ }).click();
    await p.getByTestId('saved-inputs-popover').getByText('a trap').click();
    await p.waitForFunction(() => document.querySelector('[aria-label="word"]')?.value === `${'a'.repeat(28)}!`);
  });
  await field('word').press('Tab');
  await inspector(p).getByText(`word must match ${REPEATED}`).waitFor();
});

test('Markdown that would take the renderer seconds opens within a bound, as text', async () => {
  await bounded(p, 'opening a tool with 64 KB of emphasis marks', VIEW_MS, () => openItem(p, 'tools', 'emphasis'));
  await inspector(p).getByText(/^Shown as text: too long, too deeply nested or too intricate/).waitFor();
  await page.screenshot('markdown-description');

  await openItem(p, 'tools', 'markdown_answer');
  await bounded(p, 'running a tool answering 64 KB of emphasis marks', VIEW_MS, async () => {
    await run(p);
    await body(p).getByText(/^Shown as text/).waitFor();
  });
});

test('dense READMEs are drawn as Markdown, as a description within a bound and as an answer', async () => {
  await bounded(p, 'opening a tool described by a 6 KB README', VIEW_MS, () => openItem(p, 'tools', 'readme'));
  await inspector(p).getByRole('heading', { name: 'weather-mcp', exact: true }).waitFor();
  // The 50 KB reference is the renderer's real work, not a freeze: about a second of script
  // on a quiet machine, twice that beside the whole suite, so its time is logged, not bounded.
  await metered(p, 'running a tool answering a 50 KB README', async () => {
    await run(p);
    await body(p).getByRole('heading', { name: 'toolbox-mcp — reference', exact: true }).waitFor();
  });
  assert.equal(await inspector(p).getByText(/^Shown as text/).count(), 0);
  assert.equal(await body(p).locator('.md-body h2').count(), 56);
  assert.equal(await body(p).locator('.md-body pre > code').count(), 68);
  await body(p).getByRole('heading', { name: 'toolbox-mcp — reference', exact: true }).scrollIntoViewIfNeeded();
  await page.screenshot('readme-answer');
});

test('one letter found a million times in 10 MB: the count is exact, the marks are bounded', async () => {
  const want = (await fixtureResult(scriptFile, 'ten_megabytes')).content[0].text;
  const expected = want.split('o').length - 1;
  assert.ok(expected > 500_000, String(expected));
  await openItem(p, 'tools', 'ten_megabytes');
  await run(p);
  await p.waitForFunction(() => document.querySelector('[data-testid="result-body"] .pre-chunk') !== null);
  // Waits are plain queries: a text locator would search the megabytes on the page's own thread.
  // The count is searched in slices between which the page stays free.
  await bounded(p, 'typing one letter into the find field', KEYSTROKE_MS, async () => {
    await find().press('o');
    await p.waitForFunction(() => / matches$/.test(document.querySelector('.result-count')?.textContent ?? ''));
  });
  assert.equal(await card(p).locator('.result-count').innerText(), `${expected} matches`);
  const marks = await body(p).locator('mark.hit').count();
  assert.ok(marks > 0 && marks < 50_000, `${marks} marks`);
  await page.screenshot('find-one-letter');
  // Scrolled far down, the matches there are marked too.
  await p.evaluate(() => document.querySelector('.pre-chunk:nth-last-child(2)').scrollIntoView());
  await p.waitForFunction(() => {
    const chunk = document.querySelector('.pre-chunk:nth-last-child(2)');
    return chunk !== null && chunk.querySelector('mark.hit') !== null;
  });
});

test('12 MB without a line break is drawn in bounded chunks, and copied byte for byte', async () => {
  await openItem(p, 'tools', 'one_line');
  // Most of this is reading and parsing 12 MB of answer (about a second quiet, over two
  // beside the whole suite), so it is logged; the chunks' sizes below are the bound.
  await metered(p, 'showing the answer', async () => {
    await run(p);
    await p.waitForFunction(() => document.querySelector('[data-testid="result-body"] .pre-chunk')?.textContent.startsWith('lorem ipsum'));
  });
  const sizes = await body(p).locator('.pre-chunk').evaluateAll((chunks) => chunks.map((c) => c.textContent.length));
  assert.ok(sizes.length > 100, `${sizes.length} chunks`);
  assert.ok(Math.max(...sizes) <= 16 * 1024 + 1, `a chunk of ${Math.max(...sizes)}`);
  await page.screenshot('one-line');

  // A selection across the cut between two chunks copies the characters, nothing between.
  const cut = sizes[0];
  await p.evaluate(() => {
    const chunks = document.querySelectorAll('[data-testid="result-body"] .pre-chunk');
    const range = document.createRange();
    range.setStart(chunks[0].firstChild, chunks[0].textContent.length - 10);
    range.setEnd(chunks[1].firstChild, 10);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
  });
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), ONE_LINE.slice(cut - 10, cut + 10));
  assert.equal(await copiedText(p), ONE_LINE);

  // The raw answer is one line of JSON too.
  await bounded(p, 'showing the raw response', VIEW_MS, async () => {
    await card(p).getByLabel('Raw response').click();
    await p.waitForFunction(() => document.querySelector('[data-testid="result-body"] .pre-chunk')?.textContent.startsWith('{'));
  });
});
