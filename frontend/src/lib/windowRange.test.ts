import { describe, expect, it } from "vitest";
import { offsetsOf, rowWindow, spanWindow, WINDOW_CHUNK as CHUNK } from "./windowRange";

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
