// The page's embedded assets in the real window: its text is set in Geist and Geist Mono,
// loaded from the program's own scheme under the page's policy, and the About tab of the
// settings shows the application icon. Each view is kept as a screenshot.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import * as h from './harness.mjs';
import { OUT_DIR, startApp, stopApp } from './app.mjs';

const SHOTS = path.join(OUT_DIR, 'assets');
const ORIGIN = 'zarvo://localhost';

let xvfb;
let home;
let app;
let windowLog;
before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  xvfb = await h.startXvfb();
  home = h.makeHome('zarvo-assets-');
  windowLog = path.join(home.home, 'window-output.log');
  app = await startApp({ display: xvfb.display, home, log: windowLog });
});
after(async () => {
  await stopApp(app).catch(() => {});
  await h.stopAll();
  home?.remove();
});

async function shot(name) {
  await app.session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), await app.session.screenshot());
}

// Resolves with the result of `expression` (page script) once it is truthy, bounded.
async function waitUntil(expression, what) {
  for (let i = 0; i < 600; ++i) {
    const value = await app.session.execute(`return ${expression};`);
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what} did not happen`);
}

test('the text is set in the embedded Geist faces, loaded from the program itself', async () => {
  await waitUntil(`document.querySelector('#root')?.childElementCount > 0`, 'the page rendering');
  const r = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     // Text in each family and, for comparison, the same text in the fallback alone: a face
     // that did not load would leave the two the same size (monospace faces share their
     // advance, so their line heights tell them apart).
     const probe = (family) => {
       const span = document.createElement('span');
       span.textContent = 'Inspect and exercise MCP servers 0123456789';
       span.style.cssText = 'position:absolute;left:-10000px;font-size:40px;white-space:nowrap;font-family:' + family;
       document.body.appendChild(span);
       return span;
     };
     const mono = document.createElement('span');
     mono.className = 'mono';
     mono.textContent = 'mono';
     document.body.appendChild(mono);
     const spans = {
       sans: probe('"Geist Variable", system-ui, sans-serif'),
       sansFallback: probe('system-ui, sans-serif'),
       mono: probe('"Geist Mono Variable", ui-monospace, monospace'),
       monoFallback: probe('ui-monospace, monospace'),
     };
     Promise.all([document.fonts.load('40px "Geist Variable"', 'I'), document.fonts.load('40px "Geist Mono Variable"', 'I')])
       .then(() => document.fonts.ready)
       .then(() => {
         const size = (s) => { const box = s.getBoundingClientRect(); return [box.width, box.height]; };
         const sources = [];
         for (const sheet of document.styleSheets)
           for (const rule of sheet.cssRules)
             if (rule instanceof CSSFontFaceRule)
               sources.push({ family: rule.style.getPropertyValue('font-family'), src: rule.style.getPropertyValue('src'), sheet: sheet.href });
         done({
           body: getComputedStyle(document.body).fontFamily,
           mono: getComputedStyle(mono).fontFamily,
           sizes: Object.fromEntries(Object.entries(spans).map(([k, s]) => [k, size(s)])),
           faces: [...document.fonts].map((f) => ({ family: f.family, status: f.status, range: f.unicodeRange })),
           sources,
         });
       }, (e) => done({ error: String(e) }));`,
  );
  assert.equal(r.error, undefined, r.error);
  assert.match(r.body, /^"?Geist Variable"?,/);
  assert.match(r.mono, /^"?Geist Mono Variable"?,/);

  // Eleven faces from the style sheet, all on the page's own origin.
  const families = r.sources.map((s) => s.family.replace(/"/g, ''));
  assert.deepEqual(families.filter((f) => f === 'Geist Variable').length, 5, JSON.stringify(r.sources));
  assert.deepEqual(families.filter((f) => f === 'Geist Mono Variable').length, 6, JSON.stringify(r.sources));
  for (const source of r.sources) {
    assert.ok(source.sheet.startsWith(`${ORIGIN}/assets/index-`), source.sheet);
    const url = /url\("?([^")]+)"?\)/.exec(source.src)?.[1] ?? '';
    const href = new URL(url, source.sheet).href;
    assert.match(href.slice(ORIGIN.length), /^\/assets\/geist-(mono-)?[a-z0-9-]+-wght-normal-[A-Za-z0-9_-]+\.woff2$/, href);
    assert.ok(href.startsWith(ORIGIN), href);
  }

  // The Latin faces were fetched and decoded; the text really is drawn in them.
  const latin = r.faces.filter((f) => /U\+0-FF\b|U\+0000-00FF|U\+\?\?/i.test(f.range));
  assert.deepEqual(latin.map((f) => [f.family.replace(/"/g, ''), f.status]).sort(), [
    ['Geist Mono Variable', 'loaded'],
    ['Geist Variable', 'loaded'],
  ], JSON.stringify(r.faces));
  assert.notDeepEqual(r.sizes.sans, r.sizes.sansFallback, 'Geist text has the size of the fallback font');
  assert.notDeepEqual(r.sizes.mono, r.sizes.monoFallback, 'Geist Mono text has the size of the fallback font');

  const refused = fs.readFileSync(windowLog, 'utf8').split('\n').filter((line) => /Refused to load|font/i.test(line) && /ERROR/.test(line));
  assert.deepEqual(refused, []);
  await shot('1-page-fonts');
});

test('the About tab shows the application icon at 64 by 64 pixels', async () => {
  const click = (expression) => app.session.execute(`${expression}.click(); return true;`);
  await waitUntil(`document.querySelector('button[aria-label="Settings"]')`, 'the Settings button');
  await click(`document.querySelector('button[aria-label="Settings"]')`);
  await waitUntil(`[...document.querySelectorAll('[data-testid="settings-dialog"] [role="tab"]')].find((t) => t.textContent.trim() === 'About')`, 'the About tab');
  await click(`[...document.querySelectorAll('[data-testid="settings-dialog"] [role="tab"]')].find((t) => t.textContent.trim() === 'About')`);
  const icon = await waitUntil(
    `(() => { const img = document.querySelector('[data-testid="about-icon"]');
       if (!img || !img.complete || img.naturalWidth === 0) return null;
       const box = img.getBoundingClientRect();
       return { src: img.currentSrc, natural: [img.naturalWidth, img.naturalHeight], shown: [box.width, box.height] }; })()`,
    'the About icon loading',
  );
  assert.match(icon.src, /^zarvo:\/\/localhost\/assets\/appicon-[A-Za-z0-9_-]+\.png$/);
  assert.deepEqual(icon.natural, [128, 128]);
  assert.deepEqual(icon.shown, [64, 64]);
  assert.equal(await app.session.execute(`return document.querySelector('.about [data-testid="brand-tile"]') === null;`), true);
  await shot('2-settings-about');
});
