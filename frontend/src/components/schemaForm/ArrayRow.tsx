// One row of a list or tuple. A list's rows carry controls to move and remove them.
import { memo } from "react";
import { getAtPath, pathText, type FormNode as Node, type FormValue, type Path } from "../../schema";
import { FieldError } from "./FieldError";
import { FormNode } from "./FormNode";
import { LeafControl } from "./LeafControl";
import { samePath } from "./samePath";

export interface ArrayRowProps {
  node: Node;
  /** The list field's name, for the row's label. */
  fieldName: string;
  index: number;
  count: number;
  minItems: number;
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
  /** Absent for tuple items, which stay where they are. */
  onMove?(index: number, by: -1 | 1): void;
  onRemove?(index: number): void;
}

function RowControls({ index, count, minItems, onMove, onRemove }: ArrayRowProps) {
  if (!onMove || !onRemove) return null;
  const n = index + 1;
  return (
    <div className="sf-row-controls">
      <button type="button" className="btn-icon" aria-label={`Move item ${n} up`} disabled={index === 0} onClick={() => onMove(index, -1)}>
        ↑
      </button>
      <button
        type="button"
        className="btn-icon"
        aria-label={`Move item ${n} down`}
        disabled={index === count - 1}
        onClick={() => onMove(index, 1)}
      >
        ↓
      </button>
      <button type="button" className="btn-icon" aria-label={`Remove item ${n}`} disabled={count <= minItems} onClick={() => onRemove(index)}>
        ×
      </button>
    </div>
  );
}

function ArrayRowView(props: ArrayRowProps) {
  const { node, fieldName, index, value, path, onChange } = props;
  const n = index + 1;
  if (node.kind === "object") {
    return (
      <div className="sf-item-box">
        <div className="sf-item-head">
          <span className="mono tone-dim">#{n}</span>
          <RowControls {...props} />
        </div>
        {node.children.map((child) => (
          <FormNode
            key={child.name}
            node={child}
            value={getAtPath(value, [child.name])}
            path={[...path, child.name]}
            onChange={onChange}
          />
        ))}
      </div>
    );
  }
  if (node.kind === "leaf") {
    return (
      <div className="sf-item">
        <div className="sf-item-line">
          <div className="grow">
            <LeafControl
              node={node}
              control={node.control}
              value={value}
              label={fieldName === "" ? `item ${n}` : `${fieldName} item ${n}`}
              path={path}
              onChange={onChange}
            />
          </div>
          <RowControls {...props} />
        </div>
        <FieldError pathText={pathText(path)} />
      </div>
    );
  }
  return (
    <div className="sf-item-line">
      <div className="grow">
        <FormNode node={node} value={value} path={path} onChange={onChange} />
      </div>
      <RowControls {...props} />
    </div>
  );
}

export const ArrayRow = memo(
  ArrayRowView,
  (a, b) =>
    a.node === b.node &&
    a.fieldName === b.fieldName &&
    a.index === b.index &&
    a.count === b.count &&
    a.minItems === b.minItems &&
    a.value === b.value &&
    a.onChange === b.onChange &&
    a.onMove === b.onMove &&
    a.onRemove === b.onRemove &&
    samePath(a.path, b.path),
);
