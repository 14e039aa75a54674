// The saved inputs of the inspected tool or prompt: recall, rename, delete, save the current one.
import { RenameEditor } from "./RenameEditor";
import { useCallback, useRef, useState, type KeyboardEvent } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { SavedInput } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { savedInputSummary } from "./savedInputSummary";
import { useDismiss } from "./useDismiss";

export type Composed = { json: string } | { error: string };

export function SavedInputsPopover({ composeCurrent, onRecall }: { composeCurrent(): Composed; onRecall(argsJson: string): void }) {
  const saved = useStore((s) => s.savedInputs);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);

  return (
    <div className="saved-inputs" ref={box}>
      <button type="button" className="btn btn-small" aria-expanded={open} aria-haspopup="dialog" onClick={() => setOpen((o) => !o)}>
        <span aria-hidden="true">☰</span>
        Saved inputs
        {saved.length > 0 && (
          <span className="badge" data-testid="saved-inputs-count">
            {saved.length}
          </span>
        )}
      </button>
      {open && (
        <SavedInputsPanel
          saved={saved}
          composeCurrent={composeCurrent}
          onRecall={(argsJson) => {
            onRecall(argsJson);
            close();
          }}
        />
      )}
    </div>
  );
}

function SavedInputsPanel(props: { saved: SavedInput[]; composeCurrent(): Composed; onRecall(argsJson: string): void }) {
  const store = useStoreApi();
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // A ref as well as state: two presses in one frame must not both save.
  const inFlight = useRef(false);

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "" || inFlight.current) return;
    const composed = props.composeCurrent();
    if ("error" in composed) {
      setError(composed.error);
      return;
    }
    setError(null);
    inFlight.current = true;
    setSaving(true);
    try {
      await store.getState().saveInput(trimmed, composed.json);
      setName("");
    } catch (e) {
      setError(String(e));
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  const onNameKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    }
  };

  return (
    <div className="saved-inputs-popover card" data-testid="saved-inputs-popover" role="dialog" aria-label="Saved inputs">
      <div className="saved-inputs-title strong">Saved inputs</div>
      <div className="saved-inputs-list">
        {props.saved.length === 0 ? (
          <div className="hint">No saved inputs yet. Fill the form, name it, and save.</div>
        ) : (
          props.saved.map((input) => <SavedRow key={input.id} input={input} onRecall={props.onRecall} onError={setError} />)
        )}
      </div>
      <div className="saved-inputs-foot">
        {error !== null && (
          <div className="form-error selectable" role="alert">
            {error}
          </div>
        )}
        <div className="saved-inputs-save">
          <input
            {...textInputAttrs}
            className="input"
            placeholder="Name this input…"
            aria-label="Name this input"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={onNameKey}
          />
          <button type="button" className="btn btn-small btn-primary" disabled={name.trim() === "" || saving} onClick={() => void save()}>
            Save current
          </button>
        </div>
      </div>
    </div>
  );
}

function SavedRow({ input, onRecall, onError }: { input: SavedInput; onRecall(argsJson: string): void; onError(text: string): void }) {
  const store = useStoreApi();
  const [draft, setDraft] = useState<string | null>(null);

  const finishRename = () => {
    const trimmed = (draft ?? "").trim();
    setDraft(null);
    if (trimmed !== "") store.getState().renameInput(input.id, trimmed).catch((e: unknown) => onError(String(e)));
  };

  if (draft !== null) {
    return <RenameEditor className="saved-row editing" draft={draft} onDraft={setDraft} onFinish={finishRename} />;
  }
  return (
    <div className="saved-row">
      <button type="button" className="saved-row-main" onClick={() => onRecall(input.argsJson)}>
        <span className="saved-row-name ellipsis">{input.name}</span>
        <span className="saved-row-summary mono hint ellipsis">{savedInputSummary(input.argsJson)}</span>
      </button>
      <button
        type="button"
        className="btn-icon"
        title={`Rename ${input.name}`}
        aria-label={`Rename ${input.name}`}
        onClick={() => setDraft(input.name)}
      >
        ✎
      </button>
      <button
        type="button"
        className="btn-icon"
        title={`Delete ${input.name}`}
        aria-label={`Delete ${input.name}`}
        onClick={() => void store.getState().deleteInput(input.id).catch((e: unknown) => onError(String(e)))}
      >
        ×
      </button>
    </div>
  );
}
