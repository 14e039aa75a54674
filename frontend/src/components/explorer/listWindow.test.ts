import { describe, expect, test } from "vitest";
import { CHUNK, rowAt, rowHeight, rowOffsets, rowWindow, scrollToShow } from "./listWindow";

// Rows of 30 px (a name only), 45 (and a description) and 60 (and a flag line).
const even = (n: number) => rowOffsets(Array.from({ length: n }, () => rowHeight(false, false)));
const mixed = rowOffsets([30, 45, 60, 30, 45]);

describe("rowHeight and rowOffsets", () => {
  test.each([
    [false, false, 30],
    [true, false, 45],
    [false, true, 45],
    [true, true, 60],
  ])("description %s, flagged %s: %i px", (d, f, h) => expect(rowHeight(d, f)).toBe(h));

  test("offsets are the running sums, the last one the whole height", () => {
    expect([...mixed]).toEqual([0, 30, 75, 135, 165, 210]);
    expect([...rowOffsets([])]).toEqual([0]);
  });
});

describe("rowAt", () => {
  test.each([
    [0, 0],
    [29, 0],
    [30, 1],
    [74.5, 1],
    [75, 2],
    [209, 4],
    [5000, 4],
    [-10, 0],
  ])("y %d is in row %i", (y, row) => expect(rowAt(mixed, y)).toBe(row));
});

describe("rowWindow", () => {
  test.each([
    ["an empty list", 0, 0, 600, [0, 0]],
    ["a short list, all of it", 10, 0, 600, [0, 10]],
    ["the top of a long one", 10_000, 0, 600, [0, 2 * CHUNK]],
    ["scrolled to row 1000", 10_000, 30_000, 600, [960, 1056]],
    ["the end", 10_000, 300_000 - 600, 600, [9936, 10_000]],
    ["before it is measured", 10_000, 0, 0, [0, 2 * CHUNK]],
  ] as const)("%s", (_name, count, scrollTop, view, want) => {
    expect(rowWindow(even(count), scrollTop, view)).toEqual(want);
  });

  test("every row in sight is drawn, wherever the view stops", () => {
    const offsets = even(10_000);
    for (const top of [0, 17, 719, 720, 721, 123_456, 299_400]) {
      const [first, end] = rowWindow(offsets, top, 600);
      expect(first).toBeLessThanOrEqual(rowAt(offsets, top));
      expect(end).toBeGreaterThan(rowAt(offsets, top + 600 - 1));
      // Sight (20 rows) and less than two chunks beyond it on each side.
      expect(end - first).toBeLessThan(20 + 4 * CHUNK);
    }
  });
});

describe("scrollToShow", () => {
  test.each([
    ["in sight: no move", 2, 50, 200, 50],
    ["above: its top to the view's top", 1, 100, 200, 30],
    ["below: its bottom to the view's bottom", 4, 0, 100, 110],
    ["taller than the view: its top", 2, 0, 40, 75],
  ])("%s", (_name, index, scrollTop, view, want) => {
    expect(scrollToShow(mixed, index, scrollTop, view)).toBe(want);
  });
});
