// A fixed-length list: one row per item, with nothing to move, add or remove.
import { getAtPath, type FormValue, type Path, type TupleNode } from "../../schema";
import { ArrayRow } from "./ArrayRow";
import { FieldHead } from "./FieldHead";

interface Props {
  node: TupleNode;
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

export function TupleField({ node, value, path, onChange }: Props) {
  return (
    <div className="sf-field">
      <FieldHead node={node} />
      <div className="sf-rows">
        {node.items.map((item, i) => (
          <ArrayRow
            key={i}
            node={item}
            fieldName={node.name}
            index={i}
            count={node.items.length}
            minItems={node.items.length}
            value={getAtPath(value, [i])}
            path={[...path, i]}
            onChange={onChange}
          />
        ))}
      </div>
    </div>
  );
}
