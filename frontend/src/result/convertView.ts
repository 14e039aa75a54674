// The text a block shows in a view other than its own format; null where the view shows
// the block's text itself (or draws it: table, Markdown, HTML preview).
import type { Format } from "./detectFormat";
import { htmlToMarkdown } from "./htmlToMarkdown";
import { htmlToText } from "./htmlToText";
import { readJson } from "./json";
import { tableToCsv, tableToJson, tableToTsv } from "./tableWriters";
import { toTable, type Table } from "./toTable";
import type { View } from "./views";
import { jsonToXml, tableToXml } from "./xml";

/** `tableOf` gives the text's table when the caller has it already (toTable's by default). */
export function convertView(
  text: string,
  format: Format,
  view: View,
  tableOf: () => Table | null = () => toTable(text, format),
): string | null {
  if (view === format) return null;
  if (view === "text") return format === "html" ? htmlToText(text) : null;
  if (view === "markdown") return format === "html" ? htmlToMarkdown(text) : null;
  if (view !== "csv" && view !== "tsv" && view !== "xml" && view !== "json") return null;
  if (view === "xml" && format === "json") {
    const value = readJson(text);
    return value === null ? null : jsonToXml(value);
  }
  const table = tableOf();
  if (table === null) return null;
  switch (view) {
    case "csv":
      return tableToCsv(table);
    case "tsv":
      return tableToTsv(table);
    case "xml":
      return tableToXml(table);
    case "json":
      return tableToJson(table);
  }
}
