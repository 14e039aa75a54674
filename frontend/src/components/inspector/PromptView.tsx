// A prompt: its declared arguments, the JSON arguments to render it with, and the result.
import { useCallback, useEffect, useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { parseJsonValue } from "../../schema";
import type { CatalogItem, PromptArgument } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { ItemHeader } from "./ItemHeader";
import { ResultSlot } from "./ResultSlot";
import { SavedInputsPopover, type Composed } from "./SavedInputsPopover";
import { INVALID_FOR_SAVING } from "./jsonStatus";
import { usePendingArgs } from "./usePendingArgs";

/** The entries of a prompt's argument list that can be shown: objects with a text name. */
export function usableArguments(list: unknown): PromptArgument[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (a): a is PromptArgument =>
      typeof a === "object" && a !== null && !Array.isArray(a) && typeof (a as { name?: unknown }).name === "string",
  );
}

export function PromptView({ item }: { item: CatalogItem }) {
  const store = useStoreApi();
  const running = useStore((s) => s.running);
  const pending = usePendingArgs("prompts", item.name);
  const [jsonText, setJsonText] = useState(() => pending ?? "{}");
  const args = usableArguments(item.arguments);

  useEffect(() => store.getState().setCurrentInput(jsonText), [store, jsonText]);
  useEffect(() => () => store.getState().setCurrentInput(null), [store]);

  const composeCurrent = useCallback(
    (): Composed => (parseJsonValue(jsonText) !== undefined ? { json: jsonText } : { error: INVALID_FOR_SAVING }),
    [jsonText],
  );

  return (
    <div className="item-view prompt-view" data-testid="prompt-view">
      <ItemHeader item={item} kind="prompts" />
      {args.length > 0 && (
        <div className="card">
          <div className="caption">Arguments</div>
          <ul className="prompt-args">
            {args.map((a, i) => (
              <li key={`${i}:${a.name}`} className="prompt-arg">
                <span className="mono strong">{a.name}</span>
                {a.required === true && <span className="badge tone-warn">required</span>}
                {typeof a.description === "string" && a.description !== "" && <span className="hint">{a.description}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="card">
        <div className="caption">Input</div>
        <label className="field-label" htmlFor="args-json">
          Arguments (JSON)
        </label>
        <textarea
          {...textInputAttrs}
          id="args-json"
          className="input mono json-textarea"
          rows={9}
          value={jsonText}
          onChange={(e) => setJsonText(e.target.value)}
        />
      </div>
      <div className="action-row run-row">
        {/* Sent as typed: the server's own error is more useful than a refusal here. */}
        <button type="button" className="btn btn-primary" disabled={running} onClick={() => void store.getState().runSelected(jsonText)}>
          {running ? "Running…" : "Get prompt"}
        </button>
        <SavedInputsPopover composeCurrent={composeCurrent} onRecall={setJsonText} />
      </div>
      <ResultSlot />
    </div>
  );
}
