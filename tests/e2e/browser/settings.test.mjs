// The settings dialog and the page's frame: every tab by role, the theme under emulated
// colour schemes (light, dark, and auto following a change), the reading size, a privacy
// switch whose save fails going back, the update banner, Escape and focus; and the page
// keeps to its own origin, out of the browser's storage and without a console error.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { answered, installCallLog, sent, waitCallLog } from './call_log.mjs';
import { openPage, startHost, stopAll } from './driver.mjs';

let host;
let page;
let p;
before(async () => {
  host = await startHost();
  page = await openPage(host, { colorScheme: 'light', initScripts: [[installCallLog, host.url]] });
  p = page.page;
});
after(async () => {
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});
afterEach(async () => {
  for (let i = 0; i < 3 && (await p.locator('dialog[open]').count()) > 0; ++i) await p.keyboard.press('Escape');
});

const settings = () => p.getByRole('dialog', { name: 'Settings' });
const isDark = () => p.evaluate(() => document.documentElement.classList.contains('dark'));
const background = () => p.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function openSettings(tab) {
  await p.getByRole('button', { name: 'Settings' }).click();
  await settings().waitFor();
  if (tab) await settings().getByRole('tab', { name: tab }).click();
  return settings();
}

test('every tab opens by role; Escape closes and gives the focus back', async () => {
  const dialog = await openSettings();
  assert.equal(await p.evaluate(() => document.querySelector('dialog[open]').matches(':modal')), true);
  assert.equal(await dialog.getByRole('tab', { name: 'Appearance' }).getAttribute('aria-selected'), 'true');
  const tabs = ['General', 'Appearance', 'Application updates', 'Privacy', 'Support', 'About'];
  assert.deepEqual(await dialog.getByRole('tab').allInnerTexts(), tabs);
  for (const name of tabs) {
    await dialog.getByRole('tab', { name }).click();
    assert.equal(await dialog.getByRole('tab', { name }).getAttribute('aria-selected'), 'true');
    const panel = dialog.getByRole('tabpanel', { name });
    // About shows the mark and version instead of a heading.
    if (name === 'About') await panel.getByText('Version 1.0.2').waitFor();
    else await panel.getByRole('heading', { name, level: 3 }).waitFor();
    if (name === 'Application updates') await panel.getByText('MCP Zarvo v1.0.2').waitFor();
    await page.screenshot(`settings-${name.toLowerCase().replaceAll(' ', '-')}`);
  }
  await p.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Settings');
  // Opened again it starts on its first tab once more.
  const again = await openSettings();
  assert.equal(await again.getByRole('tab', { name: 'Appearance' }).getAttribute('aria-selected'), 'true');
  await again.getByRole('button', { name: 'Close' }).click();
  await again.waitFor({ state: 'hidden' });
});

test('theme: auto follows the system scheme as it changes; light and dark hold against it', async () => {
  // [chosen theme or null for auto, system scheme, dark expected]
  const cases = [
    [null, 'light', false],
    [null, 'dark', true],
    [null, 'light', false],
    ['Dark', 'light', true],
    ['Light', 'dark', false],
    ['Auto', 'dark', true],
    ['Auto', 'light', false],
  ];
  const seen = new Map();
  const dialog = await openSettings('Appearance');
  for (const [theme, scheme, dark] of cases) {
    if (theme) await dialog.getByRole('button', { name: new RegExp(`^${theme}`) }).click();
    await p.emulateMedia({ colorScheme: scheme });
    await p.waitForFunction((want) => document.documentElement.classList.contains('dark') === want, dark);
    assert.equal(await isDark(), dark, `${theme ?? 'auto'} under ${scheme}`);
    seen.set(dark, await background());
    if (theme) assert.equal(await dialog.getByRole('button', { name: new RegExp(`^${theme}`) }).getAttribute('aria-pressed'), 'true');
  }
  // The palette follows the class.
  assert.notEqual(seen.get(true), seen.get(false));
  assert.equal((await page.ok('ui_prefs')).theme, 'auto');
  await p.emulateMedia({ colorScheme: 'dark' });
  await p.waitForFunction(() => document.documentElement.classList.contains('dark'));
  await page.screenshot('settings-appearance-dark');
  await p.keyboard.press('Escape');
  await page.screenshot('frame-dark');
  await p.emulateMedia({ colorScheme: 'light' });
  await p.waitForFunction(() => !document.documentElement.classList.contains('dark'));
});

