// The explorer against real servers: nothing selected, a connected catalog with its kinds,
// filter and arrow keys, a server whose tools list fails (the warning, the rest listed),
// one that cannot start (the error), a long name, the collapsed column, and a catalog of
// 10,000 tools whose filter and arrow keys must not hold the page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { FIXTURES, openPage, startHost, stopAll } from './driver.mjs';
import { startMainThreadMeter } from './main_thread.mjs';

let host;
let page;
let p;
const BIG = 10_000;
// Names that display alike, or as another name, or as nothing, unless their hidden
// characters are shown.
const LOOKALIKES = ['invoice\u202Egnp.exe', 'echo', 'ec\u200Bho', 'echo\u200D', '\u200B'];
const LONG = `${'😀'.repeat(3)} a server name far too long for the column it is shown in, going on and on`;
const stdio = (file, env = {}) => ({
  transport: { transport: 'stdio', command: process.execPath, args: [path.join(FIXTURES, file)], envKeys: Object.keys(env) },
  secrets: { bearerToken: null, headers: {}, env, oauthFlowId: null },
});
before(async () => {
  host = await startHost({ files: { 'app_state.json': JSON.stringify({ auto_restore: { autoConnectServers: [], autoStartProxy: false } }) } });
  page = await openPage(host);
  p = page.page;
  // Added through the page's transport, then loaded as at a start-up.
  await page.ok('server_add', { name: 'catalog', ...stdio('catalog.mjs', { FIXTURE_TOOL_COUNT: '30' }) });
  await page.ok('server_add', { name: 'failing', ...stdio('failing_list.mjs') });
  await page.ok('server_add', { name: 'broken', transport: { ...stdio('echo.mjs').transport, command: '/nonexistent/zarvo-broken' }, secrets: stdio('echo.mjs').secrets });
  await page.ok('server_add', { name: LONG, ...stdio('echo.mjs') });
  await page.ok('server_add', { name: 'big', ...stdio('catalog.mjs', { FIXTURE_TOOL_COUNT: String(BIG) }) });
  const lookalikes = { 'tools/list': [{ tools: LOOKALIKES.map((name) => ({ name, inputSchema: { type: 'object' } })) }] };
  await page.ok('server_add', { name: 'lookalikes', ...stdio('catalog.mjs', { FIXTURE_CATALOG: JSON.stringify(lookalikes) }) });
  // Two servers of one name: told apart by the rail's order, not by the name.
  for (let i = 0; i < 2; ++i)
    await page.ok('server_add', { name: 'twin', transport: { ...stdio('echo.mjs').transport, command: `/nonexistent/zarvo-twin-${i}` }, secrets: stdio('echo.mjs').secrets });
  await p.reload({ waitUntil: 'load' });
});
after(async () => {
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

const rail = () => p.getByRole('navigation', { name: 'Servers' });
const explorer = () => p.getByRole('region', { name: 'Explorer' });
const waitStatus = (name, status) =>
  p.waitForFunction(([n, s]) => document.querySelector(`nav [aria-label="${n}"]`)?.dataset.status === s, [name, status]);
const focusedText = () => p.evaluate(() => document.activeElement?.querySelector('.item-name')?.textContent ?? null);
const currentItem = () => explorer().locator('.item[aria-current="true"] .item-name').innerText();

test('nothing selected: the servers in the rail, the explorer asks for a choice', async () => {
  for (const name of ['catalog', 'failing', 'broken', LONG]) await rail().getByRole('button', { name, exact: true }).waitFor();
  assert.equal(await explorer().getByText('Add a server to begin').count(), 1);
  // Initials of the emoji name are whole characters.
  const initials = await rail().getByRole('button', { name: LONG, exact: true }).locator('.rail-initials').innerText();
  const loneHalf = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  assert.ok(initials.length > 0 && !loneHalf.test(initials), JSON.stringify(initials));
  await page.screenshot('nothing-selected');
});

test('a connected catalog: kinds with counts, filter, arrow keys from the filter and in the list', async () => {
  await rail().getByRole('button', { name: 'catalog', exact: true }).click();
  await waitStatus('catalog', 'connected');
  await explorer().getByRole('heading', { name: 'catalog' }).waitFor();
  assert.equal(await explorer().getByTestId('status-pill').innerText(), 'connected');
  assert.equal(await explorer().getByTestId('transport-badge').innerText(), 'STDIO');
  const tools = explorer().getByRole('button', { name: /^Tools/ });
  await p.waitForFunction(() => /30/.test(document.querySelector('.kind-tab.active .count')?.textContent ?? ''));
  assert.equal(await tools.getAttribute('aria-pressed'), 'true');
  await explorer().getByTestId('context-exposed').waitFor();
  await page.screenshot('catalog');

  const filter = explorer().getByRole('searchbox', { name: 'Filter' });
  await filter.fill('tool_1');
  await explorer().getByText('11 items').waitFor();
  await filter.press('ArrowDown');
  assert.equal(await focusedText(), 'tool_1');
  assert.equal(await currentItem(), 'tool_1');
  await p.keyboard.press('ArrowDown');
  await p.keyboard.press('ArrowDown');
  assert.equal(await focusedText(), 'tool_11');
  assert.equal(await currentItem(), 'tool_11');
  await p.keyboard.press('ArrowUp');
  await p.keyboard.press('ArrowUp');
  await p.keyboard.press('ArrowUp');
  // Stops at the first.
  assert.equal(await focusedText(), 'tool_1');
  for (let i = 0; i < 12; ++i) await p.keyboard.press('ArrowDown');
  assert.equal(await focusedText(), 'tool_19');
  // The last stays in view of its scrolling list.
  const inView = await p.evaluate(() => {
    const el = document.activeElement.getBoundingClientRect();
    const box = document.querySelector('.item-scroll').getBoundingClientRect();
    return el.top >= box.top - 1 && el.bottom <= box.bottom + 1;
  });
  assert.equal(inView, true);
  await page.screenshot('catalog-filtered');

  await filter.fill('zzz');
  await explorer().getByText('No tools match').waitFor();
  assert.equal(await explorer().getByText('0 items').count(), 1);
  await filter.fill('');
  await explorer().getByRole('button', { name: /^Resources/ }).click();
  await explorer().getByText('No resources reported').waitFor();
  await explorer().getByRole('button', { name: /^Tools/ }).click();
});

test('a failing tools list shows its warning and lists the rest', async () => {
  await rail().getByRole('button', { name: 'failing', exact: true }).click();
  await waitStatus('failing', 'connected');
  const warnings = explorer().getByTestId('catalog-warnings');
  await warnings.waitFor();
  assert.match(await warnings.innerText(), /^tools unavailable: /);
  await explorer().getByRole('button', { name: /^Prompts/ }).click();
  await explorer().getByRole('button', { name: /^works/ }).waitFor();
  await page.screenshot('failing-list');
});

test('a server that cannot start shows the error state and its text', async () => {
  await rail().getByRole('button', { name: 'broken', exact: true }).click();
  await waitStatus('broken', 'error');
  assert.equal(await explorer().getByTestId('status-pill').innerText(), 'error');
  const error = explorer().getByTestId('server-error');
  await error.waitFor();
  assert.match(await error.innerText(), /\S/);
  assert.equal(await explorer().getByRole('button', { name: 'Disconnect' }).isDisabled(), true);
  const title = await rail().getByRole('button', { name: 'broken', exact: true }).getAttribute('title');
  assert.equal(title, `broken — ${await error.innerText()}`);
  await page.screenshot('server-error');
});

test('a long name is cut with an ellipsis, its whole text in the title', async () => {
  await rail().getByRole('button', { name: LONG, exact: true }).click();
  await waitStatus(LONG, 'connected');
  const heading = explorer().getByRole('heading', { name: LONG });
  assert.equal(await heading.getAttribute('title'), LONG);
  const cut = await heading.evaluate((h) => ({ over: h.scrollWidth > h.clientWidth, style: getComputedStyle(h).textOverflow }));
  assert.deepEqual(cut, { over: true, style: 'ellipsis' });
  await page.screenshot('long-name');
});

test('two servers of one name are two buttons; each selects its own server', async () => {
  const twins = rail().getByRole('button', { name: 'twin', exact: true });
  assert.equal(await twins.count(), 2);
  const ids = (await page.ok('servers_list')).filter((s) => s.name === 'twin').map((s) => s.id);
  for (const [index, id] of ids.entries()) {
    await twins.nth(index).click();
    await p.waitForFunction((want) => document.querySelector('nav [aria-current="true"]')?.dataset.testid === `rail-server-${want}`, id);
    await explorer().getByRole('heading', { name: 'twin' }).waitFor();
    assert.equal(await twins.nth(1 - index).getAttribute('aria-current'), null);
  }
  // Each was connected on its own selection, and failed on its own command.
  await p.waitForFunction(() => [...document.querySelectorAll('nav [aria-label="twin"]')].every((b) => b.dataset.status === 'error'));
  assert.match(await explorer().getByTestId('server-error').innerText(), /\S/);
});

test('collapsed, the explorer keeps the kinds and items by initials; expanded again, as it was', async () => {
  await rail().getByRole('button', { name: 'catalog', exact: true }).click();
  await explorer().getByRole('heading', { name: 'catalog' }).waitFor();
  await explorer().getByRole('button', { name: 'Collapse explorer' }).click();
  await explorer().getByRole('button', { name: 'Expand explorer' }).waitFor();
  assert.equal(await explorer().getByRole('button', { name: 'T', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await explorer().getByRole('button', { name: 'T', exact: true }).getAttribute('title'), 'Tools (30)');
  await explorer().getByRole('button', { name: 'tool_5', exact: true }).click();
  assert.equal(await explorer().getByRole('button', { name: 'tool_5', exact: true }).getAttribute('aria-current'), 'true');
  await page.screenshot('explorer-collapsed');
  // The rail collapses too, and both are kept as preferences.
  await rail().getByRole('button', { name: 'Collapse server rail' }).click();
  await rail().getByRole('button', { name: 'Expand server rail' }).waitFor();
  await page.screenshot('both-collapsed');
  const prefs = await page.ok('ui_prefs');
  assert.equal(prefs.explorerCollapsed, true);
  assert.equal(prefs.railCollapsed, true);
  await rail().getByRole('button', { name: 'Expand server rail' }).click();
  await explorer().getByRole('button', { name: 'Expand explorer' }).click();
  await explorer().getByRole('heading', { name: 'catalog' }).waitFor();
  assert.equal(await currentItem(), 'tool_5');
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
});

test('10,000 tools: only rows near sight are drawn; filter keystrokes and arrow keys stay quick', async () => {
  await rail().getByRole('button', { name: 'big', exact: true }).click();
  await waitStatus('big', 'connected');
  await p.waitForFunction((n) => document.querySelector('.kind-tab.active .count')?.textContent === String(n), BIG, { timeout: 120_000 });
  await explorer().getByText(`${BIG} items`).waitFor();
  const drawn = () => explorer().locator('.item').count();
  assert.ok((await drawn()) < 150, `${await drawn()} rows drawn`);

  // Each step is timed from the key to what the view then shows. Before the list was
  // windowed a keystroke held the thread for 8 to 10 seconds and an arrow key 0.2 to 0.5.
  const timed = async (what, act, shown, boundMs = 500) => {
    const meter = await startMainThreadMeter(p);
    await act();
    await shown();
    const { maxGapMs } = await meter.read();
    assert.ok(maxGapMs < boundMs, `${what}: the main thread was away ${maxGapMs} ms`);
  };
  const filter = explorer().getByRole('searchbox', { name: 'Filter' });
  await filter.focus();
  // Names and descriptions hold the number: the rows whose number has a 9.
  const nines = Array.from({ length: BIG }, (_, i) => String(i)).filter((i) => i.includes('9')).length;
  await timed('a filter keystroke', () => p.keyboard.press('9'), () => explorer().getByText(`${nines} items`).waitFor());
  assert.ok((await drawn()) < 150);
  await timed('clearing the filter', () => p.keyboard.press('Backspace'), () => explorer().getByText(`${BIG} items`).waitFor());

  await filter.press('ArrowDown');
  assert.equal(await focusedText(), 'tool_0');
  for (let i = 1; i <= 5; ++i)
    await timed(`ArrowDown to tool_${i}`, () => p.keyboard.press('ArrowDown'), () => p.waitForFunction((n) => document.activeElement?.querySelector('.item-name')?.textContent === n, `tool_${i}`));
  assert.equal(await currentItem(), 'tool_5');

  // Far from sight: with the selection filtered out, Up takes the last item, which is
  // drawn, focused and scrolled into view; it stays so when the list scrolls away from it.
  await filter.fill('9');
  await explorer().getByText(`${nines} items`).waitFor();
  await p.evaluate(() => document.querySelector('.item').focus());
  assert.equal(await focusedText(), 'tool_9');
  await timed('ArrowUp to the last', () => p.keyboard.press('ArrowUp'), () => p.waitForFunction((n) => document.activeElement?.querySelector('.item-name')?.textContent === n, `tool_${BIG - 1}`));
  const inView = () =>
    p.evaluate(() => {
      const el = document.activeElement.getBoundingClientRect();
      const box = document.querySelector('.item-scroll').getBoundingClientRect();
      return el.top >= box.top - 1 && el.bottom <= box.bottom + 1;
    });
  assert.equal(await inView(), true);
  await page.screenshot('big-catalog-end');
  await p.evaluate(() => document.querySelector('.item-scroll').scrollTo(0, 0));
  await p.waitForFunction(() => document.querySelector('.item-name')?.textContent === 'tool_9');
  assert.equal(await focusedText(), `tool_${BIG - 1}`);
  await timed('ArrowUp after scrolling away', () => p.keyboard.press('ArrowUp'), () => p.waitForFunction((n) => document.activeElement?.querySelector('.item-name')?.textContent === n, `tool_${BIG - 2}`));
  assert.equal(await inView(), true);
  await page.screenshot('big-catalog');

  // Collapsed, the column of initials is windowed too: a view opened within the bound for
  // views (2 s on a loaded machine), of a few dozen buttons.
  const VIEW_MS = 2000;
  await timed('collapsing', () => explorer().getByRole('button', { name: 'Collapse explorer' }).click(), () => explorer().getByRole('button', { name: 'Expand explorer' }).waitFor(), VIEW_MS);
  const minis = await explorer().locator('.item-mini').count();
  assert.ok(minis > 0 && minis < 150, `${minis} buttons drawn`);
  await explorer().locator('.mini-scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await explorer().getByRole('button', { name: `tool_${BIG - 1}`, exact: true }).waitFor();
  await page.screenshot('big-catalog-collapsed');
  await timed('expanding', () => explorer().getByRole('button', { name: 'Expand explorer' }).click(), () => explorer().getByRole('heading', { name: 'big' }).waitFor(), VIEW_MS);
  assert.deepEqual(page.consoleErrors, []);
});

test('names with direction overrides and invisible characters are shown with marks; the name itself is what is used', async () => {
  await rail().getByRole('button', { name: 'lookalikes', exact: true }).click();
  await waitStatus('lookalikes', 'connected');
  await explorer().getByText(`${LOOKALIKES.length} items`).waitFor();
  const shown = await explorer().locator('.item-name').allInnerTexts();
  assert.deepEqual(shown, ['invoice⟨U+202E⟩gnp.exe', 'echo', 'ec⟨U+200B⟩ho', 'echo⟨U+200D⟩', '⟨U+200B⟩']);
  // Drawn, the override reorders nothing: the mark sits between the name's two halves.
  const order = await explorer().locator('.item-name').first().evaluate((el) => {
    const mark = el.querySelector('.name-mark').getBoundingClientRect();
    const range = document.createRange();
    const text = el.querySelector('bdi').firstChild;
    range.setStart(text, 0);
    range.setEnd(text, 'invoice'.length);
    const before = range.getBoundingClientRect();
    const after = document.createRange();
    const tail = el.querySelector('bdi').lastChild;
    after.selectNodeContents(tail);
    return [before.right <= mark.left + 1, after.getBoundingClientRect().left >= mark.right - 1];
  });
  assert.deepEqual(order, [true, true]);
  await page.screenshot('lookalike-names');

  await explorer().locator('.item').nth(2).click();
  const header = p.getByTestId('item-header');
  assert.equal(await header.locator('.item-header-name').innerText(), 'ec⟨U+200B⟩ho');
  // What is flagged (and would be called) is the name as the server wrote it.
  await header.getByRole('button', { name: 'Flag', exact: true }).click();
  await header.getByRole('button', { name: 'Flagged', exact: true }).waitFor();
  const flags = await page.ok('flags_list');
  assert.deepEqual(flags.map((f) => f.item), ['ec\u200Bho']);
  await header.getByRole('button', { name: 'Flagged', exact: true }).click();
  await header.getByRole('button', { name: 'Flag', exact: true }).waitFor();
  await page.screenshot('lookalike-header');

  // The breadcrumbs show the same marks, and choosing there selects the name as written.
  const crumbs = p.getByTestId('breadcrumbs');
  const itemCrumb = crumbs.getByTestId('crumb-item-btn').locator('.crumb-label');
  assert.equal(await itemCrumb.innerText(), 'ec⟨U+200B⟩ho');
  await crumbs.getByTestId('crumb-item-btn').click();
  const entries = crumbs.getByTestId('crumb-item-entry');
  assert.deepEqual(await entries.locator('.grow').allInnerTexts(), ['invoice⟨U+202E⟩gnp.exe', 'echo', 'ec⟨U+200B⟩ho', 'echo⟨U+200D⟩', '⟨U+200B⟩']);
  assert.equal(await entries.nth(2).locator('.picker-check').count(), 1);
  await page.screenshot('lookalike-crumbs');
  await entries.first().click();
  assert.equal(await itemCrumb.innerText(), 'invoice⟨U+202E⟩gnp.exe');
  await header.getByRole('button', { name: 'Flag', exact: true }).click();
  await header.getByRole('button', { name: 'Flagged', exact: true }).waitFor();
  assert.deepEqual((await page.ok('flags_list')).map((f) => f.item), ['invoice\u202Egnp.exe']);
  await header.getByRole('button', { name: 'Flagged', exact: true }).click();
  await header.getByRole('button', { name: 'Flag', exact: true }).waitFor();
});
