// The table a text block can be shown as. Headers come from outside ("__proto__" and
// "constructor" are ordinary column names), so keys live in Maps and lists, never as
// properties of plain objects.
//
// A list of JSON objects has the union of their keys as columns, so a few kilobytes in
// which every row brings a key of its own would make rows × keys cells. A table therefore
// keeps only the cells its rows hold and reads the others as empty when they are asked
// for, and a JSON table wider than MAX_JSON_TABLE_COLUMNS is not made at all. Delimited
// text needs no such cap: every line holds every column, so its cells are bounded by the
// text itself.
import type { Format } from "./detectFormat";
import { members, readJson, textForm, type JsonNode, type ObjectNode } from "./json";
import { fieldLength, fieldText, splitDelimited, type DelimitedText } from "./parseDelimited";

export interface Table {
  headers: string[];
  /** The number of body rows. */
  rowCount: number;
  /** The text of a body cell; "" where the row holds nothing in that column. */
  cell(row: number, column: number): string;
  /** Visits every cell a row holds, row by row; the empty cells of a short row are not visited. */
  forEachHeld(visit: (text: string, row: number, column: number) => void): void;
  /** Visits the cells forEachHeld visits with their texts' lengths, making no texts where it can. */
  forEachHeldLength(visit: (length: number, row: number, column: number) => void): void;
}

/** The widest table a list of JSON objects is shown as; beyond it the JSON stays JSON. */
export const MAX_JSON_TABLE_COLUMNS = 1000;

/** A table over rows of cells as they stand (a short row reads empty past its end). */
export function denseTable(headers: string[], rows: string[][]): Table {
  return {
    headers,
    rowCount: rows.length,
    cell: (row, column) => rows[row][column] ?? "",
    forEachHeld(visit) {
      rows.forEach((cells, i) => cells.forEach((text, j) => visit(text, i, j)));
    },
    forEachHeldLength(visit) {
      rows.forEach((cells, i) => cells.forEach((text, j) => visit(text.length, i, j)));
    },
  };
}

// Rows that each hold a few of many columns: per row, the cells it has by column.
function sparseTable(headers: string[], rows: Map<number, string>[]): Table {
  return {
    headers,
    rowCount: rows.length,
    cell: (row, column) => rows[row].get(column) ?? "",
    forEachHeld(visit) {
      rows.forEach((cells, i) => cells.forEach((text, j) => visit(text, i, j)));
    },
    forEachHeldLength(visit) {
      rows.forEach((cells, i) => cells.forEach((text, j) => visit(text.length, i, j)));
    },
  };
}

/**
 * The table of delimited text, its first line the headers. Cells are read from the text
 * when asked for, so a table of millions of cells holds no string per cell.
 */
export function delimitedTable(d: DelimitedText): Table {
  const headers: string[] = [];
  for (let j = 0; j < d.width; j++) headers.push(fieldText(d, 0, j));
  const rowCount = d.lines - 1;
  return {
    headers,
    rowCount,
    cell: (row, column) => (row >= 0 && row < rowCount && column >= 0 && column < d.width ? fieldText(d, row + 1, column) : ""),
    forEachHeld(visit) {
      for (let i = 0; i < rowCount; i++) for (let j = 0; j < d.width; j++) visit(fieldText(d, i + 1, j), i, j);
    },
    forEachHeldLength(visit) {
      for (let i = 0; i < rowCount; i++) for (let j = 0; j < d.width; j++) visit(fieldLength(d, i + 1, j), i, j);
    },
  };
}

/** The body cells of one row, every column filled. */
export function rowCells(table: Table, row: number): string[] {
  return table.headers.map((_, j) => table.cell(row, j));
}

/** The texts of the cells the rows hold, row by row: what a search of the table looks through. */
export function heldCells(table: Table): string[] {
  const out: string[] = [];
  table.forEachHeld((text) => out.push(text));
  return out;
}

function isScalar(node: JsonNode): boolean {
  return node.t === "str" || node.t === "num" || node.t === "lit";
}

function isObjectList(root: JsonNode): root is Extract<JsonNode, { t: "arr" }> {
  return root.t === "arr" && root.items.length > 0 && root.items.every((e) => e.t === "obj");
}

/** The columns of a list of objects: their keys in order of first appearance. */
function unionOfKeys(items: JsonNode[]): Map<string, number> {
  const column = new Map<string, number>();
  for (const entry of items) {
    for (const [k] of members(entry as ObjectNode)) if (!column.has(k)) column.set(k, column.size);
  }
  return column;
}

/**
 * How many columns the table of a JSON value has (before any cap), or null when the value
 * has no table; worked out without building one.
 */
export function jsonTableWidth(root: JsonNode | null): number | null {
  if (root === null) return null;
  if (root.t === "obj") {
    const entries = members(root);
    return entries.length > 0 && entries.every(([, v]) => isScalar(v)) ? entries.length : null;
  }
  return isObjectList(root) ? unionOfKeys(root.items).size : null;
}

function jsonTable(root: JsonNode | null): Table | null {
  const width = jsonTableWidth(root);
  if (root === null || width === null || width > MAX_JSON_TABLE_COLUMNS) return null;
  if (root.t === "obj") {
    const entries = members(root);
    return denseTable(
      entries.map(([k]) => k),
      [entries.map(([, v]) => (v.t === "lit" && v.raw === "null" ? "" : textForm(v)))],
    );
  }
  const items = (root as Extract<JsonNode, { t: "arr" }>).items;
  const column = unionOfKeys(items);
  const rows = items.map((entry) => {
    const cells = new Map<number, string>();
    for (const [k, v] of members(entry as ObjectNode)) cells.set(column.get(k)!, textForm(v));
    return cells;
  });
  return sparseTable([...column.keys()], rows);
}

/** The table of a text of the given format, or null when it has none. */
export function toTable(text: string, format: Format): Table | null {
  if (format === "json") return jsonTable(readJson(text));
  if (format === "csv" || format === "tsv") {
    const d = splitDelimited(text.trim(), format === "csv" ? "," : "\t");
    return d === null ? null : delimitedTable(d);
  }
  return null;
}
