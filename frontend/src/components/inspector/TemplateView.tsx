// A resource template: its variables filled in, the URI they expand to, and its read.
import { memo, useCallback, useEffect, useMemo, useState } from "react";
import { expandUriTemplate, uriTemplateVariables } from "../../lib/uriTemplate";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { CatalogItem } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { ItemHeader } from "./ItemHeader";
import { ResultSlot } from "./ResultSlot";
import { UriLine } from "./UriLine";

// One variable's field. Memoised, so a keystroke redraws its own row and not the
// thousands of others a template may have.
const TemplateParam = memo(function TemplateParam({
  name,
  value,
  onValue,
}: {
  name: string;
  value: string;
  onValue(name: string, value: string): void;
}) {
  return (
    <div className="template-param">
      <label className="field-label mono" htmlFor={`tpl-${name}`}>
        {name}
      </label>
      <input
        {...textInputAttrs}
        id={`tpl-${name}`}
        className="input mono"
        value={value}
        onChange={(e) => onValue(name, e.target.value)}
      />
    </div>
  );
});

export function TemplateView({ item }: { item: CatalogItem }) {
  const store = useStoreApi();
  const running = useStore((s) => s.running);
  const template = typeof item.uriTemplate === "string" ? item.uriTemplate : "";
  const variables = useMemo(() => uriTemplateVariables(template), [template]);
  // Only variables typed into have a value: an untouched one expands as undefined, not as "".
  const [values, setValues] = useState<Readonly<Record<string, string>>>(() => Object.create(null));
  const expanded = useMemo(() => expandUriTemplate(template, values), [template, values]);

  useEffect(() => store.getState().setCurrentInput(expanded), [store, expanded]);
  useEffect(() => () => store.getState().setCurrentInput(null), [store]);

  const setValue = useCallback(
    (name: string, value: string) =>
      setValues((prev) => {
        const next: Record<string, string> = Object.assign(Object.create(null), prev);
        next[name] = value;
        return next;
      }),
    [],
  );

  return (
    <div className="item-view template-view" data-testid="template-view">
      <ItemHeader item={item} kind="templates" />
      <UriLine label="URI template" uri={template} mimeType={item.mimeType} />
      <div className="card">
        <div className="caption">Parameters</div>
        {variables.length === 0 ? (
          <div className="hint">Static URI — this template has no variables to fill in.</div>
        ) : (
          <div className="template-params">
            {variables.map((name) => (
              <TemplateParam key={name} name={name} value={Object.hasOwn(values, name) ? values[name] : ""} onValue={setValue} />
            ))}
          </div>
        )}
      </div>
      <div className="card">
        <div className="caption">Expanded URI</div>
        <div className="mono selectable break" data-testid="expanded-uri">
          {expanded}
        </div>
      </div>
      <div className="action-row run-row">
        <button
          type="button"
          className="btn btn-primary"
          disabled={running || expanded.trim() === ""}
          onClick={() => void store.getState().runSelected(expanded)}
        >
          {running ? "Reading…" : "Read resource"}
        </button>
      </div>
      <ResultSlot />
    </div>
  );
}
