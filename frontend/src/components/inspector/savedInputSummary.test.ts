import { describe, expect, it } from "vitest";
import { savedInputSummary } from "./savedInputSummary";

describe("savedInputSummary", () => {
  it.each([
    ['{"a":1,"b":2,"c":3,"d":4,"e":5}', "a, b, c +2"],
    ['{"a":1,"b":2,"c":3,"d":4}', "a, b, c +1"],
    ['{"a":1,"b":2,"c":3}', "a, b, c"],
    ['{"only":true}', "only"],
    ["{}", "(no args)"],
    ["  { }  ", "(no args)"],
    ["[]", "(json)"],
    ['[{"a":1}]', "(json)"],
    ["42", "(json)"],
    ['"text"', "(json)"],
    ["null", "(json)"],
    ["{", "(json)"],
    ["", "(json)"],
    ['{"a":1} trailing', "(json)"],
    // Written order, even for keys JSON.parse would move to the front.
    ['{"z":1,"10":2,"2":3,"a":4}', "z, 10, 2 +1"],
    // A repeated key is one key, at its first place.
    ['{"a":1,"b":2,"a":3}', "a, b"],
    ['{"__proto__":1,"constructor":2,"toString":3,"x":4}', "__proto__, constructor, toString +1"],
    ['{"big":9007199254740993}', "big"],
  ])("%s → %s", (text, summary) => {
    expect(savedInputSummary(text)).toBe(summary);
  });

  it("summarises a huge object by its first keys", () => {
    const keys = Array.from({ length: 50_000 }, (_, i) => `"k${i}":${i}`);
    expect(savedInputSummary(`{${keys.join(",")}}`)).toBe("k0, k1, k2 +49997");
  });

  it("keeps lone surrogates and emoji in key names as they are", () => {
    expect(savedInputSummary('{"\\ud800":1,"😀":2}')).toBe("\ud800, 😀");
  });
});
