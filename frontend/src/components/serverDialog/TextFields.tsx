// A labelled text field of the server form: one line (Enter submits the form), or several
// lines with a hint under them.
import type { KeyboardEvent } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";

interface FieldProps {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  onChange(value: string): void;
}

export function LineField({
  id,
  label,
  placeholder,
  value,
  onChange,
  onEnter,
  className = "input mono",
}: FieldProps & { onEnter(e: KeyboardEvent<HTMLInputElement>): void; className?: string }) {
  return (
    <>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className={className}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={onEnter}
        {...textInputAttrs}
      />
    </>
  );
}

export function LinesField({ id, label, placeholder, value, onChange, rows, hint }: FieldProps & { rows: number; hint: string }) {
  return (
    <>
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      <textarea
        id={id}
        className="input mono"
        rows={rows}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        {...textInputAttrs}
      />
      <p className="hint">{hint}</p>
    </>
  );
}
