// Searches of large texts run a slice at a time in tasks of their own, so a keystroke in a
// find field over megabytes costs the page a slice, not the whole search: the view draws
// the input at once and the count and marks when the search is done. Small texts are
// searched at once: the whole search fits in a keystroke's budget. A search nobody waits
// for any more (the query changed) is dropped at its next slice; finished ones are kept for
// the views that ask again.
import { findMatchSpans, SlicedSearch } from "./search";

/** Texts up to this many characters are searched at once. */
export const SEARCH_AT_ONCE_CHARS = 256 * 1024;

// Finished searches kept: few, and few characters of text in all, since each holds its text
// (megabytes) and that may be all that still holds it once its answer is gone. The newest
// stays even alone over the bound.
export const FINISHED_KEPT = 6;
export const FINISHED_CHARS = 8 * 1024 * 1024;

interface Job {
  search: SlicedSearch;
  waiting: Set<() => void>;
}

let finished: { text: string; query: string; spans: Int32Array }[] = [];
let jobs: Job[] = [];
let scheduled = false;

/** The matches of `query` in `text` when known now (as findMatchSpans gives them), else null. */
export function spansNow(text: string, query: string): Int32Array | null {
  if (text.length <= SEARCH_AT_ONCE_CHARS || query === "") return findMatchSpans(text, query);
  return finished.find((f) => f.text === text && f.query === query)?.spans ?? null;
}

/**
 * Asks for the matches of `query` in `text` when spansNow has none: `ready` is called once
 * they are. Returns the function that withdraws the request.
 */
export function requestSpans(text: string, query: string, ready: () => void): () => void {
  let job = jobs.find((j) => j.search.text === text && j.search.query === query);
  if (job === undefined) {
    job = { search: new SlicedSearch(text, query), waiting: new Set() };
    jobs.push(job);
  }
  const entry = job;
  // One function per request, so two views asking alike are told apart.
  const wake = () => ready();
  entry.waiting.add(wake);
  schedule();
  return () => entry.waiting.delete(wake);
}

/** The newest first, as many as both bounds allow. */
function keptFinished(list: typeof finished): typeof finished {
  let chars = 0;
  let n = 0;
  while (n < list.length && n < FINISHED_KEPT && (n === 0 || chars + list[n].text.length <= FINISHED_CHARS)) {
    chars += list[n].text.length;
    n++;
  }
  return list.slice(0, n);
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  setTimeout(runSlice, 0);
}

function runSlice() {
  scheduled = false;
  jobs = jobs.filter((j) => j.waiting.size > 0);
  const job = jobs[0];
  if (job === undefined) return;
  if (!job.search.step()) {
    jobs.shift();
    const { text, query } = job.search;
    finished = keptFinished([{ text, query, spans: job.search.spans() }, ...finished.filter((f) => f.text !== text || f.query !== query)]);
    for (const wake of job.waiting) wake();
  }
  if (jobs.length > 0) schedule();
}
