// A small menu that opens upwards from its "▴" button, runs the chosen entry and closes.
import { useCallback, useRef, useState } from "react";
import { useDismiss } from "./useDismiss";

export interface UpMenuEntry {
  label: string;
  testId: string;
  run(): void;
}

export function UpMenu({ label, testId, entries }: { label: string; testId: string; entries: UpMenuEntry[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);
  return (
    <div className="up-menu" ref={box}>
      <button
        type="button"
        className="btn btn-small"
        data-testid={testId}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {label} <span aria-hidden="true">▴</span>
      </button>
      {open && (
        <div className="up-menu-list" role="menu">
          {entries.map((e) => (
            <button
              key={e.testId}
              type="button"
              role="menuitem"
              className="picker-entry"
              data-testid={e.testId}
              onClick={() => {
                e.run();
                close();
              }}
            >
              {e.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
