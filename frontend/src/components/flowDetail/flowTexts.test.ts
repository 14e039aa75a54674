import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { prettyFlowJson } from "../../lib/prettyFlowJson";
import { prettyJsonText } from "../../result/json";
import { flowBodyText } from "./flowTexts";

const FRAGMENTS = ["{", "}", "[", "]", ":", ",", '"', "\\", "\\n", '\\"', " ", "1", "9007199254740993", "null", '"{\\"a\\":[1]}"', "😀", "\ud800"];

describe("flowBodyText", () => {
  it.each([
    ["pretty JSON, digits kept", '{"a":[1,9007199254740993]}', false, '{\n  "a": [\n    1,\n    9007199254740993\n  ]\n}'],
    ["embedded JSON opened", '{"t":"{\\"b\\":true}"}', true, '{\n  "t": {\n    "b": true\n  }\n}'],
    ["embedded JSON left a string", '{"t":"{\\"b\\":true}"}', false, '{\n  "t": "{\\"b\\":true}"\n}'],
    ["line breaks shown while nested", '{"t":"a\\nb"}', true, '{\n  "t": "a\nb"\n}'],
    ["not JSON", "oops {", true, "oops {"],
  ])("%s", (_, raw, nested, shown) => {
    expect(flowBodyText(raw, nested)).toBe(shown);
  });

  it("is prettyJsonText followed by prettyFlowJson for any text (bounded run, fixed seed)", () => {
    fc.assert(
      fc.property(
        fc.oneof(fc.array(fc.constantFrom(...FRAGMENTS), { maxLength: 40 }).map((p) => p.join("")), fc.json({ maxDepth: 4 }), fc.string({ unit: "binary", maxLength: 50 })),
        fc.boolean(),
        (raw, nested) => {
          const pretty = prettyJsonText(raw);
          expect(flowBodyText(raw, nested)).toBe(nested ? prettyFlowJson(pretty) : pretty);
        },
      ),
      { seed: 4116, numRuns: 500 },
    );
  });

  it("falls back to the two steps for a body too deep for the nested writer's budget", () => {
    const deep = "[".repeat(3000) + "]".repeat(3000);
    expect(flowBodyText(deep, true)).toBe(prettyFlowJson(prettyJsonText(deep)));
  });
});
