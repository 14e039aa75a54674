// The README's picture of the window, made as a person would make it: a program built with
// the tests (only such a build lets WebKitWebDriver drive its window) is started under a
// private 1280 x 800 Xvfb on a fresh HOME, @modelcontextprotocol/server-everything from
// tests/fixtures is added through the server dialog and connects over stdio, its "get-sum"
// tool is filled in and run, and the web view is captured once the answer's card is drawn.
//
//   node scripts/readme-screenshot.mjs <program> <output.png>
//   (make readme-screenshot builds build/debug and writes docs/images/window.png)
//
// Every wait is bounded; every process started here is ended before it returns.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import * as h from '../tests/e2e/window/harness.mjs';

const [program, out] = process.argv.slice(2);
if (!program || !out) {
  console.error('usage: node scripts/readme-screenshot.mjs <program built with the tests> <output.png>');
  process.exit(2);
}
const EVERYTHING = path.join(h.REPO_ROOT, 'tests/fixtures/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
if (!fs.existsSync(EVERYTHING)) {
  console.error(`readme-screenshot: ${EVERYTHING} is missing (scripts/bootstrap installs it)`);
  process.exit(1);
}
const WIDTH = 1280;
const HEIGHT = 800;

let session;
let driver;
let home;
try {
  const xvfb = await h.startXvfb({ width: WIDTH, height: HEIGHT });
  home = h.makeHome('zarvo-readme-');
  // The light theme: the picture is the same whatever the desktop's setting.
  h.seedAppState(home, { ui: { ...h.QUIET_PREFERENCES, theme: 'light' } });
  const env = h.windowEnv({
    display: xvfb.display,
    homeEnv: home.env,
    // The updater's address goes nowhere that answers.
    extra: { ZARVO_UPDATER_ENDPOINT: 'http://127.0.0.1:9/latest.json' },
  });
  driver = await h.startDriver({ env, log: path.join(home.home, 'window-output.log') });
  session = await driver.newSession(path.resolve(program), ['--automation'], 120000);
  await session.setScriptTimeout(60000);
  await session.setWindowRect({ x: 0, y: 0, width: WIDTH, height: HEIGHT }).catch(() => {});

  const waitFor = (css, text = null) => session.waitFor(css, text);
  const element = (value) => Object.values(value)[0];
  const xpath = async (query) => element(await session.request('POST', '/element', { using: 'xpath', value: query }));
  const css = async (query) => element(await session.request('POST', '/element', { using: 'css selector', value: query }));
  const button = (name) => xpath(`//button[normalize-space(.)='${name}' or @aria-label='${name}']`);
  const type = (id, text) => session.request('POST', `/element/${id}/value`, { text });

  // The server dialog, as the README's first steps describe it.
  await waitFor('[data-testid="server-rail"]');
  await session.click(await button('Connect a new server'));
  await waitFor('[data-testid="server-dialog"] #srv-name');
  await type(await css('#srv-name'), 'everything');
  await session.click(await xpath(`//button[@role='radio' and @aria-label='stdio']`));
  await waitFor('#srv-cmd');
  await type(await css('#srv-cmd'), process.execPath);
  await type(await css('#srv-args'), `${EVERYTHING} stdio`);
  await session.click(await css('[data-testid="server-dialog"] button[type="submit"]'));
  await waitFor('[data-testid^="rail-server-"][aria-label="everything"][data-status="connected"]');
  await waitFor('[data-testid="explorer"] .item-name', 'get-sum');

  // The tool's generated form, filled and run.
  await session.click(
    await xpath(`//*[@data-testid='explorer']//button[.//*[contains(concat(' ', @class, ' '), ' item-name ') and normalize-space(.)='get-sum']]`),
  );
  await waitFor('[data-testid="tool-view"] [data-testid="schema-form"]');
  const inputs = (await session.request('POST', '/elements', { using: 'css selector', value: '[data-testid="schema-form"] input' })).map(element);
  if (inputs.length < 2) throw new Error(`get-sum's form has ${inputs.length} inputs, not 2`);
  await type(inputs[0], '17');
  await type(inputs[1], '25');
  await session.click(await button('▶ Run tool'));
  await waitFor('[data-testid="result-card"]', '42');
  // Two frames after the card, so what is captured is what a person sees.
  await session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(2)));`);

  const png = await session.screenshot();
  if (png.subarray(1, 4).toString() !== 'PNG') throw new Error('the driver answered no PNG');
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
  fs.writeFileSync(out, png);
  // Smaller without a visible change: metadata stripped, best zlib level. ImageMagick is one
  // of bootstrap's packages; without it the capture is kept as it came.
  const magick = ['/usr/bin/convert', '/usr/bin/convert-im6.q16'].find((file) => fs.existsSync(file));
  if (magick) {
    const tmp = `${out}.tmp.png`;
    execFileSync(magick, [out, '-strip', '-define', 'png:compression-level=9', '-define', 'png:compression-filter=5', tmp]);
    fs.renameSync(tmp, out);
  }
  console.log(`readme-screenshot: wrote ${out}`);
} catch (error) {
  console.error(`readme-screenshot: ${error.message}`);
  process.exitCode = 1;
} finally {
  await session?.delete();
  await driver?.stop();
  await h.stopAll();
  home?.remove();
}
process.exit(process.exitCode ?? 0);
