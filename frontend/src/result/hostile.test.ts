// Answers from outside at their worst: megabytes, deep nesting, and texts built to make
// a backtracking pattern or a recursive walk take forever. Each case only has to finish
// with the right answer; how fast is measured in bench/, not here.
import { describe, expect, it } from "vitest";
import { copyText, countShownMatches, rawText, searchableTexts } from "./card";
import { convertView } from "./convertView";
import { detectFormat } from "./detectFormat";
import { htmlToMarkdown } from "./htmlToMarkdown";
import { htmlToText } from "./htmlToText";
import { fromPlain, prettyJsonText, quoteJson, readJson } from "./json";
import { countMatches, findMatches } from "./search";
import { splitResult, splitResultText } from "./splitResult";
import { heldCells, MAX_JSON_TABLE_COLUMNS, toTable } from "./toTable";
import { tableRefusal, viewOptions } from "./views";

// Room for a loaded machine; a quadratic path on these inputs would still never finish.
const LONG = { timeout: 120_000 };
const FIVE_MB = 5 * 1024 * 1024;

describe("a 5 MB answer", () => {
  it("of plain text on one line", LONG, () => {
    const times = Math.ceil(FIVE_MB / 12);
    const text = "lorem ipsum ".repeat(times);
    expect(detectFormat(text)).toBe("text");
    expect(countMatches(text, "IPSUM")).toBe(times);
    const answer = JSON.stringify({ content: [{ type: "text", text }] });
    const { blocks } = splitResultText(answer);
    expect(blocks).toEqual([{ kind: "text", text }]);
    expect(copyText(readJson(answer), blocks)).toBe(text);
  });

  it("of text with İ before every match keeps the offsets in the text", LONG, () => {
    const text = "İx".repeat(FIVE_MB / 2);
    const matches = findMatches(text, "x");
    expect(matches.length).toBe(FIVE_MB / 2);
    expect(matches[matches.length - 1]).toEqual({ offset: FIVE_MB - 1, length: 1 });
  });

  it("of CSV rows", LONG, () => {
    const rows = 200_000;
    const text = "id,name\n" + Array.from({ length: rows }, (_, i) => `${i},"n, ${i}"`).join("\n");
    expect(detectFormat(text)).toBe("csv");
    expect(toTable(text, "csv")!.rowCount).toBe(rows);
    const json = convertView(text, "csv", "json")!;
    expect(json.endsWith(`"id": "${rows - 1}",\n    "name": "n, ${rows - 1}"\n  }\n]`)).toBe(true);
    expect(searchableTexts({ kind: "text", text }, "auto").length).toBe(rows * 2);
  });

  it("of a JSON list", LONG, () => {
    const text = JSON.stringify(Array.from({ length: 60_000 }, (_, i) => ({ id: i, tag: "x".repeat(70) })));
    expect(text.length).toBeGreaterThan(FIVE_MB - 1);
    expect(detectFormat(text)).toBe("json");
    expect(viewOptions("json", text)).toContain("table");
    expect(convertView(text, "json", "xml")!.length).toBeGreaterThan(text.length);
    expect(countShownMatches("tag", { raw: false, blocks: [{ kind: "text", text }], views: new Map() })).toBe(60_000);
  });

  it("of HTML", LONG, () => {
    const html = "<div><p>para &amp; more</p><script>x()</script></div>".repeat(FIVE_MB / 50);
    expect(detectFormat(html)).toBe("html");
    const text = htmlToText(html);
    expect(text.startsWith("para & more\n\npara & more")).toBe(true);
    expect(text).not.toContain("x()");
  });
});

describe("nesting 100,000 deep", () => {
  const DEPTH = 100_000;
  const lists = "[".repeat(DEPTH) + "]".repeat(DEPTH);
  const objects = '{"a":'.repeat(DEPTH) + "9007199254740993" + "}".repeat(DEPTH);

  it.each([
    ["lists", lists],
    ["objects", objects],
  ])("of %s is JSON and converts without running out of stack", LONG, (_, text) => {
    expect(detectFormat(text)).toBe("json");
    expect(toTable(text, "json")).toBeNull();
    expect(viewOptions("json", text)).toEqual(["auto", "json", "xml", "raw"]);
    const xml = convertView(text, "json", "xml")!;
    expect(xml.startsWith("<root>")).toBe(true);
    expect(xml.endsWith("</root>")).toBe(true);
    // Too deep to indent within bounds: written compact, which here is the text itself.
    expect(prettyJsonText(text)).toBe(text);
  });

  it("as structured content splits, keeps its digits, and its raw text is written", LONG, () => {
    const answer = `{"content":[],"structuredContent":${objects}}`;
    const { blocks } = splitResultText(answer);
    expect(blocks).toEqual([{ kind: "text", text: objects, label: "structuredContent" }]);
    expect(rawText(readJson(answer))).toBe(answer);
  });

  it("as a plain value (JSON.parse's) splits too", LONG, () => {
    const value: unknown = JSON.parse(`{"structuredContent":${lists}}`);
    const { blocks } = splitResult(fromPlain(value));
    expect(blocks).toEqual([{ kind: "text", text: lists, label: "structuredContent" }]);
  });

  it("of HTML falls back to text when Markdown cannot be made", LONG, () => {
    const html = "<div>".repeat(DEPTH) + "deep" + "</div>".repeat(DEPTH);
    expect(detectFormat(html)).toBe("html");
    expect(htmlToText(html)).toBe("deep");
    expect(htmlToMarkdown(html)).toContain("deep");
  });
});

