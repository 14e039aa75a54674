// A text with the query's matches marked; the one way every search field of the page
// draws its hits, so that offsets and letter case behave alike everywhere.
import { memo, type ReactNode } from "react";
import { findMatchSpans } from "../../result/search";

export const Highlighted = memo(function Highlighted({ text, query }: { text: string; query: string }) {
  if (query === "") return <>{text}</>;
  return <MatchMarks text={text} start={0} spans={findMatchSpans(text, query)} />;
});

/** The first match that ends after `pos`, by binary search over the packed spans. */
function firstEndingAfter(spans: Int32Array, pos: number): number {
  let lo = 0;
  let hi = spans.length >> 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (spans[2 * mid + 1] <= pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * A piece of a larger text that begins at `start` in it, with the matches of the whole
 * text that fall in the piece marked. A match that crosses the piece's edge is marked in
 * each piece it touches; every mark carries the match's index, so the pieces of one match
 * can be told apart from neighbouring matches.
 */
export const MatchMarks = memo(function MatchMarks({
  text,
  start,
  spans,
}: {
  text: string;
  start: number;
  /** The matches of the whole text, as findMatchSpans gives them. */
  spans: Int32Array;
}) {
  const end = start + text.length;
  const count = spans.length >> 1;
  let k = firstEndingAfter(spans, start);
  if (k >= count || spans[2 * k] >= end) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = start;
  for (; k < count && spans[2 * k] < end; k++) {
    const from = Math.max(spans[2 * k], start);
    const to = Math.min(spans[2 * k + 1], end);
    if (from > at) parts.push(text.slice(at - start, from - start));
    parts.push(
      <mark key={k} className="hit" data-match={k}>
        {text.slice(from - start, to - start)}
      </mark>,
    );
    at = to;
  }
  if (at < end) parts.push(text.slice(at - start));
  return <>{parts}</>;
});
