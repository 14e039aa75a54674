import { describe, expect, it } from "vitest";
import { enumExcerpt, SHOWN_ENUM_VALUES, WHOLE_ENUM_VALUES } from "./enumExcerpt";

const values = (n: number) => Array.from({ length: n }, (_, i) => `v${i}`);
const first = (n: number, of: string[]) => of.slice(0, n);

describe("enumExcerpt", () => {
  const huge = values(100_000);
  it.each<[string, string[], string, string[], number, string | null]>([
    ["a short enum, whole", ["a", "B", "ab"], "", ["a", "B", "ab"], 0, null],
    ["a short enum with a query, whole", ["a", "B", "ab"], "b", ["a", "B", "ab"], 2, null],
    ["at the bound, whole", values(WHOLE_ENUM_VALUES), "v1", values(WHOLE_ENUM_VALUES), 111, null],
    ["a long one, its start", huge, "", first(SHOWN_ENUM_VALUES, huge), 0, "… 99,950 more of 100,000 values"],
    ["a long one with a query, the values holding it", huge, "V1234", ["v1234", ...values(10).map((_, i) => `v1234${i}`)], 11, "11 of 100,000 values hold it"],
    [
      "a long one with a common query, the first holding it",
      huge,
      "9",
      first(SHOWN_ENUM_VALUES, huge.filter((v) => v.includes("9"))),
      huge.reduce((n, v) => n + v.split("9").length - 1, 0),
      "40,951 of 100,000 values hold it, the first 50 shown",
    ],
    ["a long one where nothing holds the query", huge, "x", [], 0, "0 of 100,000 values hold it"],
  ])("%s", (_, vals, query, shown, matches, note) => {
    expect(enumExcerpt(vals, query)).toEqual({ shown, matches, note });
  });
});
