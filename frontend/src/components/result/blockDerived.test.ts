import { describe, expect, it } from "vitest";
import { searchableTexts } from "../../result/card";
import { convertView } from "../../result/convertView";
import { detectFormat } from "../../result/detectFormat";
import { prettyJsonText } from "../../result/json";
import { plainTable } from "../../result/table.testing";
import { toTable } from "../../result/toTable";
import { effectiveView, viewOptions, type View } from "../../result/views";
import {
  convertedOf,
  formatOf,
  optionsOf,
  prettyOf,
  RECENT_TEXT_CHARS,
  RECENT_TEXTS,
  searchableOf,
  tableOf,
  type TextBlock,
} from "./blockDerived";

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

describe("the work kept for texts seen lately", () => {
  // Sizes in parts of RECENT_TEXT_CHARS, worked on in turn; then whether a new block with the
  // first text finds that text's work. The shown block keeps its own work in any case.
  let round = 0;
  it.each([
    { sizes: [0.01, 0.01, 0.01], firstKept: true },
    { sizes: Array(RECENT_TEXTS + 1).fill(0.01), firstKept: false },
    { sizes: [0.3, 0.3, 0.3], firstKept: true },
    { sizes: [0.6, 0.6], firstKept: false },
    { sizes: [1.5], firstKept: true },
    { sizes: [1.5, 0.01], firstKept: false },
  ])("after texts of $sizes of the bound, the first is kept: $firstKept", ({ sizes, firstKept }) => {
    round += 1;
    const blocks: TextBlock[] = sizes.map((part, i) => ({
      kind: "text",
      text: `round ${round} text ${i} ` + "x".repeat(Math.floor(part * RECENT_TEXT_CHARS)),
    }));
    const work = blocks.map((b) => optionsOf(b));
    expect(optionsOf(blocks[0])).toBe(work[0]);
    // The newest first: a lookup that misses works the text again and keeps it.
    const last = blocks[blocks.length - 1];
    expect(optionsOf({ kind: "text", text: last.text })).toBe(work[work.length - 1]);
    expect(optionsOf({ kind: "text", text: blocks[0].text }) === work[0]).toBe(firstKept);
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
