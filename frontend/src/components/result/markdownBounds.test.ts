import { describe, expect, test } from "vitest";
import { drawsAsMarkdown, MARKDOWN_NESTING_LIMIT, MARKDOWN_TEXT_LIMIT, MARKDOWN_WORK_LIMIT, markdownWork } from "./markdownBounds";

describe("drawsAsMarkdown", () => {
  test.each([
    ["ordinary Markdown", "# Title\n\n- a\n  - b\n\n> quoted\n\n1. one\n2. two", true],
    ["a text at the length limit", "a".repeat(MARKDOWN_TEXT_LIMIT), true],
    ["a text past it", "a".repeat(MARKDOWN_TEXT_LIMIT + 1), false],
    ["quotes at the nesting limit", ">".repeat(MARKDOWN_NESTING_LIMIT) + " x", true],
    ["a thousand quotes on one line", ">".repeat(1000) + " x", false],
    ["quotes spaced out", "> ".repeat(MARKDOWN_NESTING_LIMIT + 1) + "x", false],
    ["lists nested by indentation", Array.from({ length: 40 }, (_, i) => "  ".repeat(i) + "- x").join("\n"), false],
    ["lists nested on one line", "- ".repeat(40) + "x", false],
    ["numbered items nested", "1. ".repeat(40) + "x", false],
    ["markers inside a line do not count", "x " + ">".repeat(1000), true],
    ["deep lines after a shallow one", "ok\n" + "\t".repeat(20) + "x", false],
    ["a long rule of dashes is no list", "Title\n" + "-".repeat(200) + "\n" + "*".repeat(80), true],
    ["numbers that are no list item", "2025.06.01 was a day\n1234567890123 items", true],
  ])("%s", (_name, text, expected) => {
    expect(drawsAsMarkdown(text)).toBe(expected);
  });
});

describe("the renderer's work budget", () => {
  const fill = (unit: string, n: number) => unit.repeat(Math.ceil(n / unit.length)).slice(0, n);
  const K = 1024;
  // Each of these took the renderer seconds within the length bound.
  test.each([
    ["alternating emphasis marks", fill("*_", 64 * K)],
    ["a few thousand of them", fill("*_", 4 * K)],
    ["setext underlines", fill("a\n=\n", 16 * K)],
    ["dashed setext underlines", fill("a\n-\n", 8 * K)],
    ["a long bullet list", fill("- a\n", 64 * K)],
    ["numbered items", fill("1. a\n", 16 * K)],
    ["link reference definitions", fill("[a]: b\n", 16 * K)],
    ["open brackets", fill("[", 16 * K)],
    ["short lines", fill("a\n", 64 * K)],
    ["blank-line paragraphs", fill("a\n\n", 16 * K)],
  ])("%s are shown as text", (_name, text) => {
    expect(text.length).toBeLessThanOrEqual(MARKDOWN_TEXT_LIMIT);
    expect(markdownWork(text)).toBeGreaterThan(MARKDOWN_WORK_LIMIT);
    expect(drawsAsMarkdown(text)).toBe(false);
  });

  test.each([
    ["a plain text at the length limit", fill("lorem ipsum ", 64 * K)],
    ["a dense README of a few kilobytes", fill("## Usage\n\nRun `tool --flag` with *care*; see [docs](https://x.test).\n\n- one\n- two\n\n", 4 * K)],
    ["a long paragraph with a little markup", fill("A sentence with **bold** words that goes on for a while. ", 20 * K)],
  ])("%s is drawn", (_name, text) => {
    expect(drawsAsMarkdown(text)).toBe(true);
  });

  test("stops counting once past the limit", () => {
    const text = fill("*_", 64 * K);
    expect(markdownWork(text, 100)).toBeLessThan(markdownWork(text));
    expect(markdownWork(text, 100)).toBeGreaterThan(100);
  });
});
