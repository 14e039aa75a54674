// What the page keeps of answers it no longer shows: after a few runs of a tool whose every
// answer is a new 100 KB text, and views drawn again meanwhile as a user makes them (a
// filter typed and cleared in the explorer), a garbage collection leaves only the answer
// on screen among the page's objects, read from a heap snapshot of the page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { closeSession, explorer, openItem, openSession, run, stdio } from './inspect.mjs';

let session;
let p;

before(async () => {
  session = await openSession('Big', stdio('long_answers.mjs'));
  ({ p } = session);
});
after(async () => closeSession(session));

// The page's live strings after two full collections.
async function liveStrings() {
  const cdp = await session.page.context.newCDPSession(p);
  try {
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const chunks = [];
    cdp.on('HeapProfiler.addHeapSnapshotChunk', (c) => chunks.push(c.chunk));
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
    return JSON.parse(chunks.join('')).strings;
  } finally {
    await cdp.detach();
  }
}

// The answer of run n as the back end sent it: the tool result's JSON text.
const answerHead = (n) => `{"content":[{"text":"{\\"call\\":${n},`;

test('an answer no longer shown is let go, whichever views drew while it was shown', async () => {
  await openItem(p, 'tools', 'answer');
  await run(p);
  await p.getByTestId('result-body').getByText('"call": 1,').first().waitFor();
  // The explorer draws again while the first answer is in the store.
  const filter = explorer(p).getByLabel('Filter');
  await filter.fill('ans');
  await filter.fill('');
  for (const n of [2, 3]) {
    await run(p);
    await p.getByTestId('result-body').getByText(`"call": ${n},`).first().waitFor();
  }
  const strings = await liveStrings();
  const held = (n) => strings.some((s) => s.startsWith(answerHead(n)));
  // The search itself finds what is there: the answer on screen.
  assert.ok(held(3), 'the shown answer is not among the live strings: the search is wrong');
  const stale = [1, 2].filter(held);
  assert.deepEqual(stale, [], `the answers of runs ${stale.join(' and ')} are no longer shown and still held by the page`);
});
