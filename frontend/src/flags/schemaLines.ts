// The "**Schema**" lines of one item in the review brief: one line per field, with its type,
// whether it is required and its description. Names and descriptions come from the server
// and are written as code spans, so a description stays on its field's line.
import { compileInputSchema, type FormNode } from "../schema";
import type { CatalogItem, CatalogKind } from "../types";
import { codeSpan } from "./codeMarks";

interface Field {
  name: string;
  type: string;
  required: boolean;
  description?: string;
}

function nodeType(node: FormNode): string {
  switch (node.kind) {
    case "object":
    case "map":
      return "object";
    case "array":
    case "tuple":
      return "array";
    case "union":
      return "union";
    case "leaf":
      return node.control.type === "enum" ? "string" : node.control.type;
  }
}

/** The texts between braces, each once, in order of first appearance; operators kept. */
export function templateExpressions(template: string): string[] {
  const seen = new Set<string>();
  for (const m of template.matchAll(/\{([^{}]*)\}/g)) seen.add(m[1]);
  return [...seen];
}

function fieldsOf(kind: CatalogKind, item: CatalogItem): Field[] {
  switch (kind) {
    case "tools": {
      const compiled = compileInputSchema(item.inputSchema);
      if (compiled.kind !== "form") return [];
      return compiled.root.map((n) => ({ name: n.name, type: nodeType(n), required: n.required, description: n.description }));
    }
    case "prompts": {
      const args: unknown = item.arguments;
      if (!Array.isArray(args)) return [];
      return args.flatMap((a: unknown): Field[] => {
        if (typeof a !== "object" || a === null || Array.isArray(a)) return [];
        const { name, required, description } = a as Record<string, unknown>;
        if (typeof name !== "string") return [];
        return [{ name, type: "string", required: required === true, description: typeof description === "string" ? description : undefined }];
      });
    }
    case "templates":
      return typeof item.uriTemplate === "string"
        ? templateExpressions(item.uriTemplate).map((name) => ({ name, type: "string", required: false }))
        : [];
    default:
      return [];
  }
}

export function schemaLines(kind: CatalogKind, item: CatalogItem): string[] {
  return fieldsOf(kind, item).map(
    (f) =>
      `- ${codeSpan(f.name)} (${f.type}${f.required ? ", required" : ""})` +
      (f.description !== undefined ? ` — ${codeSpan(f.description)}` : ""),
  );
}
