import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { jsonTokens } from "../../lib/jsonTokens";
import { cachedColourRuns, colourRuns } from "./colourRuns";

// The runs with their texts, as the tables below write them.
const runTexts = (text: string) => colourRuns(text).map((r) => ({ cls: r.cls, text: text.slice(r.start, r.end) }));
import { flowBodyText } from "./flowTexts";

describe("colourRuns", () => {
  it("colours keys, strings, numbers and literals and leaves the rest to the pane", () => {
    expect(runTexts('{"a": "x", "b": [1, true, null], "c": -2e3}')).toEqual([
      { cls: null, text: "{" },
      { cls: "jt-key", text: '"a"' },
      { cls: null, text: ": " },
      { cls: "jt-string", text: '"x"' },
      { cls: null, text: ", " },
      { cls: "jt-key", text: '"b"' },
      { cls: null, text: ": [" },
      { cls: "jt-number", text: "1" },
      { cls: null, text: ", " },
      { cls: "jt-literal", text: "true" },
      { cls: null, text: ", " },
      { cls: "jt-literal", text: "null" },
      { cls: null, text: "], " },
      { cls: "jt-key", text: '"c"' },
      { cls: null, text: ": " },
      { cls: "jt-number", text: "-2e3" },
      { cls: null, text: "}" },
    ]);
  });

  it("joins white space into the run it stands in, and neighbours of one colour", () => {
    expect(runTexts('["a", "b"]')).toEqual([
      { cls: null, text: "[" },
      { cls: "jt-string", text: '"a"' },
      { cls: null, text: ", " },
      { cls: "jt-string", text: '"b"' },
      { cls: null, text: "]" },
    ]);
    expect(runTexts('"a" "b"')).toEqual([{ cls: "jt-string", text: '"a" "b"' }]);
    expect(runTexts("  \n")).toEqual([{ cls: null, text: "  \n" }]);
    expect(runTexts("")).toEqual([]);
  });

  it("keeps a body cut inside a string as plain text", () => {
    expect(runTexts('{"k": "unclosed…')).toEqual([
      { cls: null, text: "{" },
      { cls: "jt-key", text: '"k"' },
      { cls: null, text: ': "unclosed…' },
    ]);
  });

  it("draws a large nested body with far fewer elements than tokens", () => {
    const rows = Array.from({ length: 800 }, (_, i) => ({ id: i, name: `row ${i}`, ok: i % 2 === 0, tags: ["a", "b"] }));
    const body = JSON.stringify({ content: [{ type: "text", text: JSON.stringify({ rows }) }] });
    const text = flowBodyText(body, true);
    const runs = colourRuns(text);
    expect(runs.map((r) => text.slice(r.start, r.end)).join("")).toBe(text);
    // Only coloured runs become elements; the rest is plain text between them.
    const elements = runs.filter((r) => r.cls !== null).length;
    expect(elements).toBeLessThan(jsonTokens(text).length / 3);
    expect(cachedColourRuns(text)).toBe(cachedColourRuns(text));
  });

  it("gives any text back whole, with no two neighbours of one colour (bounded run, fixed seed)", () => {
    const fragments = ['"', "\\", "{", "}", "[", "]", ":", ",", " ", "\n", "1", "-", "e", "true", "nul", "x", "😀", "\ud800"];
    fc.assert(
      fc.property(
        fc.oneof(fc.array(fc.constantFrom(...fragments), { maxLength: 50 }).map((p) => p.join("")), fc.string({ unit: "binary", maxLength: 80 }), fc.json()),
        (text) => {
          const runs = colourRuns(text);
          expect(runs.map((r) => text.slice(r.start, r.end)).join("")).toBe(text);
          for (let i = 1; i < runs.length; i++) {
            expect(runs[i].cls).not.toBe(runs[i - 1].cls);
            expect(runs[i].start).toBe(runs[i - 1].end);
          }
          expect(runs.every((r) => r.end > r.start)).toBe(true);
          expect(runs.length === 0 ? 0 : runs[runs.length - 1].end).toBe(text.length);
        },
      ),
      { seed: 4115, numRuns: 400 },
    );
  });
});
