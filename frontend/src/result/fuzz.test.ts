// Bounded property runs at a fixed seed, so a failure plays again the same way.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { searchableTexts } from "./card";
import { convertView } from "./convertView";
import { detectFormat } from "./detectFormat";
import { fromPlain, prettyJson, readJson } from "./json";
import { parseDelimited } from "./parseDelimited";
import { findMatches } from "./search";
import { splitResult, splitResultText } from "./splitResult";
import { tableToCsv } from "./tableWriters";
import { denseTable, toTable } from "./toTable";
import { viewOptions, type View } from "./views";

const RUNS = { seed: 4112, numRuns: 400 };

// Pieces that steer texts towards every format and towards the parsers' edges.
const PIECES = [
  "{", "}", "[", "]", ":", ",", '"', "\\", "\t", "\n", "\r\n", " ", "<", ">", "/", "!", "?",
  "<?xml", "<p>", "</p>", "<script>", "</script>", "<!--", "-->", "<!doctype html>", "&amp;", "&nbsp;",
  "# ", "```", "- ", "> ", "[a](b)", "](", "a", "Z", "1", "9007199254740993", "null", "true",
  "İ", "ς", "😀", "\ud800", "\udc00", "\u0000", "é",
];

const texty = fc.oneof(
  fc.array(fc.constantFrom(...PIECES), { maxLength: 40 }).map((p) => p.join("")),
  fc.string({ unit: "binary", maxLength: 60 }),
  fc.json({ maxDepth: 4 }),
);

const ALL_VIEWS: View[] = ["auto", "json", "table", "csv", "tsv", "markdown", "html", "xml", "text", "raw"];

describe("bounded property runs", () => {
  it("detection and every conversion of any text finish without throwing", () => {
    fc.assert(
      fc.property(texty, (text) => {
        const format = detectFormat(text);
        expect(viewOptions(format, text)[0]).toBe("auto");
        toTable(text, format);
        for (const view of ALL_VIEWS) {
          const out = convertView(text, format, view);
          expect(out === null || typeof out === "string").toBe(true);
          expect(Array.isArray(searchableTexts({ kind: "text", text }, view))).toBe(true);
        }
      }),
      RUNS,
    );
  });

  it("any answer, as text or as a value, splits into at least one block", () => {
    fc.assert(
      fc.property(texty, (text) => {
        expect(splitResultText(text).blocks.length).toBeGreaterThan(0);
      }),
      RUNS,
    );
    fc.assert(
      fc.property(fc.jsonValue({ maxDepth: 5 }), (value) => {
        expect(splitResult(fromPlain(value)).blocks.length).toBeGreaterThan(0);
      }),
      RUNS,
    );
  });

  it("writes any JSON value as JSON.stringify does", () => {
    fc.assert(
      fc.property(fc.jsonValue({ maxDepth: 5 }), (value) => {
        const text = JSON.stringify(value);
        expect(prettyJson(readJson(text)!)).toBe(JSON.stringify(value, null, 2));
        expect(prettyJson(fromPlain(value))).toBe(JSON.stringify(value, null, 2));
      }),
      RUNS,
    );
  });

  it("reads back every table it writes as CSV when no cell holds a line feed", () => {
    const cell = fc.string({ unit: fc.constantFrom("a", ",", '"', "\r", "\t", " ", "😀"), maxLength: 6 });
    const table = fc.integer({ min: 2, max: 4 }).chain((width) =>
      fc.record({
        headers: fc.array(cell, { minLength: width, maxLength: width }),
        rows: fc.array(fc.array(cell, { minLength: width, maxLength: width }), { minLength: 1, maxLength: 4 }),
      }),
    );
    fc.assert(
      fc.property(table, (t) => {
        expect(parseDelimited(tableToCsv(denseTable(t.headers, t.rows)), ",")).toEqual([t.headers, ...t.rows]);
      }),
      RUNS,
    );
  });

  it("finds matches that lie in the text, in order, never overlapping", () => {
    fc.assert(
      fc.property(texty, fc.constantFrom(...PIECES), (text, query) => {
        let end = 0;
        for (const m of findMatches(text, query)) {
          expect(m.offset).toBeGreaterThanOrEqual(end);
          end = m.offset + m.length;
          expect(end).toBeLessThanOrEqual(text.length);
        }
      }),
      RUNS,
    );
  });
});
