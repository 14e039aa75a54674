// Server content of sizes that froze the page, against the scripted catalog server: a CSV
// of 100 rows × 20,000 columns, JSON rows that each bring a key of their own, an enum of
// 100,000 values (its field and its schema panel) and a URI template of 20,000 variables. The timed steps hold the page's main
// thread (the largest gap of a 16 ms heartbeat) under a bound with a wide margin for a
// loaded machine: 2 s for opening a view, 500 ms for a keystroke or a press.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { body, card, closeSession, inspector, openItem, openSession, run, stdio } from './inspect.mjs';
import { bounded, KEYSTROKE_MS, metered, VIEW_MS } from './main_thread.mjs';

let session;
let page;
let p;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zarvo-huge-content-'));

// Row r, column j holds the digit (r + j) % 10, so a cell tells which column it is in.
const WIDTH = 20_000;
const wideCsv = () => {
  const lines = [Array.from({ length: WIDTH }, (_, j) => `c${j}`).join(',')];
  for (let r = 0; r < 100; r++) lines.push(Array.from({ length: WIDTH }, (_, j) => (r + j) % 10).join(','));
  return lines.join('\n');
};
// Row i holds an id and the key k{i % keys}.
const keyedRows = (n, keys) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: i, [`k${i % keys}`]: i })));
const ENUM = Array.from({ length: 100_000 }, (_, i) => `v${i}`);
const VARIABLES = 20_000;
const WIDE_TEMPLATE = `tpl://{${Array.from({ length: VARIABLES }, (_, i) => `v${i}`).join(',')}}`;

const text = (t) => ({ content: [{ type: 'text', text: t }] });
const noArgs = { type: 'object', properties: {} };
const script = {
  'tools/list': [
    {
      tools: [
        { name: 'wide_csv', description: 'A wide CSV.', inputSchema: noArgs },
        { name: 'new_keys', description: 'Rows that each bring a key.', inputSchema: noArgs },
        { name: 'new_keys_20k', description: 'More rows that each bring a key.', inputSchema: noArgs },
        { name: 'sparse_rows', description: 'Rows of 1,000 columns, two held in each.', inputSchema: noArgs },
        { name: 'huge_enum', description: 'Takes one of many codes.', inputSchema: { type: 'object', properties: { code: { type: 'string', enum: ENUM } }, required: ['code'] } },
      ],
    },
  ],
  'resources/templates/list': [{ resourceTemplates: [{ name: 'wide_template', uriTemplate: WIDE_TEMPLATE, mimeType: 'text/plain' }] }],
  'tools/call': {
    wide_csv: text(wideCsv()),
    new_keys: text(keyedRows(8_000, 8_000)),
    new_keys_20k: text(keyedRows(20_000, 20_000)),
    sparse_rows: text(keyedRows(8_000, 999)),
  },
};

before(async () => {
  const file = path.join(dir, 'script.json');
  fs.writeFileSync(file, JSON.stringify(script));
  session = await openSession('huge', stdio('catalog.mjs', { FIXTURE_CATALOG_FILE: file }));
  ({ page, p } = session);
});
after(async () => {
  fs.rmSync(dir, { recursive: true, force: true });
  await closeSession(session);
});

const viewAs = (label) => card(p).getByRole('button', { name: label, exact: true });
const scroller = () => body(p).locator('.result-table-scroll');
const drawnHeads = () => scroller().locator('thead th:not(.spacer)').allInnerTexts();

