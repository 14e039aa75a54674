// The form of a tool's arguments. The tool view owns the values, messages and touched
// paths; the form draws them and reports edits as (path, value) pairs.
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { getAtPath, type FormNode as Node, type FormValue, type Path } from "../../schema";
import { FormNode } from "./FormNode";
import { FormScopeContext, FormStatus, type FormScope } from "./formStatus";

export interface SchemaFormProps {
  root: Node[];
  values: FormValue;
  errors: readonly string[];
  /** Notes that block nothing (a pattern left to the server), each beginning with its path. */
  notes?: readonly string[];
  /** Path texts of controls that have lost focus once. */
  touched: ReadonlySet<string>;
  onTouch(pathText: string): void;
  /** A map editor's own error (duplicate keys) under its path text, or null to withdraw it. */
  onExtraError(pathText: string, message: string | null): void;
  onChange(path: Path, value: FormValue): void;
}

const NO_NOTES: readonly string[] = [];

export function SchemaForm({ root, values, errors, notes = NO_NOTES, touched, onTouch, onExtraError, onChange }: SchemaFormProps) {
  // Callers pass new callbacks on every render; the fields get stable ones that call the
  // latest, so that passing them down does not re-render every field.
  const latest = useRef({ onTouch, onExtraError, onChange });
  latest.current = { onTouch, onExtraError, onChange };
  const change = useCallback((path: Path, value: FormValue) => latest.current.onChange(path, value), []);
  const [status] = useState(() => new FormStatus({ errors, notes, touched }));
  const scope = useMemo<FormScope>(
    () => ({
      status,
      view: (e) => e,
      onTouch: (p) => latest.current.onTouch(p),
      onExtraError: (p, m) => latest.current.onExtraError(p, m),
    }),
    [status],
  );
  // Fields read messages by subscription; each re-renders only when its own one changes.
  useLayoutEffect(() => status.set({ errors, notes, touched }), [status, errors, notes, touched]);
  return (
    <FormScopeContext.Provider value={scope}>
      <div className="sf-form" data-testid="schema-form">
        {root.map((node) => (
          <FormNode key={node.name} node={node} value={getAtPath(values, [node.name])} path={[node.name]} onChange={change} />
        ))}
      </div>
    </FormScopeContext.Provider>
  );
}
