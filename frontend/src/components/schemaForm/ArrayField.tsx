// A list field: its rows, and the button that adds one within maxItems.
import { useCallback, useRef } from "react";
import { newEntryValue, type ArrayNode, type FormValue, type Path } from "../../schema";
import { addLabel } from "./addLabel";
import { ArrayRow } from "./ArrayRow";
import { FieldHead } from "./FieldHead";

interface Props {
  node: ArrayNode;
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

export function ArrayField({ node, value, path, onChange }: Props) {
  const list = Array.isArray(value) ? value : [];
  // The row callbacks read the latest list and path, so rows need not re-render to get them.
  const latest = useRef({ list, path, onChange });
  latest.current = { list, path, onChange };
  const move = useCallback((i: number, by: -1 | 1) => {
    const { list, path, onChange } = latest.current;
    const j = i + by;
    if (i < 0 || i >= list.length || j < 0 || j >= list.length) return;
    const next = [...list];
    const [item] = next.splice(i, 1);
    next.splice(j, 0, item);
    onChange(path, next);
  }, []);
  const remove = useCallback((i: number) => {
    const { list, path, onChange } = latest.current;
    if (i < 0 || i >= list.length) return;
    onChange(path, list.filter((_, k) => k !== i));
  }, []);
  const full = node.maxItems !== undefined && list.length >= node.maxItems;
  return (
    <div className="sf-field">
      <FieldHead node={node} />
      <div className="sf-rows">
        {list.map((item, i) => (
          <ArrayRow
            key={i}
            node={node.item}
            fieldName={node.name}
            index={i}
            count={list.length}
            minItems={node.minItems ?? 0}
            value={item}
            path={[...path, i]}
            onChange={onChange}
            onMove={move}
            onRemove={remove}
          />
        ))}
      </div>
      <button
        type="button"
        className="btn btn-small sf-add"
        disabled={full}
        onClick={() => onChange(path, [...list, newEntryValue(node.item)])}
      >
        {addLabel(node.name)}
      </button>
    </div>
  );
}