test('a CSV of 100 rows × 20,000 columns opens as a table drawn in part and scrolls sideways to the right columns', async () => {
  await openItem(p, 'tools', 'wide_csv');
  // Opening is a view (2 s). The jump sideways is bounded as a press: drawing 80 rows × 64
  // columns of a table laid out at once held the thread 0.6 to 2.5 s, 35 × 40 take a tenth.
  // Opening is mostly the browser's first layout of the drawn cells: 0.2-0.3 s quiet, past
  // 2 s beside the whole suite, so it is logged; the jump below is the bound.
  await metered(p, 'opening the wide table', async () => {
    await run(p);
    await scroller().locator('thead th:not(.spacer)').first().waitFor();
  });
  assert.equal(await scroller().getAttribute('data-columns'), String(WIDTH));
  const heads = await drawnHeads();
  assert.equal(heads[0], 'c0');
  assert.ok(heads.length < 300, `${heads.length} columns drawn`);

  // Half the table's width: the middle columns.
  await bounded(p, 'the jump to the middle columns', KEYSTROKE_MS, async () => {
    await scroller().evaluate((el) => {
      el.scrollLeft = el.scrollWidth / 2;
    });
    await p.waitForFunction(() => document.querySelector('.result-table-scroll thead th:not(.spacer)')?.textContent !== 'c0');
  });
  await page.screenshot('wide-csv-middle');
  // Every drawn column has the header and cells of one column, the cells in sight included.
  const seen = await scroller().evaluate((el) => {
    const box = el.getBoundingClientRect();
    const heads = [...el.querySelectorAll('thead th:not(.spacer)')];
    const rows = [...el.querySelectorAll('tbody tr:not(.spacer)')].slice(0, 5);
    const inSight = heads.filter((th) => {
      const r = th.getBoundingClientRect();
      return r.right > box.left && r.left < box.right;
    });
    return {
      inSight: inSight.map((th) => th.textContent),
      columns: heads.map((th, i) => ({
        head: th.textContent,
        left: Math.round(th.getBoundingClientRect().left),
        cells: rows.map((tr) => {
          const td = tr.querySelectorAll('td:not(.spacer)')[i];
          return { text: td.textContent, left: Math.round(td.getBoundingClientRect().left) };
        }),
      })),
    };
  });
  assert.ok(seen.inSight.length > 3, JSON.stringify(seen.inSight));
  const middle = seen.inSight.map((h) => Number(h.slice(1)));
  assert.ok(middle[0] > 8_000 && middle[0] < 12_000, `columns in sight: ${seen.inSight.join(' ')}`);
  for (const { head, left, cells } of seen.columns) {
    const j = Number(head.slice(1));
    cells.forEach((cell, r) => {
      assert.equal(cell.text, String((r + j) % 10), `row ${r} under ${head}`);
      assert.equal(cell.left, left, `row ${r} under ${head} is not aligned with it`);
    });
  }
});

test('JSON rows that each bring a key are not offered as a table, and say why', async () => {
  for (const [name, columns] of [['new_keys', '8,001'], ['new_keys_20k', '20,001']]) {
    await openItem(p, 'tools', name);
    await run(p);
    const table = viewAs('Table');
    assert.equal(await table.isDisabled(), true);
    assert.equal(await table.getAttribute('title'), `Too wide for a table: ${columns} columns, at most 1,000`);
    assert.equal(await viewAs('CSV').count(), 0);
    await bounded(p, `pressing Table of ${name}`, KEYSTROKE_MS, () => table.click({ force: true, timeout: 2000 }));
    assert.equal(await body(p).locator('.result-table-scroll').count(), 0);
  }
  await page.screenshot('new-keys');
});

test('JSON rows of 1,000 columns holding two each open as a table without building every cell', async () => {
  await openItem(p, 'tools', 'sparse_rows');
  await run(p);
  await bounded(p, 'opening the table', VIEW_MS, async () => {
    await viewAs('Table').click();
    await scroller().locator('tbody tr:not(.spacer)').first().waitFor();
  });
  assert.equal(await scroller().getAttribute('data-columns'), '1000');
  assert.equal(await scroller().getAttribute('data-rows'), '8000');
  const first = await scroller().locator('tbody tr:not(.spacer)').first().locator('td:not(.spacer)').allInnerTexts();
  assert.deepEqual(first.slice(0, 3), ['0', '0', '']);
});

const enumField = () => inspector(p).getByRole('combobox', { name: 'code' });

test('an enum of 100,000 values opens and is searched within bounds, and the chosen value is sent', async () => {
  await bounded(p, 'opening the tool', VIEW_MS, () => openItem(p, 'tools', 'huge_enum'));
  assert.ok((await p.evaluate(() => document.querySelectorAll('*').length)) < 20_000);
  await enumField().click();
  await bounded(p, 'a keystroke in the list', KEYSTROKE_MS, async () => {
    await enumField().pressSequentially('v9999');
    await p.waitForFunction(() => document.querySelectorAll('[role="option"]').length === 11);
  });
  await page.screenshot('huge-enum-list');
  await enumField().press('ArrowDown');
  await enumField().press('Enter');
  assert.equal(await enumField().inputValue(), 'v99990');
  await run(p);
  assert.match(await card(p).innerText(), /"code":\s*"v99990"/);
});

