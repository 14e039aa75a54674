// The inspector against @modelcontextprotocol/server-everything over stdio: a long run's
// progress and its cancel, an answer that lands after another item was chosen, an image,
// resource links, an embedded resource, structured content, a prompt with arguments and
// its text template expanded and read.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startHost, stopAll } from './driver.mjs';
import { body, card, copiedText, EVERYTHING, explorer, inspector, openItem, openServer, resultText, run, stdio, typeJson } from './inspect.mjs';

let host;
let page;
let p;
before(async () => {
  host = await startHost({ files: { 'app_state.json': JSON.stringify({ auto_restore: { autoConnectServers: [], autoStartProxy: false } }) } });
  page = await openPage(host, { height: 1000 });
  p = page.page;
  await page.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
  await page.ok('server_add', { name: 'everything', ...stdio(EVERYTHING, {}, ['stdio']) });
  await p.reload({ waitUntil: 'load' });
  await openServer(p, 'everything');
});
after(async () => {
  await page?.stop();
  const exit = await host?.stop();
  await stopAll();
  assert.deepEqual(exit, { code: 0, signal: null }, host?.stderr);
});

const view = () => inspector(p);
const runButton = () => view().getByRole('button', { name: /Run tool|Running…/ });

test('its catalog lists the tools, prompts and templates used here', async () => {
  const listed = async (label, names) => {
    await explorer(p).getByRole('button', { name: new RegExp(`^${label}`) }).click();
    // The list fills in once the catalog is in.
    for (const name of names) await explorer(p).locator('.item-name').getByText(name, { exact: true }).waitFor();
  };
  await listed('Tools', ['trigger-long-running-operation', 'get-tiny-image', 'get-resource-links', 'get-resource-reference', 'get-structured-content']);
  await listed('Prompts', ['args-prompt']);
  await listed('Templates', ['Dynamic Text Resource']);
});

test('a long run shows its progress; Cancel ends it with "Run cancelled."', async () => {
  await openItem(p, 'tools', 'trigger-long-running-operation');
  await typeJson(p, '{"duration": 60, "steps": 60}');
  await runButton().click();
  await view().getByRole('button', { name: /Running…/ }).waitFor();
  const bar = view().getByTestId('run-progress-bar');
  await bar.waitFor();
  // The first step's notification gives the fill a width of its own.
  await p.waitForFunction(() => {
    const fill = document.querySelector('[data-testid="run-progress-bar"]');
    const track = fill?.parentElement;
    return fill && track && fill.getBoundingClientRect().width > 0 && fill.getBoundingClientRect().width < track.getBoundingClientRect().width;
  });
  await page.screenshot('run-progress');
  await view().getByRole('button', { name: 'Cancel', exact: true }).click();
  await view().getByText('Run cancelled.', { exact: true }).waitFor();
  assert.equal(await view().getByTestId('run-progress-bar').count(), 0);
  assert.equal(await runButton().innerText().then((t) => t.includes('Run tool')), true);
  assert.equal(await view().getByRole('button', { name: 'Cancel', exact: true }).count(), 0);
});

test('an answer that arrives after another item was chosen stays out of that item\'s view', async () => {
  await openItem(p, 'tools', 'trigger-long-running-operation');
  await typeJson(p, '{"duration": 1.5, "steps": 3}');
  await runButton().click();
  await view().getByRole('button', { name: /Running…/ }).waitFor();
  await openItem(p, 'tools', 'get-tiny-image');
  // The run ends while this item is shown: its button comes back, with no card.
  await view().getByRole('button', { name: '▶ Run tool' }).waitFor();
  await view().getByRole('button', { name: '▶ Run tool', disabled: false }).waitFor();
  assert.equal(await card(p).count(), 0);
  assert.equal(await view().getByText(/Long running operation completed/).count(), 0);
});

test('an image answer: the picture from a data: address between two texts; Copy takes the whole answer', async () => {
  await openItem(p, 'tools', 'get-tiny-image');
  await run(p);
  await resultText(p);
  assert.match(await card(p).innerText(), /3 blocks/);
  const img = body(p).locator('img');
  await img.waitFor();
  assert.match(await img.getAttribute('src'), /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/);
  assert.equal(await img.getAttribute('alt'), 'image result');
  assert.ok(await img.evaluate((el) => el.complete && el.naturalWidth > 0), 'the image was decoded');
  await page.screenshot('result-image');
  const copy = JSON.parse(await copiedText(p));
  assert.deepEqual(copy.content.map((c) => c.type), ['text', 'image', 'text']);
  assert.equal(copy.content[1].data, (await img.getAttribute('src')).split(',')[1]);
});

test('resource links show their addresses and names', async () => {
  await openItem(p, 'tools', 'get-resource-links');
  await typeJson(p, '{"count": 3}');
  await run(p);
  const text = await resultText(p);
  assert.match(text, /4 blocks/);
  // Odd ids are blobs, even ones texts; each link shows its address and its name.
  for (const [uri, name] of [['demo://resource/dynamic/blob/1', 'Blob Resource 1'], ['demo://resource/dynamic/text/2', 'Text Resource 2'], ['demo://resource/dynamic/blob/3', 'Blob Resource 3']]) {
    await body(p).getByText(uri, { exact: true }).waitFor();
    await body(p).getByText(name, { exact: true }).waitFor();
  }
});

test('an embedded resource shows its text and its address', async () => {
  await openItem(p, 'tools', 'get-resource-reference');
  await typeJson(p, '{"resourceType": "Text", "resourceId": 2}');
  await run(p);
  const text = await resultText(p);
  assert.match(text, /Resource 2: This is a plaintext resource/);
  assert.ok(text.includes('demo://resource/dynamic/text/2'), text);
});

test('structured content gets a block of its own; the enum is chosen in the form', async () => {
  await openItem(p, 'tools', 'get-structured-content');
  await view().getByLabel('location', { exact: true }).selectOption('Chicago');
  await run(p);
  const text = await resultText(p);
  assert.match(text, /structuredContent/);
  assert.match(await body(p).innerText(), /"temperature": /);
  assert.match(text, /2 blocks/);
});

test('a prompt with arguments: the arguments listed, rendered with the JSON typed', async () => {
  await openItem(p, 'prompts', 'args-prompt');
  const args = await view().innerText();
  assert.match(args, /city/);
  assert.match(args, /state/);
  await view().getByText('required', { exact: true }).first().waitFor();
  await view().locator('#args-json').fill('{"city": "Berlin", "state": "BE"}');
  await run(p, 'Get prompt');
  const text = await resultText(p);
  assert.match(text, /What's weather in Berlin, BE\?/);
  assert.match(text, /user/);
});

test('the text template is expanded as typed and read', async () => {
  await openItem(p, 'templates', 'Dynamic Text Resource');
  assert.match(await view().innerText(), /demo:\/\/resource\/dynamic\/text\/\{resourceId\}/);
  assert.equal(await view().getByRole('button', { name: 'Read resource' }).isDisabled(), false);
  await view().locator('#tpl-resourceId').fill('7');
  await view().getByText('demo://resource/dynamic/text/7', { exact: true }).waitFor();
  await run(p, 'Read resource');
  const text = await resultText(p);
  assert.match(text, /Resource 7: This is a plaintext resource/);
  await page.screenshot('template-read');
});

test('nothing else was asked for, and the console stayed quiet', async () => {
  assert.deepEqual(page.consoleErrors, []);
  assert.deepEqual(page.strayRequests(), []);
});
