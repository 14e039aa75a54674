// A tool: its arguments from a form generated from the input schema or from raw JSON,
// its run, the run's progress and its outcome.
import { useCallback, useEffect, useMemo, useState } from "react";
import {
  buildArguments,
  buildSkeleton,
  compileInputSchema,
  deepMerge,
  dropOptionalPlaceholders,
  initialValues,
  parseJsonValue,
  recallValues,
  setAtPath,
  writeJson,
  type FormNode,
  type FormObject,
  type FormValue,
  type Path,
  type SkeletonMode,
} from "../../schema";
import { entryOf } from "../../store/state";
import type { CatalogItem } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { SchemaForm } from "../schemaForm/SchemaForm";
import { SchemaReference } from "../schemaForm/SchemaReference";
import { ItemHeader } from "./ItemHeader";
import { INVALID_FOR_SAVING, jsonStatus } from "./jsonStatus";
import { ResultSlot } from "./ResultSlot";
import { RunProgressBar } from "./RunProgressBar";
import { SavedInputsPopover, type Composed } from "./SavedInputsPopover";
import { ToolJsonEditor } from "./ToolJsonEditor";
import { usePendingArgs } from "./usePendingArgs";

type Mode = "form" | "json";

/** Whether a schema is a JSON object whose own "type" is "object": the skeleton needs it. */
export function isObjectSchema(schema: unknown): boolean {
  return (
    typeof schema === "object" &&
    schema !== null &&
    !Array.isArray(schema) &&
    Object.hasOwn(schema, "type") &&
    (schema as { type: unknown }).type === "object"
  );
}

/** Where an argument text puts the editors: the form when it can show the text, else JSON. */
function recalled(root: FormNode[] | null, text: string): { mode: Mode; values: FormObject | undefined } {
  const values = root === null ? undefined : recallValues(root, text);
  return { mode: values === undefined ? "json" : "form", values };
}

