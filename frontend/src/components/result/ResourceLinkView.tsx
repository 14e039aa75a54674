// A link to a resource: its address and name, never followed from here.
import type { DisplayBlock } from "../../result/splitResult";

export function ResourceLinkView({ block }: { block: Extract<DisplayBlock, { kind: "resourceLink" }> }) {
  return (
    <div className="result-block">
      {block.label !== undefined && <div className="block-label">{block.label}</div>}
      <div className="mono tone-accent break selectable">{block.uri}</div>
      {block.name !== undefined && <div className="tone-dim selectable">{block.name}</div>}
    </div>
  );
}