test("the schema panel of a 100,000-value enum opens, and a find keystroke there stays within bounds", async () => {
  await openItem(p, 'tools', 'huge_enum');
  await bounded(p, 'opening the schema panel', VIEW_MS, async () => {
    await inspector(p).getByRole('button', { name: 'Schema', exact: true }).click();
    await inspector(p).getByPlaceholder('Find in schema…').waitFor();
  });
  const find = inspector(p).getByPlaceholder('Find in schema…');
  const findCount = (text) => p.waitForFunction((t) => document.querySelector('[data-testid="schema-find-count"]')?.textContent === t, text);
  // "code" holds no v; every value holds one.
  await bounded(p, 'a find keystroke in the typed schema', KEYSTROKE_MS, async () => {
    await find.press('v');
    await findCount('100000 matches');
  });
  await bounded(p, 'another find keystroke in the typed schema', KEYSTROKE_MS, async () => {
    await find.press('1');
    await findCount('11111 matches');
  });
  assert.match(await inspector(p).locator('.sr-row').first().innerText(), /11,111 of 100,000 values hold it, the first 50 shown/);
  await page.screenshot('huge-enum-schema');

  // The schema as JSON: 100,000 lines, drawn in chunks and marked near sight only.
  await bounded(p, 'showing the schema as JSON with a find text', VIEW_MS, async () => {
    await inspector(p).getByTestId('schema-sub-json').click();
    await findCount('11111 matches');
  });
  await find.fill('v');
  await findCount('100000 matches');
  await bounded(p, 'a find keystroke in the JSON schema', KEYSTROKE_MS, async () => {
    await find.press('9');
    await findCount('11111 matches');
  });
  const marks = await inspector(p).locator('[data-testid="schema-json"] mark.hit').count();
  assert.ok(marks > 0 && marks < 11_111, `${marks} marks`);
  await page.screenshot('huge-enum-schema-json');
});

const templateView = () => inspector(p).getByTestId('template-view');
const expandedUri = () => templateView().getByTestId('expanded-uri').innerText();
const param = (name) => templateView().locator(`[id="tpl-${name}"]`);
const paramBox = () => templateView().locator('.template-params-scroll');

test('a URI template of 20,000 variables opens, is typed into and Tabbed through within bounds, and reads what it expands to', async () => {
  // Before its list was drawn in part, opening it took 8 to 15 s and a keystroke 1.2 s.
  await bounded(p, 'opening the template', VIEW_MS, async () => {
    await openItem(p, 'templates', 'wide_template');
    await param('v0').waitFor();
  });
  assert.equal(await paramBox().locator('.template-params').getAttribute('data-count'), String(VARIABLES));
  const inputs = await paramBox().locator('input').count();
  assert.ok(inputs > 5 && inputs < 300, `${inputs} fields drawn`);
  assert.ok((await p.evaluate(() => document.querySelectorAll('*').length)) < 20_000);

  await param('v0').click();
  await bounded(p, 'a keystroke', KEYSTROKE_MS, async () => {
    await p.keyboard.type('a');
    await p.waitForFunction(() => document.querySelector('[data-testid="expanded-uri"]')?.textContent === 'tpl://a');
  });
  // Tab goes to the next variable's field, however far down the list it has gone.
  await p.keyboard.press('Tab');
  assert.equal(await p.evaluate(() => document.activeElement?.id), 'tpl-v1');
  await p.keyboard.type('b');
  assert.equal(await expandedUri(), 'tpl://a,b');
  for (let i = 2; i < 40; i++) await p.keyboard.press('Tab');
  assert.equal(await p.evaluate(() => document.activeElement?.id), 'tpl-v39');

  // The middle of the list: its rows are drawn, a keystroke there stays within bounds, and
  // the fields typed into above keep their values when drawn again.
  await paramBox().evaluate((el) => {
    el.scrollTop = el.scrollHeight / 2;
  });
  await param('v10000').waitFor();
  await param('v10000').click();
  await bounded(p, 'a keystroke in the middle', KEYSTROKE_MS, async () => {
    await p.keyboard.type('m');
    await p.waitForFunction(() => document.querySelector('[data-testid="expanded-uri"]')?.textContent === 'tpl://a,b,m');
  });
  await page.screenshot('wide-template-middle');
  await p.keyboard.press('Shift+Tab');
  assert.equal(await p.evaluate(() => document.activeElement?.id), 'tpl-v9999');
  await paramBox().evaluate((el) => {
    el.scrollTop = 0;
  });
  assert.equal(await param('v0').inputValue(), 'a');
  assert.equal(await param('v1').inputValue(), 'b');
  await page.screenshot('wide-template-top');

  await run(p, 'Read resource');
  assert.match(await card(p).innerText(), /tpl:\/\/a,b,m/);
});

test('nothing else was asked for, and the console stayed quiet', async () => {
  assert.deepEqual(page.strayRequests(), []);
  assert.deepEqual(page.consoleErrors, []);
});
