// The flag panel's row of four chips choosing what of the item goes into the brief.
import { INCLUDE_FIELDS, includeAvailability, type IncludeField } from "../../flags/includeAvailability";
import type { CatalogItem, CatalogKind, FlagIncludes } from "../../types";

const LABELS: Readonly<Record<IncludeField, string>> = {
  description: "Description",
  schema: "Schema",
  input: "Input",
  response: "Response",
};

interface Props {
  kind: CatalogKind;
  item: CatalogItem;
  includes: FlagIncludes;
  currentInput: string | null;
  hasResult: boolean;
  onToggle(field: IncludeField): void;
}

export function IncludeChips({ kind, item, includes, currentInput, hasResult, onToggle }: Props) {
  const availability = includeAvailability(kind, item, currentInput, hasResult);
  return (
    <div className="flag-include-row" data-testid="flag-include-row">
      <span className="flag-include-word">Include</span>
      {INCLUDE_FIELDS.map((field) => {
        const a = availability[field];
        if (!a.available) {
          // Unmarked whatever the include says: nothing of it can reach the brief.
          return (
            <button
              key={field}
              type="button"
              className="flag-chip flag-chip-unavailable"
              data-testid={`flag-include-${field}`}
              disabled
              title={a.title}
            >
              {LABELS[field]}
            </button>
          );
        }
        const on = includes[field];
        return (
          <button
            key={field}
            type="button"
            className={on ? "flag-chip flag-chip-on" : "flag-chip"}
            data-testid={`flag-include-${field}`}
            aria-pressed={on}
            title={on ? "Included in the export brief — click to remove" : "Click to include in the export brief"}
            onClick={() => onToggle(field)}
          >
            {on ? "✓ " : ""}
            {LABELS[field]}
          </button>
        );
      })}
    </div>
  );
}
