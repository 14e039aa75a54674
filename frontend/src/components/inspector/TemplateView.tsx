// A resource template: its variables filled in, the URI they expand to, and its read.
// A template may name tens of thousands of variables, so its parameter list scrolls in a
// box of its own and draws only the rows near sight (lib/windowRange.ts); every row has one
// height, and the values of rows out of sight live in the view's state, not in their fields.
import { memo, useCallback, useEffect, useMemo, useState, type FocusEvent } from "react";
import { cutAtCodePoint } from "../../lib/snapshot";
import { expandUriTemplate, uriTemplateVariables } from "../../lib/uriTemplate";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { useScrollWindow } from "../../lib/useScrollWindow";
import { offsetsOf } from "../../lib/windowRange";
import type { CatalogItem } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { ItemHeader } from "./ItemHeader";
import { ResultSlot } from "./ResultSlot";
import { UriLine } from "./UriLine";

/** A parameter row's height in pixels; the style sheet gives `.template-param` exactly this. */
export const PARAM_ROW = 38;
// The label column is as wide as the longest name, within these many characters; a longer
// name is cut with an ellipsis and shown whole (up to TITLE_CHARS) when pointed at.
const MIN_LABEL_CHARS = 4;
const MAX_LABEL_CHARS = 32;
const TITLE_CHARS = 1000;

// One variable's field. Memoised, so a keystroke redraws its own row and not the others.
const TemplateParam = memo(function TemplateParam({
  name,
  index,
  top,
  cut,
  value,
  onValue,
}: {
  name: string;
  index: number;
  top: number;
  cut: boolean;
  value: string;
  onValue(name: string, value: string): void;
}) {
  return (
    <div className="template-param" style={{ top }} data-index={index}>
      <label
        className="field-label mono ellipsis"
        htmlFor={`tpl-${name}`}
        title={cut ? cutAtCodePoint(name, TITLE_CHARS) : undefined}
      >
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

// The rows of the parameters in sight and the one holding the focus, wherever it is, so
// that scrolling away from a field does not take the focus (and the typing) out of it.
function TemplateParams({
  variables,
  values,
  onValue,
}: {
  variables: string[];
  values: Readonly<Record<string, string>>;
  onValue(name: string, value: string): void;
}) {
  const offsets = useMemo(() => offsetsOf(new Float64Array(variables.length).fill(PARAM_ROW)), [variables]);
  const labelChars = useMemo(() => {
    let longest = MIN_LABEL_CHARS;
    for (const name of variables) if (name.length > longest) longest = Math.min(MAX_LABEL_CHARS, name.length);
    return longest;
  }, [variables]);
  const { scroller, drawn: [first, end], place } = useScrollWindow(offsets);
  const [focused, setFocused] = useState<number | null>(null);
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const index = Number((e.target.closest("[data-index]") as HTMLElement | null)?.dataset.index);
    setFocused(Number.isInteger(index) ? index : null);
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
  };

  const rows: number[] = [];
  const held = focused !== null && focused < variables.length ? focused : null;
  if (held !== null && held < first) rows.push(held);
  for (let i = first; i < end; i++) rows.push(i);
  if (held !== null && held >= end) rows.push(held);

  return (
    <div className="template-params-scroll" ref={scroller} onScroll={() => place()} onFocus={onFocus} onBlur={onBlur}>
      <div
        className="template-params"
        style={{ height: offsets[variables.length], ["--label-width" as string]: `${labelChars}ch` }}
        data-count={variables.length}
      >
        {rows.map((i) => {
          const name = variables[i];
          return (
            <TemplateParam
              key={name}
              name={name}
              index={i}
              top={offsets[i]}
              cut={name.length > labelChars}
              value={Object.hasOwn(values, name) ? values[name] : ""}
              onValue={onValue}
            />
          );
        })}
      </div>
    </div>
  );
}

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
          <TemplateParams variables={variables} values={values} onValue={setValue} />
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
