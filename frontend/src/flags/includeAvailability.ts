// Which of a flag's four includes an item can offer, and why not when it cannot.
import { compileInputSchema } from "../schema";
import type { CatalogItem, CatalogKind, FlagIncludes } from "../types";

export type IncludeField = keyof FlagIncludes;
export const INCLUDE_FIELDS: readonly IncludeField[] = ["description", "schema", "input", "response"];

export const UNAVAILABLE_TITLES: Readonly<Record<IncludeField, string>> = {
  description: "No description on this item to include",
  schema: "This item has no schema to include",
  input: "Enter arguments first to include them",
  response: "Run it first to capture a response",
};

function hasSchema(kind: CatalogKind, item: CatalogItem): boolean {
  switch (kind) {
    case "tools": {
      const compiled = compileInputSchema(item.inputSchema);
      return compiled.kind === "form" && compiled.root.length > 0;
    }
    case "prompts":
      return Array.isArray(item.arguments) && item.arguments.length > 0;
    case "templates":
      return typeof item.uriTemplate === "string" && /\{[^{}]*\}/.test(item.uriTemplate);
    default:
      return false;
  }
}

function hasInput(kind: CatalogKind, item: CatalogItem, currentInput: string | null): boolean {
  switch (kind) {
    case "tools":
    case "prompts": {
      const text = currentInput?.trim() ?? "";
      return text !== "" && text !== "{}";
    }
    case "resources":
      return typeof item.uri === "string";
    case "templates":
      return typeof item.uriTemplate === "string";
    default:
      return false;
  }
}

/** Per include: available, or the title that says why not. */
export function includeAvailability(
  kind: CatalogKind,
  item: CatalogItem,
  currentInput: string | null,
  hasResult: boolean,
): Record<IncludeField, { available: true } | { available: false; title: string }> {
  const entry = (field: IncludeField, ok: boolean) =>
    ok ? ({ available: true } as const) : ({ available: false, title: UNAVAILABLE_TITLES[field] } as const);
  return {
    description: entry("description", typeof item.description === "string" && item.description.trim() !== ""),
    schema: entry("schema", hasSchema(kind, item)),
    input: entry("input", hasInput(kind, item, currentInput)),
    response: entry("response", hasResult),
  };
}
