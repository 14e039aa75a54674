// A text with the query's matches marked; the one way every search field of the page
// draws its hits, so that offsets and letter case behave alike everywhere.
import { memo, type ReactNode } from "react";
import { findMatches, type Match } from "../../result/search";

export const Highlighted = memo(function Highlighted({ text, query }: { text: string; query: string }) {
  if (query === "") return <>{text}</>;
  return <MatchMarks text={text} start={0} matches={findMatches(text, query)} />;
});

/** The first match that ends after `pos`, by binary search over matches in text order. */
function firstEndingAfter(matches: readonly Match[], pos: number): number {
  let lo = 0;
  let hi = matches.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (matches[mid].offset + matches[mid].length <= pos) lo = mid + 1;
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
  matches,
}: {
  text: string;
  start: number;
  matches: readonly Match[];
}) {
  const end = start + text.length;
  let k = firstEndingAfter(matches, start);
  if (k >= matches.length || matches[k].offset >= end) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = start;
  for (; k < matches.length && matches[k].offset < end; k++) {
    const from = Math.max(matches[k].offset, start);
    const to = Math.min(matches[k].offset + matches[k].length, end);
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
