// The "View as" choices of a text block and the view "Auto" stands for.
import type { Format } from "./detectFormat";
import { readJson } from "./json";
import { jsonTableWidth, MAX_JSON_TABLE_COLUMNS } from "./toTable";

export type View = "auto" | "json" | "table" | "csv" | "tsv" | "markdown" | "html" | "xml" | "text" | "raw";

export const VIEW_LABELS: Readonly<Record<View, string>> = {
  auto: "Auto",
  json: "JSON",
  table: "Table",
  csv: "CSV",
  tsv: "TSV",
  markdown: "Markdown",
  html: "HTML",
  xml: "XML",
  text: "Text",
  raw: "Raw",
};

/**
 * The views offered for a text of the given format, in the bar's order. JSON too wide for
 * a table lists "table" where it would stand, for the bar to show as refused (see
 * tableRefusal), and none of the table's written forms, which would be as wide.
 */
export function viewOptions(format: Format, text: string): View[] {
  switch (format) {
    case "json": {
      const width = jsonTableWidth(readJson(text));
      if (width === null) return ["auto", "json", "xml", "raw"];
      return width > MAX_JSON_TABLE_COLUMNS ? ["auto", "json", "table", "xml", "raw"] : ["auto", "json", "table", "csv", "tsv", "xml", "raw"];
    }
    case "csv":
      return ["auto", "table", "csv", "tsv", "json", "xml", "raw"];
    case "tsv":
      return ["auto", "table", "tsv", "csv", "json", "xml", "raw"];
    case "markdown":
      return ["auto", "markdown", "raw"];
    case "html":
      return ["auto", "html", "text", "markdown", "raw"];
    case "xml":
      return ["auto", "xml", "raw"];
    case "text":
      return ["auto", "raw", "markdown"];
  }
}

/** Why the table of a text is not offered, or null when it is (or the text has none). */
export function tableRefusal(format: Format, text: string): string | null {
  if (format !== "json") return null;
  const width = jsonTableWidth(readJson(text));
  if (width === null || width <= MAX_JSON_TABLE_COLUMNS) return null;
  return `Too wide for a table: ${count(width)} columns, at most ${count(MAX_JSON_TABLE_COLUMNS)}`;
}

const count = (n: number) => n.toLocaleString("en-US");

export function autoView(format: Format): View {
  switch (format) {
    case "json":
    case "markdown":
    case "html":
    case "xml":
      return format;
    case "csv":
    case "tsv":
      return "table";
    case "text":
      return "raw";
  }
}

/** The view a block shows: its chosen one, or Auto's for the format. */
export function effectiveView(chosen: View, format: Format): View {
  return chosen === "auto" ? autoView(format) : chosen;
}

/** A one-line plain answer shorter than 200 UTF-16 units, shown without a "View as" bar. */
export function isShortPlainText(format: Format, text: string): boolean {
  return format === "text" && text.trim().length < 200 && !text.includes("\n");
}
