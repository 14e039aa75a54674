import { describe, expect, it } from "vitest";
import { fieldLength, fieldText, parseDelimited, splitDelimited } from "./parseDelimited";

const CASES: [string, string, string[][] | null][] = [
    ["a,b\n1,2", ",", [["a", "b"], ["1", "2"]]],
    ["a,b\r\n1,2\r\n\r\n", ",", [["a", "b"], ["1", "2"]]],
    ["a,b\n1,2\n\n\n", ",", [["a", "b"], ["1", "2"]]],
    ['name,note\nx,"a, b"', ",", [["name", "note"], ["x", "a, b"]]],
    ['a,b\n"say ""hi""",2', ",", [["a", "b"], ['say "hi"', "2"]]],
    ['a,b\n"q"tail,2', ",", [["a", "b"], ["qtail", "2"]]],
    ['a,b\nx"y,2', ",", [["a", "b"], ['x"y', "2"]]],
    ['a,b\n"",2', ",", [["a", "b"], ["", "2"]]],
    ["a,b\n,", ",", [["a", "b"], ["", ""]]],
    ["a,b\nx\r,2", ",", [["a", "b"], ["x\r", "2"]]],
    ['a\tb\n"1\t2"\t3', "\t", [["a", "b"], ["1\t2", "3"]]],
    ["a\tb\n1,2\t3", "\t", [["a", "b"], ["1,2", "3"]]],
    // Not tables.
    ["a,b", ",", null],
    ["a,b\n", ",", null],
    ["a\n1", ",", null],
    ["a,b\n1,2,3", ",", null],
    ["a,b,c\n1,2", ",", null],
    ["a,b\n1,2\n\n3,4", ",", null],
    ["", ",", null],
    // A quoted field never runs over a line end.
    ['a,b\n"x\ny",2', ",", null],
    ['a,b\n"open,2\n3,4', ",", null],
    ['a,b\n1,"2', ",", null],
    ['a,b\n""",2', ",", null],
    ['a,b\n"""x",2', ",", [["a", "b"], ['"x', "2"]]],
    ['a,b\n"""",""x', ",", [["a", "b"], ['"', "x"]]],
];

describe("parseDelimited", () => {
  it.each(CASES)("%j split at %j", (text, sep, rows) => {
    expect(parseDelimited(text, sep)).toEqual(rows);
  });

  it("keeps __proto__ and constructor as ordinary fields", () => {
    expect(parseDelimited("__proto__,constructor\n1,2", ",")).toEqual([["__proto__", "constructor"], ["1", "2"]]);
  });
});

describe("splitDelimited", () => {
  it.each(CASES.filter(([, , rows]) => rows !== null))("%j: each field's length is its text's, read lazily", (text, sep, rows) => {
    const d = splitDelimited(text, sep)!;
    expect([d.lines, d.width]).toEqual([rows!.length, rows![0].length]);
    rows!.forEach((fields, r) =>
      fields.forEach((field, c) => {
        expect(fieldText(d, r, c)).toBe(field);
        expect(fieldLength(d, r, c)).toBe(field.length);
      }),
    );
  });

  it("reads every field of a large table with CR LF line ends and quoted separators", () => {
    const rows = Array.from({ length: 300 }, (_, r) => Array.from({ length: 120 }, (_, c) => (c % 7 === 0 ? `"${r},${c}"` : `${r}.${c}`)));
    const d = splitDelimited(rows.map((r) => r.join(",")).join("\r\n") + "\r\n", ",")!;
    expect([d.lines, d.width]).toEqual([300, 120]);
    for (const [r, c] of [[0, 0], [0, 119], [150, 7], [299, 118], [299, 119]])
      expect(fieldText(d, r, c)).toBe(c % 7 === 0 ? `${r},${c}` : `${r}.${c}`);
  });

  it("refuses a table whose last line is wider, and one whose last line is narrower", () => {
    const line = Array.from({ length: 50 }, (_, c) => c).join(",");
    const body = Array.from({ length: 400 }, () => line).join("\n");
    expect(splitDelimited(body + "\n" + line + ",x", ",")).toBeNull();
    expect(splitDelimited(body + "\n1,2", ",")).toBeNull();
    expect(splitDelimited(body + "\n" + line, ",")?.lines).toBe(401);
  });
});
