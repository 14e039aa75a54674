// A JSON text drawn in its token colours. Memoised on the text, so typing elsewhere never
// draws it again, and the runs themselves are cached across mounts. Where the web view has
// CSS highlights the text stays one text node under painted ranges, its first lines at
// once and the rest in the tasks after; elsewhere each coloured run is a span.
import { memo, useLayoutEffect, useRef } from "react";
import { cachedColourRuns } from "./colourRuns";
import { highlightsAvailable, paintRuns } from "./tokenHighlights";

/** Lines coloured before the first paint: more than the pane shows at its tallest. */
export const FIRST_LINES = 200;

function firstLinesEnd(text: string): number {
  let at = -1;
  for (let line = 0; line < FIRST_LINES; line++) {
    at = text.indexOf("\n", at + 1);
    if (at < 0) return text.length;
  }
  return at;
}

export const ColouredJson = memo(function ColouredJson({ text }: { text: string }) {
  const painted = highlightsAvailable();
  const box = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const node = box.current?.firstChild;
    if (!painted || !(node instanceof Text)) return;
    return paintRuns(node, cachedColourRuns(text), firstLinesEnd(text));
  }, [painted, text]);

  if (painted) return <span ref={box}>{text}</span>;
  const runs = cachedColourRuns(text);
  return (
    <>
      {runs.map((run, i) =>
        run.cls === null ? (
          text.slice(run.start, run.end)
        ) : (
          <span key={i} className={run.cls}>
            {text.slice(run.start, run.end)}
          </span>
        ),
      )}
    </>
  );
});
