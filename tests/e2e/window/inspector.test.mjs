// The inspector in the real window, used as a person would: a scripted catalog server is
// added through the dialog and connects, its tool's generated form is filled and run, and
// the answer's card appears; then its URI template's variable is filled and read. The
// server logs every request it receives, so the arguments the form sent are checked as the
// server saw them. Each state is kept as a screenshot.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { FIXTURES, OUT_DIR, startApp, stopApp } from './app.mjs';

const SHOTS = path.join(OUT_DIR, 'inspector');
const CATALOG = path.join(FIXTURES, 'catalog.mjs');

// One tool with a small schema and one template; the empty lists answer as lists.
const SCRIPT = {
  'tools/list': [
    {
      tools: [
        {
          name: 'forecast_lookup',
          description: 'Looks up the forecast of a city.',
          inputSchema: {
            type: 'object',
            properties: {
              city: { type: 'string', description: 'City name' },
              days: { type: 'integer', minimum: 1, maximum: 14, description: 'How many days' },
            },
            required: ['city'],
          },
        },
      ],
    },
  ],
  'resources/list': [{ resources: [] }],
  'prompts/list': [{ prompts: [] }],
  'resources/templates/list': [
    { resourceTemplates: [{ uriTemplate: 'weather://forecast/{city}', name: 'city_forecast', mimeType: 'text/plain' }] },
  ],
  'resources/read': { contents: [{ uri: 'weather://forecast/Oslo', mimeType: 'text/plain', text: 'Oslo: light snow, -3 °C' }] },
};

let xvfb;
let home;
let app;
let consoleLog;
let requestLog;

before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  xvfb = await h.startXvfb();
  home = h.makeHome('zarvo-inspector-');
  consoleLog = path.join(home.home, 'window-output.log');
  requestLog = path.join(home.home, 'requests.ndjson');
  h.seedAppState(home);
  // The updater's address goes nowhere that answers.
  const extra = { ZARVO_UPDATER_ENDPOINT: 'http://127.0.0.1:9/latest.json' };
  app = await startApp({ display: xvfb.display, home, log: consoleLog, extra });
});
after(async () => {
  await stopApp(app).catch(() => {});
  await h.stopAll();
  home?.remove();
});

// Waits inside the page until an element matching `css` whose text holds `text` (when
// given) is there; the wait ends with the session's script timeout at the latest.
const waitFor = (css, text = null) => app.session.waitFor(css, text);

const elementIn = (value) => Object.values(value)[0];
const findXPath = async (xpath) => elementIn(await app.session.request('POST', '/element', { using: 'xpath', value: xpath }));
const button = (name) => findXPath(`//button[normalize-space(.)='${name}' or @aria-label='${name}']`);
const type = async (element, text) => app.session.request('POST', `/element/${element}/value`, { text });
const textOf = (css) => app.session.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [css]);

async function shot(name) {
  const frames = await app.session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(2)));`);
  assert.equal(frames, 2);
  const png = await app.session.screenshot();
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), png);
}

const consoleErrors = () =>
  (fs.existsSync(consoleLog) ? fs.readFileSync(consoleLog, 'utf8') : '').split('\n').filter((line) => /^CONSOLE (?:\S+ )?ERROR\b/.test(line));

// The requests the server received of one method, in order.
const requests = (method) =>
  (fs.existsSync(requestLog) ? fs.readFileSync(requestLog, 'utf8') : '')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((r) => r.method === method);

const item = (name) =>
  findXPath(`//*[@data-testid='explorer']//button[.//*[contains(concat(' ', @class, ' '), ' item-name ') and normalize-space(.)='${name}']]`);

test('a catalog server added through the dialog connects and lists its tool', async () => {
  await waitFor('[data-testid="server-rail"]');
  await app.session.click(await button('Connect a new server'));
  await waitFor('[data-testid="server-dialog"] #srv-name');
  await type(await app.session.findCss('#srv-name'), 'weather');
  await app.session.click(await findXPath(`//button[@role='radio' and @aria-label='stdio']`));
  await waitFor('#srv-cmd');
  await type(await app.session.findCss('#srv-cmd'), process.execPath);
  await type(await app.session.findCss('#srv-args'), CATALOG);
  // One variable a line; WebDriver's Enter key (U+E007) breaks the line.
  const env = await app.session.findCss('#srv-env');
  await type(env, `FIXTURE_CATALOG=${JSON.stringify(SCRIPT)}`);
  await type(env, '\uE007');
  await type(env, `FIXTURE_REQUEST_LOG=${requestLog}`);
  await shot('1-server-dialog');
  await app.session.click(await app.session.findCss('[data-testid="server-dialog"] button[type="submit"]'));
  await waitFor('[data-testid^="rail-server-"][aria-label="weather"][data-status="connected"]');
  await waitFor('[data-testid="explorer"] .item-name', 'forecast_lookup');
  await shot('2-connected');
});

test("the tool's form is filled and run, and the answer's card appears", async () => {
  await app.session.click(await item('forecast_lookup'));
  await waitFor('[data-testid="tool-view"] [data-testid="schema-form"]');
  const inputs = await app.session.execute(`return document.querySelectorAll('[data-testid="schema-form"] input').length;`);
  assert.equal(inputs, 2);
  // The required field is empty, so the run waits for it.
  const runDisabled = () =>
    app.session.execute(`return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '▶ Run tool')?.disabled ?? null;`);
  assert.equal(await runDisabled(), true);
  const [city, days] = await app.session
    .request('POST', '/elements', { using: 'css selector', value: '[data-testid="schema-form"] input' })
    .then((list) => list.map(elementIn));
  // WebKitWebDriver types no character beyond the BMP, so the hostile text stops at "ü".
  await type(city, 'Zürich "Nord"');
  await type(days, '3');
  assert.equal(await runDisabled(), false);
  await shot('3-form-filled');
  await app.session.click(await button('▶ Run tool'));
  // The unscripted call answers with its own parameters as text.
  await waitFor('[data-testid="result-card"]', 'Zürich');
  await shot('4-tool-result');
  const calls = requests('tools/call');
  assert.equal(calls.length, 1, JSON.stringify(calls));
  // Besides the run's progress token, exactly what the form holds, the number as a number.
  const { name, arguments: args } = calls[0].params;
  assert.deepEqual({ name, arguments: args }, { name: 'forecast_lookup', arguments: { city: 'Zürich "Nord"', days: 3 } });
  assert.equal(typeof calls[0].params._meta?.progressToken, 'string');
  assert.deepEqual(consoleErrors(), []);
});

test("the template's variable is filled and Read resource shows its answer", async () => {
  await app.session.click(await findXPath(`//*[@data-testid='explorer']//button[.//*[@class='kind-label' and normalize-space(.)='Templates']]`));
  await app.session.click(await item('city_forecast'));
  await waitFor('[data-testid="template-view"] #tpl-city');
  await type(await app.session.findCss('#tpl-city'), 'Oslo');
  await waitFor('[data-testid="expanded-uri"]', 'weather://forecast/Oslo');
  assert.equal((await textOf('[data-testid="expanded-uri"]')).trim(), 'weather://forecast/Oslo');
  await shot('5-template-filled');
  await app.session.click(await button('Read resource'));
  await waitFor('[data-testid="template-view"] [data-testid="result-card"]', 'Oslo: light snow, -3 °C');
  await shot('6-template-result');
  const reads = requests('resources/read');
  assert.equal(reads.length, 1, JSON.stringify(reads));
  assert.deepEqual(reads[0].params, { uri: 'weather://forecast/Oslo' });
  assert.deepEqual(consoleErrors(), []);
});