describe("JSON rows that each bring keys of their own", () => {
  // Row i holds the key k{i % keys} and an id; rows × keys would be the cells of a full table.
  const rows = (n: number, keys: number) =>
    JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: i, [`k${i % keys}`]: `v${i}` })));
  const TABULAR = ["auto", "json", "table", "csv", "tsv", "xml", "raw"];
  const TOO_WIDE = ["auto", "json", "table", "xml", "raw"];

  it.each<[string, string, number, string[], string | null]>([
    ["at the cap", rows(MAX_JSON_TABLE_COLUMNS - 1, MAX_JSON_TABLE_COLUMNS - 1), MAX_JSON_TABLE_COLUMNS, TABULAR, null],
    ["one beyond it", rows(MAX_JSON_TABLE_COLUMNS, MAX_JSON_TABLE_COLUMNS), MAX_JSON_TABLE_COLUMNS + 1, TOO_WIDE, "Too wide for a table: 1,001 columns, at most 1,000"],
    ["8,000 rows, 8,000 keys", rows(8_000, 8_000), 8_001, TOO_WIDE, "Too wide for a table: 8,001 columns, at most 1,000"],
    ["20,000 rows, 20,000 keys", rows(20_000, 20_000), 20_001, TOO_WIDE, "Too wide for a table: 20,001 columns, at most 1,000"],
  ])("%s", LONG, (_, text, columns, views, refusal) => {
    expect(viewOptions("json", text)).toEqual(views);
    expect(tableRefusal("json", text)).toBe(refusal);
    const table = toTable(text, "json");
    if (refusal !== null) {
      expect(table).toBeNull();
      for (const view of ["csv", "tsv", "xml", "json"] as const) expect(convertView(text, "json", view)?.length ?? 0).toBeLessThan(4 * text.length);
      return;
    }
    expect(table!.headers.length).toBe(columns);
    // Only the cells the rows hold are kept: two a row, not one per column.
    expect(heldCells(table!).length).toBe(2 * table!.rowCount);
    expect(table!.cell(7, 0)).toBe("7");
    expect(table!.cell(7, table!.headers.indexOf("k7"))).toBe("v7");
    expect(table!.cell(7, table!.headers.indexOf("k8"))).toBe("");
    expect(countShownMatches("v1", { raw: false, blocks: [{ kind: "text", text }], views: new Map([[0, "table"]]) })).toBe(
      heldCells(table!).filter((c) => c.includes("v1")).length,
    );
  });

  it("a wide CSV is not capped: every line holds every column", LONG, () => {
    const width = 20_000;
    const line = (r: number) => Array.from({ length: width }, (_, j) => `${r}.${j}`).join(",");
    const text = Array.from({ length: 101 }, (_, r) => line(r)).join("\n");
    expect(viewOptions("csv", text)).toContain("table");
    expect(tableRefusal("csv", text)).toBeNull();
    const table = toTable(text, "csv")!;
    expect([table.headers.length, table.rowCount]).toEqual([width, 100]);
    expect(table.cell(99, width - 1)).toBe(`100.${width - 1}`);
  });
});

describe("texts built against patterns", () => {
  // Large enough that a quadratic path would never finish.
  const N = 1 << 18;
  it.each([
    ["open brackets", "[".repeat(N)],
    ["link halves", "[a](".repeat(N / 4)],
    ["bracket closes without targets", "[a]](".repeat(N / 5)],
    ["tag starts", "<p".repeat(N / 2)],
    ["comment starts", "<!--".repeat(N / 4)],
    ["script starts", "<script>".repeat(N / 8)],
    ["closed script starts", "<script></script".repeat(N / 16)],
    ["quotes", '"'.repeat(N)],
    ["quoted commas", 'a,b\n"'.repeat(N / 5)],
    ["bullets without text", "- \n".repeat(N / 3)],
    ["spaces", " ".repeat(N) + "x"],
  ])("%s finish", LONG, (_, text) => {
    const format = detectFormat(text);
    for (const view of viewOptions(format, text)) convertView(text, format, view);
    expect(typeof htmlToText(text)).toBe("string");
    expect(countMatches(text, text.slice(0, 3))).toBeGreaterThan(0);
  });
});

describe("text that is not well-formed UTF-16", () => {
  it.each(["\ud800", "a\udc00b", "\udc00\ud800", "😀\ud83d"])("%j is written as JSON.stringify writes it", LONG, (s) => {
    expect(quoteJson(s)).toBe(JSON.stringify(s));
    const answer = JSON.stringify({ content: [{ type: "text", text: s }], structuredContent: { s } });
    const { blocks } = splitResultText(answer);
    expect(blocks[0]).toEqual({ kind: "text", text: s });
    expect(blocks[1]).toEqual({ kind: "text", text: JSON.stringify({ s }, null, 2), label: "structuredContent" });
  });
});
