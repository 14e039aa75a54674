// The table a text block can be shown as. Headers come from outside ("__proto__" and
// "constructor" are ordinary column names), so keys live in Maps and lists, never as
// properties of plain objects.
import type { Format } from "./detectFormat";
import { members, readJson, textForm, type JsonNode } from "./json";
import { parseDelimited } from "./parseDelimited";

export interface Table {
  headers: string[];
  rows: string[][];
}

function isScalar(node: JsonNode): boolean {
  return node.t === "str" || node.t === "num" || node.t === "lit";
}

/** Whether a JSON value has a table, decided without building it. */
export function isTabularJson(root: JsonNode | null): boolean {
  if (root === null) return false;
  if (root.t === "obj") {
    const entries = members(root);
    return entries.length > 0 && entries.every(([, v]) => isScalar(v));
  }
  return root.t === "arr" && root.items.length > 0 && root.items.every((e) => e.t === "obj");
}

function jsonTable(root: JsonNode | null): Table | null {
  if (root === null) return null;
  if (root.t === "obj") {
    const entries = members(root);
    if (entries.length === 0 || !entries.every(([, v]) => isScalar(v))) return null;
    return {
      headers: entries.map(([k]) => k),
      rows: [entries.map(([, v]) => (v.t === "lit" && v.raw === "null" ? "" : textForm(v)))],
    };
  }
  if (root.t !== "arr" || root.items.length === 0 || !root.items.every((e) => e.t === "obj")) return null;
  const column = new Map<string, number>();
  const headers: string[] = [];
  const perRow = root.items.map((entry) => {
    const cells = new Map<string, JsonNode>();
    for (const [k, v] of members(entry as Extract<JsonNode, { t: "obj" }>)) {
      if (!column.has(k)) {
        column.set(k, headers.length);
        headers.push(k);
      }
      cells.set(k, v);
    }
    return cells;
  });
  const rows = perRow.map((cells) =>
    headers.map((h) => {
      const v = cells.get(h);
      return v === undefined ? "" : textForm(v);
    }),
  );
  return { headers, rows };
}

/** The table of a text of the given format, or null when it has none. */
export function toTable(text: string, format: Format): Table | null {
  if (format === "json") return jsonTable(readJson(text));
  if (format === "csv" || format === "tsv") {
    const rows = parseDelimited(text.trim(), format === "csv" ? "," : "\t");
    if (rows === null) return null;
    return { headers: rows[0], rows: rows.slice(1) };
  }
  return null;
}
