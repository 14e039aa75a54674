// The server dialog as a person uses it, against the real back end: add a stdio server by
// keyboard (a failing test connection first), a double Enter that saves once, an edit left
// untouched that changes nothing stored, Escape's closing steps, a failing save and a
// failing secrets read that show their text and change nothing, and the delete.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { answered, callLog, installCallLog, sent, waitCallLog } from './call_log.mjs';
import { FIXTURES, openPage, startHost, stopAll } from './driver.mjs';

let host;
let page;
let p;
before(async () => {
  host = await startHost();
  page = await openPage(host, { initScripts: [[installCallLog, host.url]] });
  p = page.page;
});
after(async () => {
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

// A test that failed with a dialog open must not leave it over the next test's page.
afterEach(async () => {
  for (let i = 0; i < 3 && (await p.locator('dialog[open]').count()) > 0; ++i) await p.keyboard.press('Escape');
});

const echo = path.join(FIXTURES, 'echo.mjs');
const dialogNamed = (name) => p.getByRole('dialog', { name });
const rail = () => p.getByRole('navigation', { name: 'Servers' });
const waitStatus = (name, status) =>
  p.waitForFunction(([n, s]) => document.querySelector(`nav [aria-label="${n}"]`)?.dataset.status === s, [name, status]);

// Two Enters in a field within one task, so both reach the form before anything of the
// first save can answer, however loaded the machine. Pressed one by one, a quick save closes
// the dialog between them, and the second Enter lands on the button the dialog gave the
// focus back to, which opens the dialog again.
const doubleEnter = (field) =>
  field.evaluate((el) => {
    el.focus();
    for (let i = 0; i < 2; ++i) el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
  });

// Where the keyboard focus is: inside the open dialog, elsewhere, or nowhere.
const focusPlace = () =>
  p.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    return a.closest('dialog[open]') ? 'dialog' : `outside: ${a.outerHTML.slice(0, 80)}`;
  });

test('a stdio server added by keyboard: a failing test shows its text, a double Enter saves once', async () => {
  await rail().getByRole('button', { name: 'Connect a new server' }).click();
  const dialog = dialogNamed('Add server');
  await dialog.waitFor();
  // Modal: the page behind is inert and the focus stays in the dialog.
  assert.equal(await p.evaluate(() => document.querySelector('dialog[open]').matches(':modal')), true);
  assert.equal(await focusPlace(), 'dialog');
  for (let i = 0; i < 25; ++i) {
    await p.keyboard.press('Tab');
    const place = await focusPlace();
    assert.ok(place === 'dialog' || place === 'body', place);
  }
  assert.equal(await dialog.getByRole('radio', { name: 'stdio' }).getAttribute('aria-checked'), 'true');
  const testButton = dialog.getByRole('button', { name: 'Test connection' });
  assert.equal(await testButton.isDisabled(), true);

  await dialog.getByLabel('Server name').fill('echo');
  await dialog.getByLabel('Command').fill('/nonexistent/zarvo-no-such-command');
  await testButton.click();
  const alert = dialog.getByRole('alert');
  await alert.waitFor();
  assert.match(await alert.innerText(), /\S/);
  await page.screenshot('add-test-failed');

  await dialog.getByLabel('Command').fill(process.execPath);
  // A leading "#" and blanks and quotes, as a person types them.
  await dialog.getByLabel('Arguments').fill(`'${echo}' --channel '#general' 'two words' "it's"`);
  await dialog.getByLabel('Environment variables').fill('GREETING=hello there\nEMPTY=');
  await testButton.click();
  await dialog.getByText(/^✓ /).waitFor();
  assert.equal(await alert.count(), 0);
  await page.screenshot('add-test-passed');

  // Two Enters in one go: the second must not add the server again.
  await doubleEnter(dialog.getByLabel('Server name'));
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await p.locator('dialog[open]').count(), 0);
  await waitStatus('echo', 'connected');
  const log = await callLog(page);
  assert.equal(sent(log, 'server_add').length, 1, JSON.stringify(sent(log, 'server_add')));
  const listed = await page.ok('servers_list');
  assert.deepEqual(listed.map((s) => s.name), ['echo']);
  assert.deepEqual(listed[0].args, [echo, '--channel', '#general', 'two words', "it's"]);
  assert.deepEqual(listed[0].envKeys, ['GREETING', 'EMPTY']);
  assert.deepEqual((await page.ok('server_secrets', { id: listed[0].id })).env, { GREETING: 'hello there', EMPTY: '' });
  // The new server is selected and shown.
  await p.getByRole('heading', { name: 'echo' }).waitFor();
  assert.equal(await rail().getByRole('button', { name: 'echo', exact: true }).getAttribute('aria-current'), 'true');
  await page.screenshot('added');
});

async function openEdit() {
  await p.getByRole('button', { name: 'Edit server' }).click();
  const dialog = dialogNamed('Edit server');
  await dialog.waitFor();
  return dialog;
}