export function ToolView({ item }: { item: CatalogItem }) {
  const store = useStoreApi();
  const schema = item.inputSchema;
  const compiled = useMemo(() => compileInputSchema(schema), [schema]);
  const root = compiled.kind === "form" ? compiled.root : null;
  const pending = usePendingArgs("tools", item.name);

  const [start] = useState(() => {
    const fresh = root === null ? {} : initialValues(root);
    if (pending === null) return { mode: (root === null ? "json" : "form") as Mode, values: fresh, jsonText: "{}" };
    const r = recalled(root, pending);
    return { mode: r.mode, values: r.values ?? fresh, jsonText: pending };
  });
  const [mode, setMode] = useState<Mode>(start.mode);
  const [schemaOpen, setSchemaOpen] = useState(false);
  const [values, setValues] = useState<FormObject>(start.values);
  const [jsonText, setJsonText] = useState(start.jsonText);
  const [formEdited, setFormEdited] = useState(false);
  const [autoFilled, setAutoFilled] = useState(false);
  const [touched, setTouched] = useState<ReadonlySet<string>>(() => new Set());
  const [extraErrors, setExtraErrors] = useState<ReadonlyMap<string, string>>(() => new Map());

  const running = useStore((s) => s.running);
  const progress = useStore((s) => (s.activeRunToken === null ? undefined : entryOf(s.progress, s.activeRunToken)));

  const formMode = mode === "form" && root !== null;
  // Built once per change of the values, not per render: a form can hold a thousand fields.
  const built = useMemo(() => (root === null ? null : buildArguments(root, values)), [root, values]);
  const errors = useMemo(() => (built === null ? [] : [...built.errors, ...extraErrors.values()]), [built, extraErrors]);
  const status = useMemo(() => jsonStatus(jsonText), [jsonText]);

  // Stable, so that memoised fields redraw only when their own value, error or touch changes.
  const onChange = useCallback((path: Path, value: FormValue) => {
    setValues((v) => setAtPath(v, path, value) as FormObject);
    setFormEdited(true);
  }, []);
  const onTouch = useCallback((path: string) => {
    setTouched((t) => (t.has(path) ? t : new Set(t).add(path)));
  }, []);
  const onExtraError = useCallback((path: string, message: string | null) => {
    setExtraErrors((prev) => {
      if (message === null ? !prev.has(path) : prev.get(path) === message) return prev;
      const next = new Map(prev);
      if (message === null) next.delete(path);
      else next.set(path, message);
      return next;
    });
  }, []);

  const published = formMode ? built!.json : jsonText;
  useEffect(() => store.getState().setCurrentInput(published), [store, published]);
  useEffect(() => () => store.getState().setCurrentInput(null), [store]);

  const pressJson = () => {
    if (jsonText === "{}") {
      if (!formEdited && isObjectSchema(schema)) {
        setJsonText(buildSkeleton(schema, "all"));
        setAutoFilled(true);
      } else if (built !== null) {
        setJsonText(built.json);
        setAutoFilled(false);
      }
    }
    setMode("json");
  };

  const onText = (text: string) => {
    setJsonText(text);
    setAutoFilled(false);
  };

  const onSkeleton = (how: SkeletonMode) => {
    setJsonText(buildSkeleton(schema, how));
    setAutoFilled(true);
  };

  const onFromForm = (how: "replace" | "merge") => {
    if (built === null) return;
    const parsed = how === "merge" ? parseJsonValue(jsonText) : undefined;
    // The built JSON was written by the engine, so it always reads back.
    setJsonText(parsed === undefined ? built.json : writeJson(deepMerge(parsed, parseJsonValue(built.json)!), 2));
    setAutoFilled(false);
  };

  const recall = useCallback(
    (text: string) => {
      const r = recalled(root, text);
      setJsonText(text);
      setAutoFilled(false);
      setTouched(new Set());
      if (r.values !== undefined) setValues(r.values);
      setMode(r.mode);
      setSchemaOpen(false);
    },
    [root],
  );

  const composeCurrent = useCallback((): Composed => {
    if (formMode) return errors.length > 0 ? { error: errors[0] } : { json: built!.json };
    return parseJsonValue(jsonText) !== undefined ? { json: dropOptionalPlaceholders(jsonText) } : { error: INVALID_FOR_SAVING };
  }, [formMode, errors, built, jsonText]);

  const runDisabled = running || (formMode ? errors.length > 0 : status.kind === "invalid" || status.kind === "required");
  const run = () => {
    // Both texts keep the digits as typed: neither passes through JSON.parse.
    const text = formMode ? built!.json : dropOptionalPlaceholders(jsonText);
    void store.getState().runSelected(text);
  };

  return (
    <div className="item-view tool-view" data-testid="tool-view">
      <ItemHeader item={item} kind="tools" />
      <div className="card input-card">
        <div className="input-card-head">
          <span className="caption">Input</span>
          <div className="segmented" role="group" aria-label="Editor">
            {root !== null && (
              <button
                type="button"
                className={"segment" + (mode === "form" ? " active" : "")}
                aria-pressed={mode === "form"}
                onClick={() => setMode("form")}
              >
                Form
              </button>
            )}
            <button type="button" className={"segment" + (!formMode ? " active" : "")} aria-pressed={!formMode} onClick={pressJson}>
              JSON
            </button>
          </div>
          <span className="input-card-divider" />
          <button
            type="button"
            className={"btn btn-small" + (schemaOpen ? " active" : "")}
            aria-pressed={schemaOpen}
            onClick={() => setSchemaOpen((o) => !o)}
          >
            Schema
          </button>
        </div>
        <div className="input-card-body">
          {schemaOpen ? (
            <SchemaReference schema={schema} root={root} />
          ) : formMode ? (
            <SchemaForm
              root={root!}
              values={values}
              errors={errors}
              notes={built!.notes}
              touched={touched}
              onTouch={onTouch}
              onExtraError={onExtraError}
              onChange={onChange}
            />
          ) : (
            <>
              <ToolJsonEditor
                text={jsonText}
                status={status}
                autoFilled={autoFilled}
                onText={onText}
                onSkeleton={isObjectSchema(schema) ? onSkeleton : undefined}
                onFromForm={root !== null ? onFromForm : undefined}
              />
              {compiled.kind === "unsupported" && (
                <div className="hint form-unavailable" data-testid="form-unavailable">
                  Form view unavailable — {compiled.reason}
                </div>
              )}
            </>
          )}
        </div>
      </div>
      <div className="action-row run-row">
        <button type="button" className="btn btn-primary" disabled={runDisabled} onClick={run}>
          {running ? (
            <>
              <span className="spinner" aria-hidden="true" />
              Running…
            </>
          ) : (
            "▶ Run tool"
          )}
        </button>
        {running && (
          <button type="button" className="btn" onClick={() => void store.getState().cancelRun()}>
            Cancel
          </button>
        )}
        <SavedInputsPopover composeCurrent={composeCurrent} onRecall={recall} />
        {formMode && errors.length > 0 && !running && <span className="hint tone-warn">Complete required fields</span>}
      </div>
      {progress !== undefined && <RunProgressBar progress={progress} />}
      <ResultSlot />
    </div>
  );
}
