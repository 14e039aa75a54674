// One body of a flow: its head with a copy button, and the text, coloured as JSON or, while
// the find field holds a query, with the query's matches marked instead.
import { CopyGlyph } from "../common/CopyGlyph";
import { memo } from "react";
import { Highlighted } from "../common/Highlighted";
import { ColouredJson } from "./ColouredJson";
import { useTimedMark } from "./useTimedMark";

export interface FlowBodyPaneProps {
  which: "req" | "res";
  text: string;
  query: string;
}

const COPIED_MS = 1200;

// Memoised: typing in the find field redraws a pane only when its own marks change.
export const FlowBodyPane = memo(function FlowBodyPane({ which, text, query }: FlowBodyPaneProps) {
  const [copied, markCopied] = useTimedMark(COPIED_MS);
  const isReq = which === "req";

  const copy = (): void => {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (!clipboard) return;
    // A refused write changes nothing on the page.
    clipboard.writeText(text).then(
      () => markCopied(),
      () => undefined,
    );
  };

  return (
    <section className="rr-pane" data-testid={isReq ? "rr-request" : "rr-response"}>
      <div className="rr-pane-head">
        <span className="rr-pane-title">{isReq ? "REQUEST" : "RESPONSE"}</span>
        <button
          type="button"
          className="btn-icon rr-copy"
          data-testid={isReq ? "rr-copy-req" : "rr-copy-res"}
          title={isReq ? "Copy request" : "Copy response"}
          onClick={copy}
        >
          {copied ? "✓" : <CopyGlyph />}
        </button>
      </div>
      <pre className={`rr-body mono selectable${query === "" ? "" : " rr-body-plain"}`}>
        {query === "" ? <ColouredJson text={text} /> : <Highlighted text={text} query={query} />}
      </pre>
    </section>
  );
});
