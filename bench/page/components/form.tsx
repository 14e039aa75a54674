// The shipped schema form alone, held the way the tool view holds it: one values object
// changed by setAtPath, the arguments built on every change, touched paths and a map
// editor's own errors kept beside.
import { useCallback, useMemo, useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { StoreContext } from "../../../frontend/src/components/common/storeContext";
import { SchemaForm } from "../../../frontend/src/components/schemaForm/SchemaForm";
import {
  buildArguments,
  compileInputSchema,
  initialValues,
  setAtPath,
  type FormNode,
  type FormValue,
  type Path,
} from "../../../frontend/src/schema";
import { createAppStore } from "../../../frontend/src/store/appStore";
import "../../../frontend/src/index.css";
import "./frame.css";
import { installFormProbes } from "./formProbes";

function FormHost({ root }: { root: FormNode[] }) {
  const [values, setValues] = useState<FormValue>(() => initialValues(root));
  const [touched, setTouched] = useState<ReadonlySet<string>>(() => new Set());
  const [extra, setExtra] = useState<Readonly<Record<string, string>>>({});
  const built = useMemo(() => buildArguments(root, values), [root, values]);
  const errors = useMemo(() => [...built.errors, ...Object.values(extra)], [built, extra]);
  const onChange = useCallback((path: Path, value: FormValue) => setValues((v) => setAtPath(v, path, value)), []);
  const onTouch = useCallback(
    (p: string) => setTouched((t) => (t.has(p) ? t : new Set(t).add(p))),
    [],
  );
  const onExtraError = useCallback((p: string, message: string | null) => {
    setExtra((e) => {
      const next = { ...e };
      if (message === null) delete next[p];
      else next[p] = message;
      return next;
    });
  }, []);
  return (
    <SchemaForm
      root={root}
      values={values}
      errors={errors}
      touched={touched}
      onTouch={onTouch}
      onExtraError={onExtraError}
      onChange={onChange}
    />
  );
}

const container = document.getElementById("root")!;
let root: Root | null = null;

installFormProbes({
  show(schema) {
    // Compiling is part of showing a tool's form.
    const compiled = compileInputSchema(schema);
    if (compiled.kind !== "form") throw new Error(compiled.reason);
    root = createRoot(container);
    root.render(
      <StoreContext.Provider value={createAppStore()}>
        <FormHost root={compiled.root} />
      </StoreContext.Provider>,
    );
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
  },
});
