// Text as the card shows it: monospace, line breaks kept, wrapping anywhere, selectable,
// at the reading size of the surface around it, with the query's matches marked.
import { memo, useMemo } from "react";
import { Highlighted } from "../common/Highlighted";

// A long text goes in runs of whole lines, each laid out only while near the screen
// (content-visibility): a pretty-printed 5 MB answer is a million lines, and laying all
// of them out on every keystroke in the find field froze the page for seconds. Runs break
// only at line ends, and a query (one line of a text field) never holds one, so every
// match falls inside one run.
const RUN_LINES = 400;
const RUN_MIN_CHARS = 64 * 1024;

function lineRuns(text: string): string[] {
  if (text.length < RUN_MIN_CHARS) return [text];
  const runs: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    for (let n = 0; n < RUN_LINES && end >= 0; ++n) end = text.indexOf("\n", end + 1);
    const stop = end < 0 ? text.length : end + 1;
    runs.push(text.slice(start, stop));
    start = stop;
  }
  return runs;
}

const Run = memo(function Run({ text, query }: { text: string; query: string }) {
  return (
    <span className="result-pre-run">
      <Highlighted text={text} query={query} />
    </span>
  );
});

export function Preformatted({ text, query }: { text: string; query: string }) {
  const runs = useMemo(() => lineRuns(text), [text]);
  return (
    <pre className="result-pre mono selectable">
      {runs.length === 1 ? <Highlighted text={text} query={query} /> : runs.map((run, i) => <Run key={i} text={run} query={query} />)}
    </pre>
  );
}
