import { describe, expect, it } from "vitest";
import { itemAt, offsetsOf, rowWindow, scrollToShow, spanWindow, WINDOW_CHUNK as CHUNK } from "./windowRange";

const ROW = 24;

describe("rowWindow", () => {
  it.each([
    [0, 0, 420],
    [10, 0, 420],
    [100_000, 0, 420],
    [100_000, 50_000 * ROW, 420],
    [100_000, 99_999 * ROW, 420],
    [100_000, 10 ** 9, 420],
    [100_000, -50, 0],
    [500, 123 * ROW + 7, 2000],
  ])("rows %i at scroll %i in %i px cover the view", (count, top, height) => {
    const [first, end] = rowWindow(count, top, height, ROW);
    expect(first).toBeGreaterThanOrEqual(0);
    expect(end).toBeLessThanOrEqual(count);
    expect(first).toBeLessThanOrEqual(end);
    expect(first % CHUNK).toBe(0);
    const inViewFirst = Math.min(count, Math.max(0, Math.floor((Math.max(0, top) - ROW) / ROW)));
    const inViewEnd = Math.min(count, inViewFirst + Math.ceil(Math.max(height, ROW) / ROW));
    expect(first).toBeLessThanOrEqual(inViewFirst);
    expect(end).toBeGreaterThanOrEqual(inViewEnd);
    // The window stays a few chunks long however long the table is.
    expect(end - first).toBeLessThanOrEqual(3 * CHUNK + Math.ceil(Math.max(height, ROW) / ROW));
  });

  it("moves only at chunk boundaries", () => {
    const at = (row: number) => rowWindow(10_000, (row + 1) * ROW, 420, ROW);
    expect(at(CHUNK * 3)).toEqual(at(CHUNK * 3 + CHUNK - 1));
    expect(at(CHUNK * 3)).not.toEqual(at(CHUNK * 4));
  });
});

describe("spanWindow", () => {
  // Widths that differ from column to column, as a table's do.
  const sizes = Array.from({ length: 20_000 }, (_, i) => 43 + ((i * 37) % 400));
  const offsets = offsetsOf(sizes);

  it("places items one after another from 0", () => {
    expect([...offsetsOf([5, 10, 1])]).toEqual([0, 5, 15, 16]);
    expect([...offsetsOf([])]).toEqual([0]);
  });

  it.each([
    [0, 1200],
    [offsets[10_000] + 3, 1200],
    [offsets[19_999], 1200],
    [offsets[20_000] + 5000, 1200],
    [-40, 0],
    [offsets[777], 60_000],
  ])("at scroll %d in %d px covers the items in sight", (scroll, width) => {
    const [first, end] = spanWindow(offsets, scroll, width);
    expect(first % CHUNK).toBe(0);
    expect(end).toBeLessThanOrEqual(sizes.length);
    expect(first).toBeLessThan(end);
    const from = Math.max(0, Math.min(scroll, offsets[sizes.length]));
    const to = Math.min(offsets[sizes.length], from + width);
    // The drawn items reach from before the view's start to past its end.
    expect(offsets[first]).toBeLessThanOrEqual(from);
    expect(end === sizes.length || offsets[end] >= to).toBe(true);
    expect(end - first).toBeLessThanOrEqual(4 * CHUNK + Math.ceil(width / 43));
  });

  it("moves only at chunk boundaries", () => {
    const at = (item: number) => spanWindow(offsets, offsets[item] + 1, 800);
    expect(at(CHUNK * 5)).toEqual(at(CHUNK * 5 + 1));
    expect(at(CHUNK * 5)).not.toEqual(at(CHUNK * 7));
  });

  it("of nothing is empty", () => {
    expect(spanWindow(offsetsOf([]), 0, 500)).toEqual([0, 0]);
  });
});

// Items of different heights, as the explorer's rows are (a name, a description, a flag line).
const mixed = offsetsOf([30, 45, 60, 30, 45]);
const even = (n: number) => offsetsOf(Array.from({ length: n }, () => 30));

describe("itemAt", () => {
  it.each([
    [0, 0],
    [29, 0],
    [30, 1],
    [74.5, 1],
    [75, 2],
    [209, 4],
    [5000, 4],
    [-10, 0],
  ])("position %d is in item %i", (y, item) => expect(itemAt(mixed, y)).toBe(item));

  it("of nothing is 0", () => expect(itemAt(offsetsOf([]), 100)).toBe(0));
});

describe("spanWindow over a list", () => {
  it.each([
    ["an empty list", 0, 0, 600, [0, 0]],
    ["a short list, all of it", 10, 0, 600, [0, 10]],
    ["the top of a long one", 10_000, 0, 600, [0, 2 * CHUNK]],
    ["scrolled to row 1000", 10_000, 30_000, 600, [960, 1056]],
    ["the end", 10_000, 300_000 - 600, 600, [9920, 10_000]],
    ["before it is measured", 10_000, 0, 0, [0, 2 * CHUNK]],
  ] as const)("%s", (_name, count, scrollTop, view, want) => {
    expect(spanWindow(even(count), scrollTop, view)).toEqual(want);
  });

  it("draws every row in sight, wherever the view stops", () => {
    const offsets = even(10_000);
    for (const top of [0, 17, 719, 720, 721, 123_456, 299_400]) {
      const [first, end] = spanWindow(offsets, top, 600);
      expect(first).toBeLessThanOrEqual(itemAt(offsets, top));
      expect(end).toBeGreaterThan(itemAt(offsets, top + 600 - 1));
      // Sight (20 rows) and less than two chunks beyond it on each side.
      expect(end - first).toBeLessThan(20 + 4 * CHUNK);
    }
  });
});

describe("scrollToShow", () => {
  it.each([
    ["in sight: no move", 2, 50, 200, 50],
    ["above: its top to the view's top", 1, 100, 200, 30],
    ["below: its bottom to the view's bottom", 4, 0, 100, 110],
    ["taller than the view: its top", 2, 0, 40, 75],
  ])("%s", (_name, index, scrollTop, view, want) => {
    expect(scrollToShow(mixed, index, scrollTop, view)).toBe(want);
  });
});
