// Placeholder until the form widgets land.
import type { FormNode, FormValue, Path } from "../../schema";

export interface SchemaFormProps {
  root: FormNode[];
  values: FormValue;
  errors: readonly string[];
  /** Path texts of controls that have lost focus once. */
  touched: ReadonlySet<string>;
  onTouch(pathText: string): void;
  /** A map editor's own error (duplicate keys) under its path text, or null to withdraw it. */
  onExtraError(pathText: string, message: string | null): void;
  onChange(path: Path, value: FormValue): void;
}

export function SchemaForm({ root }: SchemaFormProps) {
  return <div data-testid="schema-form">{root.map((n) => n.name).join(", ")}</div>;
}