test('text size by keyboard sets the reading scale, kept as a preference; reset puts it back', async () => {
  const dialog = await openSettings('Appearance');
  const slider = dialog.getByRole('slider', { name: 'Text size' });
  await slider.focus();
  await p.keyboard.press('ArrowRight');
  await p.keyboard.press('ArrowRight');
  await dialog.getByText('110%').waitFor();
  assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--reading-scale')), '1.1');
  // Each step is saved on its own; the stored value is the last one once every save is answered.
  await waitCallLog(page, (l) => {
    const saves = sent(l, 'ui_set_prefs');
    return saves.some((e) => JSON.stringify(e.args).includes('"textScale":110')) && answered(l, 'ui_set_prefs').filter((e) => e.ok).length === saves.length;
  });
  assert.equal((await page.ok('ui_prefs')).textScale, 110);
  await dialog.getByRole('button', { name: 'Relaxed' }).click();
  assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--reading-leading')), '1.8');
  await dialog.getByRole('button', { name: 'Reset to default' }).click();
  await dialog.getByText('100%').waitFor();
  assert.equal(await p.evaluate(() => document.documentElement.style.getPropertyValue('--reading-scale')), '1');
  assert.equal(await dialog.getByRole('button', { name: 'Reset to default' }).isDisabled(), true);
});

test('a privacy switch whose save fails goes back; the stored preference is unchanged', async () => {
  const dialog = await openSettings('Privacy');
  const crash = dialog.getByRole('switch', { name: 'Crash reports' });
  assert.equal(await crash.getAttribute('aria-checked'), 'true');
  const before = (await page.invoke('ui_prefs')).json;
  const blocker = path.join(host.dataDir, 'app_state.json.tmp');
  fs.mkdirSync(blocker);
  try {
    const saves = (await waitCallLog(page, () => true)).filter((e) => 'answer' in e && e.cmd === 'ui_set_prefs').length;
    await crash.click();
    const log = await waitCallLog(page, (l) => answered(l, 'ui_set_prefs').length > saves);
    assert.equal(answered(log, 'ui_set_prefs').at(-1).ok, false);
    await p.waitForFunction(() => document.querySelector('[role=switch]')?.getAttribute('aria-checked') === 'true');
    assert.equal((await page.invoke('ui_prefs')).json, before);
  } finally {
    fs.rmdirSync(blocker);
  }
  // Repaired, the same switch saves.
  await crash.click();
  await p.waitForFunction(() => document.querySelector('[role=switch]')?.getAttribute('aria-checked') === 'false');
  await waitCallLog(page, (l) => answered(l, 'ui_set_prefs').at(-1)?.ok === true);
  assert.equal((await page.ok('ui_prefs')).crashReports, false);
});

test('an update found by a check shows in the polite banner, and dismissing it hides it', async () => {
  await host.scriptUpdater('check', { result: { currentVersion: '1.0.2', version: '1.0.3', date: null, body: 'notes', rawJson: {} } });
  const dialog = await openSettings('Application updates');
  await dialog.getByRole('button', { name: 'Check for updates' }).click();
  await dialog.getByText('Version 1.0.3 available.').waitFor();
  await page.screenshot('settings-update-available');
  await p.keyboard.press('Escape');
  const banner = p.getByRole('status');
  await banner.getByText('MCP Zarvo v1.0.3 is available').waitFor();
  assert.equal(await banner.getAttribute('aria-live'), 'polite');
  await page.screenshot('update-banner');
  await banner.getByRole('button', { name: 'Dismiss update notification' }).click();
  await p.getByText('MCP Zarvo v1.0.3 is available').waitFor({ state: 'detached' });
  // Emptied, the live region stays in the page for what comes next.
  assert.equal(await p.locator('[role=status][aria-live=polite]').textContent(), '');
});

test('nothing left the bundle origin, the storage stayed empty, no console error', async () => {
  assert.deepEqual(page.strayRequests(), []);
  assert.deepEqual(await page.storage(), { localStorage: 0, sessionStorage: 0, cookie: '', indexedDB: [] });
  assert.deepEqual(page.consoleErrors, []);
});
