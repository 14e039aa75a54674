// The panel under a flagged item: what the brief takes of it and the note on what should
// change. The placing code keys it by server, kind and item, so that each item gets a new
// panel. The body lives only while the flag does, so a flag made again starts afresh.
import { useCallback, useEffect, useRef, useState } from "react";
import { findFlag } from "../../lib/flags";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { CatalogItem, CatalogKind, Flag } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { IncludeChips } from "./IncludeChips";
import { useFlagSnapshots } from "./useFlagSnapshots";

export const NOTE_SAVE_DEBOUNCE_MS = 500;

export function FlagPanel({ kind, item }: { kind: CatalogKind; item: CatalogItem }) {
  const serverId = useStore((s) => s.selectedServerId);
  const flag = useStore((s) => (serverId === null ? undefined : findFlag(s.flags, serverId, kind, item.name)));
  if (serverId === null || flag === undefined) return null;
  return <FlagPanelBody serverId={serverId} kind={kind} item={item} flag={flag} />;
}

interface BodyProps {
  serverId: string;
  kind: CatalogKind;
  item: CatalogItem;
  flag: Flag;
}

function FlagPanelBody({ serverId, kind, item, flag }: BodyProps) {
  const store = useStoreApi();
  const currentInput = useStore((s) => s.currentInput);
  const hasResult = useStore((s) => s.result !== null && s.result !== undefined);
  // The note as it was when the panel appeared; later writes of the store do not move the caret.
  const [text, setText] = useState(flag.note);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const name = item.name;

  useFlagSnapshots(serverId, kind, item, flag);

  const stillFlagged = useCallback(
    () => findFlag(store.getState().flags, serverId, kind, name) !== undefined,
    [store, serverId, kind, name],
  );
  const cancelTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  // Going away (another item, the flag removed elsewhere, the view closed) stores a note
  // still waiting, unless its flag is gone: setFlag would make it again. Server, kind and
  // item are fixed for the body's life (the placing code keys the panel), so this runs once.
  useEffect(
    () => () => {
      cancelTimer();
      const note = pending.current;
      pending.current = null;
      if (note !== null && stillFlagged()) void store.getState().setFlag(serverId, kind, name, note);
    },
    [cancelTimer, stillFlagged, store, serverId, kind, name],
  );

  const onNote = (value: string) => {
    setText(value);
    pending.current = value;
    cancelTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      const note = pending.current;
      pending.current = null;
      if (note !== null && stillFlagged()) void store.getState().setFlag(serverId, kind, name, note);
    }, NOTE_SAVE_DEBOUNCE_MS);
  };

  const remove = () => {
    cancelTimer();
    pending.current = null;
    void store.getState().clearFlag(serverId, kind, name);
  };

  return (
    <section className="flag-panel" data-testid="flag-note">
      <div className="flag-panel-head">
        <span className="flag-panel-title tone-warn">Flagged for changes</span>
        <span className="hint">— included in export brief</span>
        <button type="button" className="btn-icon flag-panel-remove" aria-label="Remove flag" title="Remove flag" onClick={remove}>
          ×
        </button>
      </div>
      <IncludeChips
        kind={kind}
        item={item}
        includes={flag.includes}
        currentInput={currentInput}
        hasResult={hasResult}
        onToggle={(field) => void store.getState().toggleInclude(field)}
      />
      <textarea
        {...textInputAttrs}
        className="input flag-note-input"
        aria-label="Flag note"
        placeholder="What needs to change? This becomes the task for the coding agent…"
        rows={2}
        value={text}
        onChange={(e) => onNote(e.target.value)}
      />
    </section>
  );
}
