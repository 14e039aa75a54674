// Searches of large texts run a slice at a time in tasks of their own, so a keystroke in a
// find field over megabytes costs the page a slice, not the whole search: the view draws
// the input at once and the count and marks when the search is done. Small texts are
// searched at once, as before. A search nobody waits for any more (the query changed) is
// dropped at its next slice; finished ones are kept for the views that ask again.
import { findMatchSpans, SlicedSearch } from "./search";

/** Texts up to this many characters are searched at once. */
export const SEARCH_AT_ONCE_CHARS = 256 * 1024;

const KEPT = 6;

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
    finished = [{ text, query, spans: job.search.spans() }, ...finished.filter((f) => f.text !== text || f.query !== query)].slice(0, KEPT);
    for (const wake of job.waiting) wake();
  }
  if (jobs.length > 0) schedule();
}
