// The head above a field: its name, type and whether it is required, then its description.
import { memo } from "react";
import type { FormNode } from "../../schema";
import { typeLabel } from "./typeLabel";

export const FieldHead = memo(function FieldHead({ node }: { node: FormNode }) {
  return (
    <div className="sf-head">
      <div className="sf-head-line">
        {node.name !== "" && <span className="sf-name mono">{node.name}</span>}
        <span className="sf-type mono tone-dim">{typeLabel(node)}</span>
        {node.required && <span className="badge">required</span>}
      </div>
      {node.description !== undefined && <div className="sf-description hint">{node.description}</div>}
    </div>
  );
});
