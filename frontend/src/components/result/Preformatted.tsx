// Text as the card shows it: monospace, line breaks kept, wrapping anywhere, selectable,
// at the reading size of the surface around it, with the query's matches marked.
//
// A text of megabytes is drawn in chunks cut after a line break, each of which the browser
// may leave unlaid while it is out of sight. A find query is one line (a text field holds
// no line break), so no match crosses a cut, and the chunks mark exactly the matches of
// the whole text.
import { memo, useMemo, type CSSProperties } from "react";
import { Highlighted } from "../common/Highlighted";

/** Chunks hold at least this many characters, then run to the next line break. */
export const CHUNK_CHARS = 32 * 1024;

/** The text cut after line breaks into chunks of at least CHUNK_CHARS; one chunk when short. */
export function chunks(text: string): string[] {
  if (text.length <= 2 * CHUNK_CHARS) return [text];
  const out: string[] = [];
  let start = 0;
  while (start < text.length) {
    const nl = text.indexOf("\n", start + CHUNK_CHARS);
    const end = nl < 0 ? text.length : nl + 1;
    out.push(text.slice(start, end));
    start = end;
  }
  return out;
}

function lineCount(s: string): number {
  let n = 1;
  for (let i = s.indexOf("\n"); i >= 0 && i < s.length - 1; i = s.indexOf("\n", i + 1)) n++;
  return n;
}

const Chunk = memo(function Chunk({ text, query }: { text: string; query: string }) {
  // Until it is first laid out, a chunk stands in at the height of its lines unwrapped.
  const style = useMemo(() => ({ "--chunk-lines": lineCount(text) }) as CSSProperties, [text]);
  return (
    <span className="pre-chunk" style={style}>
      <Highlighted text={text} query={query} />
    </span>
  );
});

export function Preformatted({ text, query }: { text: string; query: string }) {
  const cut = useMemo(() => chunks(text), [text]);
  return (
    <pre className="result-pre mono selectable">
      {cut.length === 1 ? <Highlighted text={text} query={query} /> : cut.map((p, i) => <Chunk key={i} text={p} query={query} />)}
    </pre>
  );
}
