// A text with the query's matches marked; the one way every search field of the page
// draws its hits, so that offsets and letter case behave alike everywhere.
import { memo } from "react";
import { highlightMatches } from "../../result/search";

export const Highlighted = memo(function Highlighted({ text, query }: { text: string; query: string }) {
  if (query === "") return <>{text}</>;
  const runs = highlightMatches(text, query);
  if (runs.length === 1 && !runs[0].marked) return <>{text}</>;
  return (
    <>
      {runs.map((run, i) =>
        run.marked ? (
          <mark key={i} className="hit">
            {run.text}
          </mark>
        ) : (
          run.text
        ),
      )}
    </>
  );
});
