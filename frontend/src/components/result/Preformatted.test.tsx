// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { findMatches } from "../../result/search";
import { CHUNK_CHARS, CHUNK_MAX_CHARS, Preformatted, chunks } from "./Preformatted";

afterEach(cleanup);

const LINE = "Lorem ipsum dolor sit amet, İstanbul 😀 consectetur\n";

const surrogatesIntact = (s: string) => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

describe("chunks", () => {
  it.each([
    ["empty", "", 1, false],
    ["short", "short", 1, false],
    ["at the longest chunk", "x".repeat(CHUNK_MAX_CHARS), 1, false],
    ["one long line", "x".repeat(5 * CHUNK_CHARS), 3, false],
    ["lines", LINE.repeat(Math.ceil((5 * CHUNK_CHARS) / LINE.length)), 4, true],
    ["lines then a long line", LINE.repeat(Math.ceil((3 * CHUNK_CHARS) / LINE.length)) + "x".repeat(3 * CHUNK_CHARS), 4, false],
    ["pairs across every cut", "😀".repeat(3 * CHUNK_CHARS), 3, false],
    ["a pair at the cut", "x".repeat(CHUNK_MAX_CHARS - 1) + "😀".repeat(CHUNK_CHARS), 2, false],
  ])("cuts %s into chunks of bounded size", (_name, text, n, atBreaks) => {
    const cut = chunks(text);
    expect(cut.map((c) => c.text).join("")).toBe(text);
    expect(cut.length).toBeGreaterThanOrEqual(n);
    expect(cut.length).toBeLessThanOrEqual(n + 1);
    let at = 0;
    for (const c of cut) {
      expect(c.start).toBe(at);
      at += c.text.length;
      expect(c.text.length).toBeLessThanOrEqual(CHUNK_MAX_CHARS + 1);
      expect(surrogatesIntact(c.text)).toBe(true);
    }
    for (const c of cut.slice(0, -1)) {
      expect(c.text.length).toBeGreaterThan(CHUNK_CHARS);
      if (atBreaks) expect(c.text.endsWith("\n")).toBe(true);
    }
  });
});

/** The marked texts, a match cut across chunks joined again. */
function markedMatches(pre: Element): string[] {
  const byMatch = new Map<string, string>();
  for (const m of pre.querySelectorAll("mark.hit")) {
    const k = (m as HTMLElement).dataset.match!;
    byMatch.set(k, (byMatch.get(k) ?? "") + m.textContent);
  }
  return [...byMatch.values()];
}

describe("Preformatted", () => {
  it("marks in its chunks exactly the matches of the whole text", () => {
    const text = LINE.repeat(Math.ceil((6 * CHUNK_CHARS) / LINE.length)) + "tail İSTANBUL";
    for (const query of ["istanbul", "😀", "t\u0307", "m, i", "lorem ipsum dolor sit amet, i̇stanbul 😀 consectetur"]) {
      const { container, unmount } = render(<Preformatted text={text} query={query} />);
      const pre = container.querySelector("pre")!;
      expect(pre.querySelectorAll(".pre-chunk").length).toBeGreaterThan(1);
      expect(pre.textContent).toBe(text);
      const whole = findMatches(text, query).map((m) => text.slice(m.offset, m.offset + m.length));
      expect(markedMatches(pre)).toEqual(whole);
      unmount();
    }
  });

  it("draws a short text in one chunk", () => {
    const { container } = render(<Preformatted text={"a\nb"} query="b" />);
    expect(container.querySelector(".pre-chunk")).toBeNull();
    expect(container.querySelector("pre")?.textContent).toBe("a\nb");
    expect(container.querySelector("mark.hit")?.textContent).toBe("b");
  });
});

describe("Preformatted with hostile shapes", () => {
  it.each([
    ["a text of empty lines", "\n".repeat(70000) + "needle", "needle"],
    ["a long single line", "needle ".repeat(20000), "needle"],
    ["a match across every cut", "needle".repeat(30000), "needle"],
    ["a long text with an empty query", "needle and İ😀\n".repeat(9000), ""],
    ["a long text ending in a line break", "x İneedle 😀needle\n".repeat(8000), "needle"],
  ])("%s keeps every character and marks every match", (_, text, query) => {
    const { container } = render(<Preformatted text={text} query={query} />);
    const pre = container.querySelector("pre")!;
    expect(pre.textContent).toBe(text);
    const whole = findMatches(text, query).map((m) => text.slice(m.offset, m.offset + m.length));
    expect(markedMatches(pre)).toEqual(whole);
  });
});
