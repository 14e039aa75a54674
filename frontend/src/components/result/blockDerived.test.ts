import { describe, expect, it } from "vitest";
import { searchableTexts } from "../../result/card";
import { convertView } from "../../result/convertView";
import { detectFormat } from "../../result/detectFormat";
import { prettyJsonText } from "../../result/json";
import { plainTable } from "../../result/table.testing";
import { toTable } from "../../result/toTable";
import { effectiveView, viewOptions, type View } from "../../result/views";
import { convertedOf, formatOf, optionsOf, prettyOf, searchableOf, tableOf, type TextBlock } from "./blockDerived";

const TEXTS = [
  '[{"a":1,"__proto__":{"x":1}},{"b":null}]',
  '{"k":"v","n":12345678901234567890123}',
  "a,b\n1,2",
  "a\tb\n1\t2",
  "<p>hi<script>x</script></p>",
  "# h\n\n- item",
  "<?xml version=\"1.0\"?><a/>",
  "plain",
  "\ud800 lone",
  "",
];
const VIEWS: View[] = ["auto", "json", "table", "csv", "tsv", "markdown", "html", "xml", "text", "raw"];

describe("blockDerived", () => {
  it.each(TEXTS)("gives what the engines give for %j", (text) => {
    const block: TextBlock = { kind: "text", text };
    const format = detectFormat(text);
    expect(formatOf(block)).toBe(format);
    expect(optionsOf(block)).toEqual(viewOptions(format, text));
    expect(plainTable(tableOf(block))).toEqual(plainTable(toTable(text, format)));
    expect(prettyOf(block)).toBe(prettyJsonText(text));
    for (const view of VIEWS) {
      expect(convertedOf(block, effectiveView(view, format))).toBe(convertView(text, format, effectiveView(view, format)));
      expect(searchableOf(block, view)).toEqual(searchableTexts(block, view));
    }
  });

  it("works once per text, for the same block and for a new block with that text", () => {
    const a: TextBlock = { kind: "text", text: "x,y\n1,2" };
    const table = tableOf(a);
    expect(tableOf(a)).toBe(table);
    expect(tableOf({ kind: "text", text: "x,y\n1,2", label: "other" })).toBe(table);
    expect(searchableOf(a, "csv")).toBe(searchableOf({ kind: "text", text: a.text }, "csv"));
    expect(searchableOf({ kind: "image", mimeType: "image/png", dataB64: "" }, "auto")).toEqual([]);
  });
});

describe("searchableOf", () => {
  // Blocks of every format, short and long, in every view: the count must be the engine's.
  const more = [
    "ok",
    "x".repeat(199),
    "x".repeat(200),
    "line\nline",
    "[" + "[".repeat(40) + "]".repeat(41),
    "a,b\n1",
    '{"a":{"b":1}}',
    "<div>a</div><style>b</style>",
    "> quote\n\n[l](http://x)",
  ];
  it.each([...TEXTS, ...more])("matches searchableTexts for %j in every view", (text) => {
    for (const view of VIEWS) {
      const block: TextBlock = { kind: "text", text, label: "l" };
      expect(searchableOf(block, view)).toEqual(searchableTexts(block, view));
    }
  });
});
