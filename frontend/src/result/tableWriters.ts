// A table written out as CSV, TSV or JSON, for the "View as" choices and for copying.
import { prettyJson, type JsonNode } from "./json";
import { rowCells, type Table } from "./toTable";

// The header line first, then every body row with all its columns.
function lines(table: Table): string[][] {
  const out = [table.headers];
  for (let i = 0; i < table.rowCount; i++) out.push(rowCells(table, i));
  return out;
}

// CR counts as a line break too: an unquoted CR splits the row in most CSV readers.
const CSV_SPECIAL = /["\n\r,]/;

function csvCell(cell: string): string {
  return CSV_SPECIAL.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

export function tableToCsv(table: Table): string {
  return lines(table)
    .map((row) => row.map(csvCell).join(","))
    .join("\n");
}

export function tableToTsv(table: Table): string {
  const cell = (c: string) => c.replace(/[\t\r\n]+/g, " ");
  return lines(table)
    .map((row) => row.map(cell).join("\t"))
    .join("\n");
}

/**
 * A list with one object per row mapping every header to its cell (empty when the row
 * holds none), two-space indented. A header that repeats names one member, holding the cell
 * of its last column, as an object built by assignment would.
 */
export function tableToJson(table: Table): string {
  const items: JsonNode[] = [];
  for (let i = 0; i < table.rowCount; i++) {
    items.push({ t: "obj", keys: table.headers, vals: rowCells(table, i).map((v) => ({ t: "str", v })) });
  }
  return prettyJson({ t: "arr", items });
}
