// For tests: a form with the state a tool view keeps around it (values, touched paths,
// the map editors' own messages) and the messages building the values gives.
import { useMemo, useState } from "react";
import {
  buildArguments,
  compileInputSchema,
  initialValues,
  setAtPath,
  type FormNode,
  type FormValue,
  type Path,
} from "../../schema";
import { SchemaForm } from "./SchemaForm";

export interface HostProbe {
  values: FormValue;
  errors: string[];
  json: string;
  extra: Map<string, string>;
  changes: { path: Path; value: FormValue }[];
}

export function compileForm(schema: unknown): FormNode[] {
  const r = compileInputSchema(schema);
  if (r.kind !== "form") throw new Error(r.reason);
  return r.root;
}

export function FormHost({ root, start, probe }: { root: FormNode[]; start?: FormValue; probe: HostProbe }) {
  const [values, setValues] = useState<FormValue>(() => start ?? initialValues(root));
  const [touched, setTouched] = useState<ReadonlySet<string>>(() => new Set());
  const [extra, setExtra] = useState<ReadonlyMap<string, string>>(() => new Map());
  const built = useMemo(() => buildArguments(root, values), [root, values]);
  const errors = useMemo(() => [...built.errors, ...extra.values()], [built, extra]);
  probe.values = values;
  probe.errors = errors;
  probe.json = built.json;
  probe.extra = new Map(extra);
  return (
    <SchemaForm
      root={root}
      values={values}
      errors={errors}
      touched={touched}
      onTouch={(p) => setTouched((t) => (t.has(p) ? t : new Set([...t, p])))}
      onExtraError={(p, m) =>
        setExtra((e) => {
          const next = new Map(e);
          if (m === null) next.delete(p);
          else next.set(p, m);
          return next;
        })
      }
      onChange={(path, value) => {
        probe.changes.push({ path, value });
        setValues((v) => setAtPath(v, path, value));
      }}
    />
  );
}

export function newProbe(): HostProbe {
  return { values: {}, errors: [], json: "", extra: new Map(), changes: [] };
}
