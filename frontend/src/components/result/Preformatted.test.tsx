// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { findMatches } from "../../result/search";
import { CHUNK_CHARS, Preformatted, chunks } from "./Preformatted";

afterEach(cleanup);

const LINE = "Lorem ipsum dolor sit amet, İstanbul 😀 consectetur\n";

describe("chunks", () => {
  it.each([
    ["", 1],
    ["short", 1],
    ["x".repeat(2 * CHUNK_CHARS), 1],
    ["x".repeat(5 * CHUNK_CHARS), 1],
    [LINE.repeat(Math.ceil((5 * CHUNK_CHARS) / LINE.length)), 5],
    [LINE.repeat(Math.ceil((3 * CHUNK_CHARS) / LINE.length)) + "x".repeat(3 * CHUNK_CHARS), 2],
  ])("cuts a text of %#th shape into %i chunks after line breaks", (text, n) => {
    const cut = chunks(text);
    expect(cut.join("")).toBe(text);
    expect(cut.length).toBeGreaterThanOrEqual(n);
    expect(cut.length).toBeLessThanOrEqual(n + 1);
    for (const p of cut.slice(0, -1)) {
      expect(p.endsWith("\n")).toBe(true);
      expect(p.length).toBeGreaterThan(CHUNK_CHARS);
    }
  });
});

describe("Preformatted", () => {
  it("marks in its chunks exactly the matches of the whole text", () => {
    const text = LINE.repeat(Math.ceil((6 * CHUNK_CHARS) / LINE.length)) + "tail İSTANBUL";
    for (const query of ["istanbul", "😀", "t\u0307", "m, i", "lorem ipsum dolor sit amet, i̇stanbul 😀 consectetur"]) {
      const { container, unmount } = render(<Preformatted text={text} query={query} />);
      const pre = container.querySelector("pre")!;
      expect(pre.querySelectorAll(".pre-chunk").length).toBeGreaterThan(1);
      expect(pre.textContent).toBe(text);
      const whole = findMatches(text, query).map((m) => text.slice(m.offset, m.offset + m.length));
      expect([...pre.querySelectorAll("mark.hit")].map((m) => m.textContent)).toEqual(whole);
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
    ["a long text with an empty query", "needle and İ😀\n".repeat(9000), ""],
    ["a long text ending in a line break", "x İneedle 😀needle\n".repeat(8000), "needle"],
  ])("%s keeps every character and marks every match", (_, text, query) => {
    const { container } = render(<Preformatted text={text} query={query} />);
    const pre = container.querySelector("pre")!;
    expect(pre.textContent).toBe(text);
    const whole = findMatches(text, query).map((m) => text.slice(m.offset, m.offset + m.length));
    expect([...pre.querySelectorAll("mark.hit")].map((m) => m.textContent)).toEqual(whole);
  });
});
