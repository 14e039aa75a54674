import { describe, expect, test } from "vitest";
import { drawsAsMarkdown, MARKDOWN_NESTING_LIMIT, MARKDOWN_TEXT_LIMIT } from "./markdownBounds";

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
