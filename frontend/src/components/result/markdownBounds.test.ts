import { describe, expect, test } from "vitest";
import {
  drawsAsMarkdown,
  LIST_ITEM_LIMIT,
  MARKDOWN_NESTING_LIMIT,
  MARKDOWN_TEXT_LIMIT,
  MARKDOWN_WORK_LIMIT,
  MARKUP_RUNS_PER_PARAGRAPH_LIMIT,
  markdownWork,
  SETEXT_UNDERLINE_LIMIT,
} from "./markdownBounds";
import readme50k from "./fixtures/readme-50k.md?raw";
import readme6k from "./fixtures/readme-6k.md?raw";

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
    ["a dense 6 KB README", readme6k],
    ["a dense 50 KB reference", readme50k],
    ["READMEs to the length limit", fill(readme6k + "\n\n", MARKDOWN_TEXT_LIMIT)],
    ["emphasis marks in paragraphs of their own", fill(fill("*_", MARKUP_RUNS_PER_PARAGRAPH_LIMIT) + "\n\n", 4 * K)],
  ])("%s is drawn", (_name, text) => {
    expect(drawsAsMarkdown(text)).toBe(true);
  });

  // Each of these grows faster than its count past its limit, whatever the budget.
  const paragraphOfRuns = (n: number) => fill("*_", n);
  const setext = (n: number) => "a\n=\n".repeat(n);
  const items = (n: number) => "- a\n".repeat(n);
  const nestedItems = (n: number) => "- a\n  - b\n".repeat(n / 2);
  test.each([
    ["markup runs in one paragraph", paragraphOfRuns, MARKUP_RUNS_PER_PARAGRAPH_LIMIT],
    ["markup runs over quoted lines", (n: number) => "> *\n".repeat(n), MARKUP_RUNS_PER_PARAGRAPH_LIMIT],
    ["setext underlines", setext, SETEXT_UNDERLINE_LIMIT],
    ["list items", items, LIST_ITEM_LIMIT],
    ["nested list items", nestedItems, LIST_ITEM_LIMIT],
  ])("%s are drawn up to their limit and shown as text past it", (_name, make, limit) => {
    expect(drawsAsMarkdown(make(limit))).toBe(true);
    expect(drawsAsMarkdown(make(limit + 2))).toBe(false);
  });

  test("stops counting once past the limit", () => {
    const text = fill("*_", 64 * K);
    expect(markdownWork(text, 100)).toBeLessThan(markdownWork(text));
    expect(markdownWork(text, 100)).toBeGreaterThan(100);
  });
});
