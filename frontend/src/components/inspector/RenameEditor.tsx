// A saved input's name in edit mode: Enter or "Save" finishes, Escape leaves the field and
// keeps its popover open. Shared by the inspector's saved inputs and a flow's "Save to inputs".
import type { KeyboardEvent } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";

interface RenameEditorProps {
  className: string;
  draft: string;
  onDraft(text: string | null): void;
  onFinish(): void;
}

export function RenameEditor({ className, draft, onDraft, onFinish }: RenameEditorProps) {
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onFinish();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.nativeEvent.stopImmediatePropagation();
      onDraft(null);
    }
  };
  return (
    <div className={className}>
      <input
        {...textInputAttrs}
        className="input"
        aria-label="Rename saved input"
        autoFocus
        value={draft}
        onChange={(e) => onDraft(e.target.value)}
        onKeyDown={onKey}
      />
      <button type="button" className="btn btn-small" onClick={onFinish}>
        Save
      </button>
    </div>
  );
}
