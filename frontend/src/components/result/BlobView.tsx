// Binary resource contents: their decoded size, type and address, not the bytes.
import type { DisplayBlock } from "../../result/splitResult";

export function BlobView({ block }: { block: Extract<DisplayBlock, { kind: "blob" }> }) {
  let line = `${block.bytes} bytes`;
  if (block.mimeType !== undefined) line += ` · ${block.mimeType}`;
  if (block.uri !== undefined) line += ` · ${block.uri}`;
  return (
    <div className="result-block">
      {block.label !== undefined && <div className="block-label">{block.label}</div>}
      <div className="mono break selectable">{line}</div>
    </div>
  );
}
