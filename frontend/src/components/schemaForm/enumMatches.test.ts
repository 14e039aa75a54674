import { describe, expect, it } from "vitest";
import { enumMatches, foldedTexts } from "./enumMatches";

describe("enumMatches", () => {
  const texts = ["Alpha", "beta", "ALPHABET", "γάμμα", "__proto__", "", "2.5"];
  it.each<[string, number[]]>([
    ["", [0, 1, 2, 3, 4, 5, 6]],
    ["alpha", [0, 2]],
    ["BET", [1, 2]],
    ["ΓΆΜ", [3]],
    ["proto", [4]],
    [".", [6]],
    ["zeta", []],
  ])("%j keeps %j", (query, indices) => {
    expect(enumMatches(foldedTexts(texts), query)).toEqual(indices);
  });
});
