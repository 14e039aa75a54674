import { describe, expect, it } from "vitest";
import { jsonStatus } from "./jsonStatus";

describe("jsonStatus", () => {
  it.each([
    ["{", "invalid", "danger", "Invalid JSON — fix before running"],
    ["", "invalid", "danger", "Invalid JSON — fix before running"],
    ["{'a':1}", "invalid", "danger", "Invalid JSON — fix before running"],
    ['{"a":"<required>","b":"<optional>"}', "required", "warn", 'Replace the "<required>" placeholders before running'],
    ['{"deep":[{"x":["<required>"]}]}', "required", "warn", 'Replace the "<required>" placeholders before running'],
    ['{"a":"<optional>"}', "optional", "ok", "Valid · unfilled optional fields are omitted"],
    // A placeholder counts only as a whole text value; keys and parts of texts do not.
    ['{"<required>":1}', "valid", "ok", "Valid · sent as the call arguments"],
    ['{"a":"x <required>"}', "valid", "ok", "Valid · sent as the call arguments"],
    ["{}", "valid", "ok", "Valid · sent as the call arguments"],
    ["[1,2]", "valid", "ok", "Valid · sent as the call arguments"],
    ['{"n":9007199254740993}', "valid", "ok", "Valid · sent as the call arguments"],
  ])("%s → %s", (text, kind, tone, line) => {
    expect(jsonStatus(text)).toEqual({ kind, tone, text: line });
  });

  it("judges deep nesting and huge texts without running out of stack", () => {
    const depth = 200_000;
    expect(jsonStatus("[".repeat(depth) + '"<required>"' + "]".repeat(depth)).kind).toBe("required");
    expect(jsonStatus("[".repeat(depth) + "]".repeat(depth - 1)).kind).toBe("invalid");
    expect(jsonStatus(JSON.stringify({ text: "x".repeat(5_000_000) })).kind).toBe("valid");
  });

  it("reads lone surrogates and emoji in texts as valid JSON", () => {
    expect(jsonStatus('{"a":"\\ud800","b":"😀"}').kind).toBe("valid");
    expect(jsonStatus('{"a":"\ud800"}').kind).toBe("valid");
  });
});
