// The inputs a leaf is edited with, one per kind of control.
import { useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import type { EnumValue } from "../../schema";
import { scalarText, writeJson, type JsonValue } from "../../schema/jsonValue";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { CalendarInput } from "./CalendarInput";
import { EnumPicker } from "./EnumPicker";

interface Common {
  label: string | undefined;
  onEdit(value: string): void;
  onBlur(): void;
}

export function SwitchInput({ on, label, onToggle }: { on: boolean; label: string | undefined; onToggle(on: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? "switch on" : "switch"}
      onClick={() => onToggle(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}

export function ConstBox({ value, label }: { value: JsonValue; label: string | undefined }) {
  return (
    <input
      className="input mono sf-const"
      readOnly
      data-testid="const-value"
      aria-label={label}
      value={writeJson(value, 0)}
    />
  );
}

/** Beyond this many values an enum is chosen through a searchable list, not a select. */
export const ENUM_SELECT_MAX = 200;

export function EnumSelect({ values, text, label, onEdit, onBlur }: Common & { values: EnumValue[]; text: string }) {
  const texts = useMemo(() => values.map(scalarText), [values]);
  if (texts.length > ENUM_SELECT_MAX) return <EnumPicker texts={texts} text={text} label={label} onEdit={onEdit} onBlur={onBlur} />;
  return (
    <select
      className="input"
      aria-label={label}
      value={texts.includes(text) ? text : ""}
      onChange={(e) => onEdit(e.target.value)}
      onBlur={onBlur}
    >
      <option value="">Select…</option>
      {texts.map((t, i) => (
        <option key={i} value={t}>
          {t}
        </option>
      ))}
    </select>
  );
}

interface NumberProps extends Common {
  text: string;
  min?: number;
  max?: number;
  step?: number;
}

// A text field, not type="number": the browser's number field rounds big integers and
// drops what it cannot parse, while the typed digits are what is sent.
export function NumberInput({ text, min, max, step, label, onEdit, onBlur }: NumberProps) {
  return (
    <input
      {...textInputAttrs}
      className="input mono"
      type="text"
      inputMode="decimal"
      min={min}
      max={max}
      step={step}
      aria-label={label}
      value={text}
      onChange={(e) => onEdit(e.target.value)}
      onBlur={onBlur}
    />
  );
}

const INPUT_TYPE: Record<string, string> = {
  email: "email",
  uri: "url",
  url: "url",
  password: "password",
};

interface StringProps extends Common {
  text: string;
  format?: string;
  maxLength?: number;
}

export function StringInput({ text, format, maxLength, label, onEdit, onBlur }: StringProps) {
  if (format === "date" || format === "date-time")
    return <CalendarInput kind={format} value={text} label={label} onEdit={onEdit} onBlur={onBlur} />;
  return <TextInput text={text} format={format} maxLength={maxLength} label={label} onEdit={onEdit} onBlur={onBlur} />;
}

/**
 * The longest text a one-line field is given. Past it, or with a line break, a text goes
 * to a multi-line editor: a one-line field turns pasted line breaks into spaces (or drops
 * them) and WebKit's cuts a text at 524,288 characters, both without a word.
 */
export const ONE_LINE_MAX = 65_536;

export function fitsOneLine(text: string): boolean {
  return text.length <= ONE_LINE_MAX && !/[\r\n]/.test(text);
}

function TextInput({ text, format, maxLength, label, onEdit, onBlur }: StringProps) {
  // Once multi-line, the field stays so: turning back while the user edits would take the
  // focus from under the caret.
  const [multiLine, setMultiLine] = useState(() => !fitsOneLine(text));
  if (!multiLine && !fitsOneLine(text)) setMultiLine(true);
  const editor = useRef<HTMLTextAreaElement>(null);
  const caretAfterPaste = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = caretAfterPaste.current;
    const el = editor.current;
    if (at === null || !el) return;
    caretAfterPaste.current = null;
    el.focus();
    el.setSelectionRange(at, at);
  }, [multiLine]);

  const type = format !== undefined && Object.prototype.hasOwnProperty.call(INPUT_TYPE, format) ? INPUT_TYPE[format] : "text";
  const edit = (next: string): boolean => {
    // Growing past the limit is refused; a longer recalled text can still be shortened.
    if (maxLength !== undefined && next.length > maxLength && next.length >= text.length) return false;
    onEdit(next);
    return true;
  };
  // A paste the one-line field would change is put in whole by us, and the field turns
  // into the multi-line editor holding it.
  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const pasted = e.clipboardData.getData("text/plain");
    const el = e.currentTarget;
    const start = el.selectionStart ?? el.value.length;
    const end = el.selectionEnd ?? start;
    const next = text.slice(0, start) + pasted + text.slice(end);
    if (fitsOneLine(next)) return;
    e.preventDefault();
    if (!edit(next)) return;
    caretAfterPaste.current = start + pasted.length;
    setMultiLine(true);
  };

  if (multiLine)
    return (
      <textarea
        {...textInputAttrs}
        ref={editor}
        className={type === "password" ? "input sf-secret" : "input"}
        rows={4}
        aria-label={label}
        value={text}
        onChange={(e) => edit(e.target.value)}
        onBlur={onBlur}
      />
    );
  return (
    <input
      {...textInputAttrs}
      className="input"
      type={type}
      aria-label={label}
      value={text}
      onChange={(e) => edit(e.target.value)}
      onPaste={onPaste}
      onBlur={onBlur}
    />
  );
}
