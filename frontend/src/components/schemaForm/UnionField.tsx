// A field that is one of several shapes: a select of the variants, and the chosen one.
import { useCallback, useMemo, useRef } from "react";
import {
  initialValues,
  pathText,
  setAtPath,
  type FormNode as Node,
  type FormValue,
  type Path,
  type UnionNode,
} from "../../schema";
import { isJsonObject } from "../../schema/jsonValue";
import { moveUnionErrors } from "./fieldError";
import { FieldError } from "./FieldError";
import { FieldHead } from "./FieldHead";
import { FormNode } from "./FormNode";
import { FormScopeContext, useFormScope, type FormScope } from "./formStatus";
import { LeafControl } from "./LeafControl";

interface Props {
  node: UnionNode;
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

function initialOf(node: Node): FormValue {
  return initialValues([node])[node.name];
}

/** The variant shown and its value: a well-formed choice as it is, anything else as variant 0. */
function choiceOf(node: UnionNode, value: FormValue): { variant: number; inner: FormValue } {
  if (isJsonObject(value) && typeof value.variant === "number" && Object.prototype.hasOwnProperty.call(value, "value")) {
    const k = value.variant;
    if (Number.isInteger(k) && k >= 0 && k < node.variants.length) return { variant: k, inner: value.value as FormValue };
  }
  return { variant: 0, inner: initialOf(node.variants[0].node) };
}

export function UnionField({ node, value, path, onChange }: Props) {
  const { variant, inner } = choiceOf(node, value);
  const chosen = node.variants[variant].node;
  const innerPath = [...path, "value"];
  const latest = useRef({ variant, inner, path, onChange });
  latest.current = { variant, inner, path, onChange };
  // An edit inside writes the whole choice, so a value that was not yet a well-formed
  // choice becomes one with the variant on screen instead of losing the edit.
  const innerChange = useCallback((p: Path, v: FormValue) => {
    const { variant, inner, path, onChange } = latest.current;
    onChange(path, { variant, value: setAtPath(inner, p.slice(path.length + 1), v) });
  }, []);

  // The variant is built at the union's own path, so its messages name that path; the
  // controls below sit one step deeper and look for them there.
  const parent = useFormScope();
  const unionText = pathText(path);
  const valueText = pathText(innerPath);
  const scope = useMemo<FormScope>(() => {
    let seen: readonly string[] | null = null;
    let moved: readonly string[] = [];
    return {
      ...parent,
      view(errors) {
        const own = parent.view(errors);
        if (own !== seen) {
          seen = own;
          moved = moveUnionErrors(own, unionText, valueText);
        }
        return moved;
      },
    };
  }, [parent, unionText, valueText]);

  const label = node.name === "" ? "variant" : `${node.name} variant`;
  return (
    <div className="sf-field">
      <FieldHead node={node} />
      <select
        className="input sf-variant"
        aria-label={label}
        value={String(variant)}
        onChange={(e) => {
          const k = Number(e.target.value);
          onChange(path, { variant: k, value: initialOf(node.variants[k].node) });
        }}
      >
        {node.variants.map((v, i) => (
          <option key={i} value={String(i)}>
            {v.label}
          </option>
        ))}
      </select>
      <FormScopeContext.Provider value={scope}>
        <div className="sf-children">
          {chosen.kind === "leaf" ? (
            <>
              <LeafControl
                node={chosen}
                control={chosen.control}
                value={inner}
                label={node.name === "" ? undefined : node.name}
                path={innerPath}
                onChange={innerChange}
              />
              <FieldError pathText={valueText} />
            </>
          ) : (
            <FormNode node={chosen} value={inner} path={innerPath} onChange={innerChange} />
          )}
        </div>
      </FormScopeContext.Provider>
    </div>
  );
}
