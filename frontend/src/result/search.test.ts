import { describe, expect, it } from "vitest";
import { Rand } from "../test/random";
import { countMatches, findMatches, findMatchSpans, highlightMatches, SlicedSearch, type Match } from "./search";

const spans = (text: string, query: string) => findMatches(text, query).map((m) => text.slice(m.offset, m.offset + m.length));

describe("findMatches", () => {
  it.each<[string, string, Match[]]>([
    ["Hello hello HELLO", "hello", [{ offset: 0, length: 5 }, { offset: 6, length: 5 }, { offset: 12, length: 5 }]],
    ["aaaa", "aa", [{ offset: 0, length: 2 }, { offset: 2, length: 2 }]],
    ["aaa", "aa", [{ offset: 0, length: 2 }]],
    ["abc", "", []],
    ["", "a", []],
    ["abc", "abcd", []],
    // "İ" lower-cases to two units; later matches keep their own places.
    ["İİx", "x", [{ offset: 2, length: 1 }]],
    // Lower-cased, "İ" keeps its dot ("i" + U+0307), so "ist" is not in "İstanbul".
    ["İstanbul ist", "ist", [{ offset: 9, length: 3 }]],
    ["İstanbul İST", "İst", [{ offset: 0, length: 3 }, { offset: 9, length: 3 }]],
    ["aİb", "İ", [{ offset: 1, length: 1 }]],
    ["i\u0307", "İ", [{ offset: 0, length: 2 }]],
    // Emoji are whole: a match never holds half a pair.
    ["😀x😀X", "x", [{ offset: 2, length: 1 }, { offset: 5, length: 1 }]],
    ["İ😀İ😀", "😀", [{ offset: 1, length: 2 }, { offset: 4, length: 2 }]],
    ["a😀b", "\ude00", [{ offset: 1, length: 2 }]],
    ["a😀b", "\ud83d", [{ offset: 1, length: 2 }]],
    ["ΣΟΦΟΣ σοφος", "σοφος", [{ offset: 0, length: 5 }, { offset: 6, length: 5 }]],
    ["Straße STRASSE", "straße", [{ offset: 0, length: 6 }]],
  ])("%j for %j", (text, query, matches) => {
    expect(findMatches(text, query)).toEqual(matches);
  });

  it("widens a match inside one character's lower-case form to the whole character", () => {
    expect(findMatches("İİ", "i")).toEqual([{ offset: 0, length: 1 }, { offset: 1, length: 1 }]);
    expect(findMatches("xİy", "\u0307y")).toEqual([{ offset: 1, length: 2 }]);
  });

  it("gives spans that are whole text in the text's own letter case", () => {
    expect(spans("Ab AB ab", "ab")).toEqual(["Ab", "AB", "ab"]);
    expect(spans("🎉İ🎉İ🎉", "İ🎉")).toEqual(["İ🎉", "İ🎉"]);
    expect(findMatches("🎉İ🎉İ🎉", "İ🎉")).toEqual([{ offset: 2, length: 3 }, { offset: 5, length: 3 }]);
  });

  it("matches no pair halves and no overlaps on random texts", () => {
    const pieces = ["a", "A", "İ", "i", "\u0307", "😀", "\ud83d", "\ude00", "ß", "Σ", "ς", " "];
    const r = new Rand(112);
    for (let n = 0; n < 3000; n++) {
      let text = "";
      for (let k = r.int(12); k > 0; k--) text += r.pick(pieces);
      let query = "";
      for (let k = 1 + r.int(3); k > 0; k--) query += r.pick(pieces);
      const matches = findMatches(text, query);
      let end = 0;
      for (const m of matches) {
        const where = JSON.stringify({ text, query, m });
        expect(m.offset, where).toBeGreaterThanOrEqual(end);
        expect(m.length, where).toBeGreaterThan(0);
        end = m.offset + m.length;
        expect(end, where).toBeLessThanOrEqual(text.length);
        const before = text.charCodeAt(m.offset - 1);
        const first = text.charCodeAt(m.offset);
        const last = text.charCodeAt(end - 1);
        const after = text.charCodeAt(end);
        expect(before >= 0xd800 && before <= 0xdbff && first >= 0xdc00 && first <= 0xdfff, where).toBe(false);
        expect(last >= 0xd800 && last <= 0xdbff && after >= 0xdc00 && after <= 0xdfff, where).toBe(false);
        // The marked span holds the query, letter case aside.
        expect(text.slice(m.offset, end).toLowerCase().replaceAll("ς", "σ"), where).toContain(
          query.toLowerCase().replaceAll("ς", "σ"),
        );
      }
      // Where lower-casing keeps lengths, the count is the plain one of the lower-cased texts.
      if (text.toLowerCase().length === text.length && query.toLowerCase().length === query.length) {
        const lt = text.toLowerCase().replaceAll("ς", "σ");
        const lq = query.toLowerCase().replaceAll("ς", "σ");
        expect(matches.length, JSON.stringify({ text, query })).toBe(lt.split(lq).length - 1);
      }
    }
  });

  it("counts what it finds", () => {
    expect(countMatches("a-A-a", "a")).toBe(3);
    expect(countMatches("İİİ", "i̇")).toBe(3);
    expect(countMatches("x", "")).toBe(0);
  });
});

describe("SlicedSearch", () => {
  const sliced = (text: string, query: string, slice: number) => {
    const s = new SlicedSearch(text, query, slice);
    let steps = 0;
    while (s.step()) steps++;
    return { spans: [...s.spans()], steps };
  };

  it("finds what findMatchSpans finds, whatever the slices, on random texts", () => {
    // Pieces that lower-case longer, surrogate halves and final sigma, so cuts fall inside them.
    const pieces = ["a", "A", "ab", "İ", "i", "\u0307", "😀", "\ud83d", "\ude00", "ß", "Σ", "ς", " "];
    const r = new Rand(113);
    for (let n = 0; n < 3000; n++) {
      let text = "";
      for (let k = r.int(24); k > 0; k--) text += r.pick(pieces);
      let query = "";
      for (let k = 1 + r.int(3); k > 0; k--) query += r.pick(pieces);
      const slice = 1 + r.int(6);
      expect(sliced(text, query, slice).spans, JSON.stringify({ text, query, slice })).toEqual([...findMatchSpans(text, query)]);
    }
  });

  it("takes one step a slice, and none for an empty query", () => {
    const text = "needle ".repeat(1000);
    const { spans, steps } = sliced(text, "NEEDLE", 700);
    expect(spans.length / 2).toBe(1000);
    expect(steps + 1).toBe(Math.ceil(text.length / 700));
    expect(new SlicedSearch(text, "", 700).done).toBe(true);
  });
});

describe("highlightMatches", () => {
  it.each<[string, string, [string, boolean][]]>([
    ["no match here", "zz", [["no match here", false]]],
    ["Find the FIND", "find", [["Find", true], [" the ", false], ["FIND", true]]],
    ["İ😀İ😀!", "😀", [["İ", false], ["😀", true], ["İ", false], ["😀", true], ["!", false]]],
    ["ab", "ab", [["ab", true]]],
    ["", "a", [["", false]]],
  ])("%j for %j", (text, query, runs) => {
    const got = highlightMatches(text, query);
    expect(got.map((r) => [r.text, r.marked])).toEqual(runs);
    expect(got.map((r) => r.text).join("")).toBe(text);
  });
});
