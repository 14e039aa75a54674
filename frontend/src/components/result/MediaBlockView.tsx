// An image or audio block, rendered from its data URL or shown as that URL's text.
import { useState } from "react";
import { dataUrl, type DisplayBlock } from "../../result/splitResult";
import { Preformatted } from "./Preformatted";

type MediaBlock = Extract<DisplayBlock, { kind: "image" | "audio" }>;

export function MediaBlockView({ block, query }: { block: MediaBlock; query: string }) {
  const [rendered, setRendered] = useState(true);
  const url = dataUrl(block);
  return (
    <div className="result-block">
      <div className="view-bar">
        <span className="segmented">
          <button type="button" className={"segment btn-small" + (rendered ? " active" : "")} aria-pressed={rendered} onClick={() => setRendered(true)}>
            Rendered
          </button>
          <button type="button" className={"segment btn-small" + (rendered ? "" : " active")} aria-pressed={!rendered} onClick={() => setRendered(false)}>
            Raw
          </button>
        </span>
        <span className="grow" />
        {block.label !== undefined && <span className="block-label">{block.label}</span>}
      </div>
      {!rendered ? (
        <Preformatted text={url} query={query} />
      ) : block.kind === "image" ? (
        <img className="result-image" src={url} alt={block.label ?? "image result"} />
      ) : (
        <audio className="result-audio" controls src={url} />
      )}
    </div>
  );
}
