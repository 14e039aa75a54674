// A JSON text drawn in its token colours. Memoised on the text, so typing elsewhere never
// draws it again, and the runs themselves are cached across mounts.
import { memo } from "react";
import { cachedColourRuns } from "./colourRuns";

export const ColouredJson = memo(function ColouredJson({ text }: { text: string }) {
  const runs = cachedColourRuns(text);
  return (
    <>
      {runs.map((run, i) =>
        run.cls === null ? (
          run.text
        ) : (
          <span key={i} className={run.cls}>
            {run.text}
          </span>
        ),
      )}
    </>
  );
});