test('an edit saved untouched (by a double Enter) leaves the stored server and its secrets as they were', async () => {
  const [server] = await page.ok('servers_list');
  const before = { list: (await page.invoke('servers_list')).json, secrets: (await page.invoke('server_secrets', { id: server.id })).json };
  const dialog = await openEdit();
  await dialog.getByText('Loading saved secrets…').waitFor({ state: 'hidden' });
  assert.equal(await dialog.getByLabel('Environment variables').inputValue(), 'GREETING=hello there\nEMPTY=');
  await page.screenshot('edit');
  const connectsBefore = sent(await callLog(page), 'server_connect').length;
  // Saved by two quick Enters in a field: one update.
  await doubleEnter(dialog.getByLabel('Command'));
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await p.locator('dialog[open]').count(), 0);
  const log = await waitCallLog(page, (l) => answered(l, 'server_connect').length > connectsBefore);
  assert.equal(sent(log, 'server_update').length, 1);
  await waitStatus('echo', 'connected');
  assert.equal((await page.invoke('servers_list')).json, before.list);
  assert.equal((await page.invoke('server_secrets', { id: server.id })).json, before.secrets);
});

test('Escape runs the closing steps: the dialog closes, nothing is saved, focus goes back', async () => {
  const updates = sent(await callLog(page), 'server_update').length;
  const dialog = await openEdit();
  await dialog.getByLabel('Server name').fill('changed but abandoned');
  await p.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(sent(await callLog(page), 'server_update').length, updates);
  assert.deepEqual((await page.ok('servers_list')).map((s) => s.name), ['echo']);
  assert.equal(await p.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Edit server');
  // Opened again, the form starts from the stored server, not the abandoned text.
  const again = await openEdit();
  assert.equal(await again.getByLabel('Server name').inputValue(), 'echo');
  await again.getByRole('button', { name: 'Cancel' }).click();
  await again.waitFor({ state: 'hidden' });
});

test('a save that fails shows its text in the dialog and changes nothing', async () => {
  const before = (await page.invoke('servers_list')).json;
  const blocker = path.join(host.dataDir, 'app_state.json.tmp');
  const dialog = await openEdit();
  await dialog.getByText('Loading saved secrets…').waitFor({ state: 'hidden' });
  fs.mkdirSync(blocker);
  try {
    await dialog.getByLabel('Server name').fill('renamed');
    await dialog.getByRole('button', { name: 'Save changes' }).click();
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.innerText(), 'io: Is a directory (os error 21)');
    await page.screenshot('save-failed');
    // Still open, still editable, nothing changed anywhere.
    assert.equal(await dialog.getByRole('button', { name: 'Save changes' }).isEnabled(), true);
    assert.equal((await page.invoke('servers_list')).json, before);
    assert.equal(await rail().getByRole('button', { name: 'echo', exact: true }).count(), 1);
    assert.equal(await p.getByRole('heading', { name: 'echo' }).count(), 1);
  } finally {
    fs.rmdirSync(blocker);
  }
  await p.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal((await page.invoke('servers_list')).json, before);
});

test('a secrets read that fails shows its text, and neither Enter nor the button saves', async () => {
  const [server] = await page.ok('servers_list');
  const vault = path.join(host.dataDir, 'secrets.enc');
  const aside = `${vault}.aside`;
  const hadVault = fs.existsSync(vault);
  if (hadVault) fs.renameSync(vault, aside);
  fs.mkdirSync(vault);
  const updates = sent(await callLog(page), 'server_update').length;
  try {
    const failed = await page.invoke('server_secrets', { id: server.id });
    assert.ok('error' in failed, JSON.stringify(failed));
    const dialog = await openEdit();
    const alert = dialog.getByRole('alert');
    await alert.waitFor();
    assert.equal(await alert.innerText(), failed.error);
    // Nothing is on its way any more.
    assert.equal(await dialog.getByText('Loading saved secrets…').count(), 0);
    await page.screenshot('secrets-failed');
    // Every button of the full footer keeps its label on one line.
    const lines = await dialog.locator('.dialog-foot button').evaluateAll((buttons) =>
      buttons.map((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return [b.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
      }),
    );
    assert.deepEqual(lines, lines.map(([text]) => [text, 1]));
    const save = dialog.getByRole('button', { name: 'Save changes' });
    assert.equal(await save.isDisabled(), true);
    await dialog.getByLabel('Server name').press('Enter');
    await dialog.getByLabel('Command').press('Enter');
    // Enter went through the page's handlers before this call was made.
    await page.ok('app_info');
    assert.equal(sent(await callLog(page), 'server_update').length, updates);
    await p.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
  } finally {
    fs.rmdirSync(vault);
    if (hadVault) fs.renameSync(aside, vault);
  }
  assert.deepEqual((await page.ok('server_secrets', { id: server.id })).env, { GREETING: 'hello there', EMPTY: '' });
});

test('delete asks first, then removes the server from the rail and the store', async () => {
  const dialog = await openEdit();
  await dialog.getByRole('button', { name: 'Delete server' }).click();
  await dialog.getByText('Delete this server and its saved secrets?').waitFor();
  await page.screenshot('delete-confirm');
  await dialog.getByRole('button', { name: 'Keep' }).click();
  assert.equal(await dialog.getByRole('button', { name: 'Delete server' }).count(), 1);
  await dialog.getByRole('button', { name: 'Delete server' }).click();
  await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
  await dialog.waitFor({ state: 'hidden' });
  await rail().getByRole('button', { name: 'echo', exact: true }).waitFor({ state: 'detached' });
  assert.deepEqual(await page.ok('servers_list'), []);
  await p.getByText('Add a server to begin').waitFor();
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
  assert.deepEqual(await page.storage(), { localStorage: 0, sessionStorage: 0, cookie: '', indexedDB: [] });
});
