// One node of the form, of any kind. Each node takes the value at its own path (never
// the whole form's values), so an edit re-renders only the nodes along its path.
import { memo } from "react";
import { getAtPath, pathText, type FormNode as Node, type FormValue, type Path } from "../../schema";
import { ArrayField } from "./ArrayField";
import { FieldError } from "./FieldError";
import { FieldHead } from "./FieldHead";
import { LeafControl } from "./LeafControl";
import { MapEditor } from "./MapEditor";
import { samePath } from "./samePath";
import { TupleField } from "./TupleField";
import { UnionField } from "./UnionField";

export interface FormNodeProps {
  node: Node;
  /** The value at the node's path. */
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

function FormNodeView({ node, value, path, onChange }: FormNodeProps) {
  switch (node.kind) {
    case "object":
      return (
        <div className="sf-field">
          <FieldHead node={node} />
          <div className="sf-children">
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
        </div>
      );
    case "array":
      return <ArrayField node={node} value={value} path={path} onChange={onChange} />;
    case "union":
      return <UnionField node={node} value={value} path={path} onChange={onChange} />;
    case "map":
      return <MapEditor node={node} value={value} path={path} onChange={onChange} />;
    case "tuple":
      return <TupleField node={node} value={value} path={path} onChange={onChange} />;
    case "leaf":
      return (
        <div className="sf-field">
          <FieldHead node={node} />
          <LeafControl node={node} control={node.control} value={value} path={path} onChange={onChange} />
          <FieldError pathText={pathText(path)} />
        </div>
      );
  }
}

export const FormNode = memo(
  FormNodeView,
  (a, b) => a.node === b.node && a.value === b.value && a.onChange === b.onChange && samePath(a.path, b.path),
);
