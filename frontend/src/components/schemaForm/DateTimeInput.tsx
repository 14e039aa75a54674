// A "date-time" field. The browser's control shows local wall-clock time, and an edit in
// it writes seconds and the local offset of that instant; a value that came from
// elsewhere is shown in local time and left as it is until edited. A value the control
// cannot show (no date-time, a leap second, finer than milliseconds) gets a text field,
// so it is neither hidden nor silently sent.
import { useRef, useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { controlTextOf, valueOfControlText } from "./dateTime";

interface Props {
  value: string;
  label: string | undefined;
  onEdit(value: string): void;
  onBlur(): void;
}

type Mode = "typed" | "text";
const modeOf = (value: string): Mode => (controlTextOf(value) === null ? "text" : "typed");

export function DateTimeInput({ value, label, onEdit, onBlur }: Props) {
  // The kind of control is chosen for values from outside only: text typed into the
  // plain field must not swap the field away while someone is typing.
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
      type="datetime-local"
      step={1}
      aria-label={label}
      value={controlTextOf(value) ?? ""}
      onChange={(e) => edit(valueOfControlText(e.target.value))}
      onBlur={onBlur}
    />
  );
}
