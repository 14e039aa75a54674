// Stores a recorded call's arguments as a saved input of the item it addressed. The popover
// keeps its own list of that item's saved inputs and talks to the commands directly: the
// item is usually not the one the inspector shows.
import { RenameEditor } from "../inspector/RenameEditor";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api";
import type { FlowTarget } from "../../flows/flowTarget";
import { clockTime } from "../../lib/format";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { FlowSummary, SavedInput } from "../../types";
import { savedInputSummary } from "../inspector/savedInputSummary";
import { POPOVER_ATTRIBUTE, usePlacedPopover } from "../common/usePlacedPopover";
import { useDismiss } from "../inspector/useDismiss";
import { errorText } from "./errorText";
import { useTimedMark } from "./useTimedMark";

const SAVED_MS = 1500;
const SAVE_LABEL = "Save to inputs ▾";
const SAVED_LABEL = "Saved ✓";

export interface SaveToInputsPopoverProps {
  target: FlowTarget;
  flow: Pick<FlowSummary, "tsMs" | "serverName">;
}

export function defaultInputName(tsMs: number): string {
  return `From flow · ${clockTime(tsMs)}`;
}

export function SaveToInputsPopover({ target, flow }: SaveToInputsPopoverProps) {
  const [open, setOpen] = useState(false);
  const [inputs, setInputs] = useState<SavedInput[]>([]);
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, markSaved] = useTimedMark(SAVED_MS);
  // A ref as well as state: two presses within one frame must not both save.
  const inFlight = useRef(false);
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);
  usePlacedPopover(open, button, popover);

  // Only the newest list request may fill the list, and none once the view is gone.
  const loadSeq = useRef(0);
  useEffect(
    () => () => {
      loadSeq.current++;
    },
    [],
  );
  const { serverId, kind, name: item, argsJson } = target;
  const reload = useCallback(async (): Promise<void> => {
    const seq = ++loadSeq.current;
    try {
      const list = await api.inputsList(serverId, kind, item);
      if (seq === loadSeq.current) setInputs(list);
    } catch (e) {
      if (seq === loadSeq.current) setError(errorText(e));
    }
  }, [serverId, kind, item]);

  const toggle = (): void => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    setError(null);
    void reload();
  };

  const fallbackName = defaultInputName(flow.tsMs);

  const save = async (): Promise<void> => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    setError(null);
    const chosen = name.trim() === "" ? fallbackName : name.trim();
    try {
      await api.inputSave(serverId, kind, item, chosen, argsJson ?? "{}");
      setName("");
      markSaved();
      void reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  const onNameKey = (e: KeyboardEvent<HTMLInputElement>): void => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    }
  };

  const place = `${item} · ${flow.serverName}`;
  return (
    <div className="save-to-inputs" ref={box}>
      <button
        ref={button}
        type="button"
        className="btn btn-small"
        data-testid="save-to-inputs"
        title={`Save this request under ${place}`}
        aria-expanded={open}
        aria-haspopup="dialog"
        onClick={toggle}
      >
        {/* As wide as its longer label whichever shows, so the row around it stays put. */}
        <span className="steady-label" data-room={SAVE_LABEL}>
          <span>{saved ? SAVED_LABEL : SAVE_LABEL}</span>
        </span>
      </button>
      {open && (
        <div ref={popover} popover={POPOVER_ATTRIBUTE} className="save-popover card" data-testid="save-popover" role="dialog" aria-label="Save to inputs">
          <div className="save-popover-head">
            <span className="strong">Save to inputs</span>
            <span className="hint mono ellipsis">{place}</span>
          </div>
          <div className="save-popover-list">
            {inputs.length === 0 ? (
              <div className="hint">No saved inputs yet for this tool.</div>
            ) : (
              inputs.map((input) => (
                <SavedInputRow key={input.id} input={input} onChanged={reload} onError={setError} />
              ))
            )}
          </div>
          <div className="save-popover-foot">
            {error !== null && (
              <div className="form-error selectable" role="alert">
                {error}
              </div>
            )}
            <div className="save-popover-save">
              <input
                {...textInputAttrs}
                className="input"
                placeholder={fallbackName}
                aria-label="Input name"
                value={name}
                onChange={(e) => setName(e.target.value)}
                onKeyDown={onNameKey}
              />
              <button type="button" className="btn btn-small btn-primary" disabled={saving} onClick={() => void save()}>
                Save
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

interface SavedInputRowProps {
  input: SavedInput;
  onChanged(): Promise<void>;
  onError(text: string): void;
}

function SavedInputRow({ input, onChanged, onError }: SavedInputRowProps) {
  const [draft, setDraft] = useState<string | null>(null);

  const finishRename = (): void => {
    const trimmed = (draft ?? "").trim();
    setDraft(null);
    if (trimmed === "") return;
    api.inputRename(input.id, trimmed).then(onChanged, (e: unknown) => onError(errorText(e)));
  };

  const remove = (): void => {
    api.inputDelete(input.id).then(onChanged, (e: unknown) => onError(errorText(e)));
  };

  if (draft !== null) {
    return <RenameEditor className="save-popover-row editing" draft={draft} onDraft={setDraft} onFinish={finishRename} />;
  }
  return (
    <div className="save-popover-row">
      <div className="save-popover-row-main">
        <span className="ellipsis">{input.name}</span>
        <span className="mono hint ellipsis">{savedInputSummary(input.argsJson)}</span>
      </div>
      <button type="button" className="btn-icon" title={`Rename ${input.name}`} aria-label={`Rename ${input.name}`} onClick={() => setDraft(input.name)}>
        ✎
      </button>
      <button type="button" className="btn-icon" title={`Delete ${input.name}`} aria-label={`Delete ${input.name}`} onClick={remove}>
        ×
      </button>
    </div>
  );
}
