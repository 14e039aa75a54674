// For tests: a table as plain headers and rows of every cell, to compare with toEqual.
import { rowCells, type Table } from "./toTable";

export function plainTable(table: Table | null): { headers: string[]; rows: string[][] } | null {
  if (table === null) return null;
  return { headers: table.headers, rows: Array.from({ length: table.rowCount }, (_, i) => rowCells(table, i)) };
}
