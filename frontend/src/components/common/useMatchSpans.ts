// The find fields' matches as hooks: known at once for small texts, else searched in slices
// (result/searchJobs) and drawn when done, the view rendering again then.
import { useEffect, useReducer, useRef } from "react";
import { requestSpans, spansNow } from "../../result/searchJobs";

/** The matches of `query` in `text`, or null while they are being searched. */
export function useMatchSpans(text: string, query: string): Int32Array | null {
  return useMatchSpansOf([text], query)?.[0] ?? null;
}

/** The matches in each text, or null until every one is known. */
export function useMatchSpansOf(texts: readonly string[], query: string): Int32Array[] | null {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  // A new array of the same texts asks nothing new.
  const kept = useRef(texts);
  if (kept.current.length !== texts.length || kept.current.some((t, i) => t !== texts[i])) kept.current = texts;
  const same = kept.current;
  const spans = same.map((t) => spansNow(t, query));
  const missing = spans.some((s) => s === null);
  useEffect(() => {
    if (!missing) return;
    const withdraw = same.filter((t) => spansNow(t, query) === null).map((t) => requestSpans(t, query, rerender));
    return () => withdraw.forEach((w) => w());
  }, [missing, query, same]);
  return missing ? null : (spans as Int32Array[]);
}
