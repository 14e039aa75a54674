// A "date" or "date-time" field. The browser's calendar controls blank any value they
// cannot read, which would hide a value that is still sent; such a value gets a plain
// text field instead. The date-time control shows local wall-clock time, and an edit in
// it writes seconds and the local offset of that instant; a value that came from
// elsewhere is shown in local time and left as it is until edited.
import { useRef, useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { controlTextOf, dateControlTextOf, valueOfControlText } from "./dateTime";

interface Props {
  kind: "date" | "date-time";
  value: string;
  label: string | undefined;
  onEdit(value: string): void;
  onBlur(): void;
}

type Mode = "calendar" | "text";

const CONTROLS = {
  date: { type: "date", shown: dateControlTextOf, written: (text: string) => text },
  "date-time": { type: "datetime-local", shown: controlTextOf, written: valueOfControlText },
} as const;

export function CalendarInput({ kind, value, label, onEdit, onBlur }: Props) {
  const control = CONTROLS[kind];
  const modeOf = (v: string): Mode => (control.shown(v) === null ? "text" : "calendar");
  // The kind of field is chosen for values from outside only: text typed into the plain
  // field must not swap the field away while someone is typing.
  const written = useRef<string | null>(null);
  const [state, setState] = useState(() => ({ value, mode: modeOf(value) }));
  let mode = state.mode;
  if (value !== state.value) {
    mode = value === written.current ? state.mode : modeOf(value);
    setState({ value, mode });
  }
  const edit = (next: string) => {
    written.current = next;
    onEdit(next);
  };
  if (mode === "text") {
    return (
      <input
        {...textInputAttrs}
        className="input mono"
        type="text"
        aria-label={label}
        value={value}
        onChange={(e) => edit(e.target.value)}
        onBlur={onBlur}
      />
    );
  }
  return (
    <input
      className="input"
      type={control.type}
      step={kind === "date-time" ? 1 : undefined}
      aria-label={label}
      value={control.shown(value) ?? ""}
      onChange={(e) => edit(control.written(e.target.value))}
      onBlur={onBlur}
    />
  );
}
