// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Table } from "../../result/toTable";
import { CHUNK, DataTable, ROW_HEIGHT, rowWindow } from "./DataTable";

afterEach(cleanup);

function bigTable(n: number): Table {
  return { headers: ["n", "word"], rows: Array.from({ length: n }, (_, i) => [String(i), i % 7 === 0 ? "seven" : "other"]) };
}

const bodyRows = (root: HTMLElement) => [...root.querySelectorAll("tbody tr:not(.spacer)")];
const spacerHeights = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>("tbody tr.spacer")].map((tr) => parseInt(tr.style.height, 10));

function scrollTo(el: HTMLElement, top: number, height = 420) {
  Object.defineProperty(el, "scrollTop", { value: top, configurable: true });
  Object.defineProperty(el, "clientHeight", { value: height, configurable: true });
  fireEvent.scroll(el);
}

describe("rowWindow", () => {
  it.each([
    [0, 0, 420],
    [10, 0, 420],
    [100_000, 0, 420],
    [100_000, 50_000 * ROW_HEIGHT, 420],
    [100_000, 99_999 * ROW_HEIGHT, 420],
    [100_000, 10 ** 9, 420],
    [100_000, -50, 0],
    [500, 123 * ROW_HEIGHT + 7, 2000],
  ])("rows %i at scroll %i in %i px cover the view", (count, top, height) => {
    const [first, end] = rowWindow(count, top, height);
    expect(first).toBeGreaterThanOrEqual(0);
    expect(end).toBeLessThanOrEqual(count);
    expect(first).toBeLessThanOrEqual(end);
    expect(first % CHUNK).toBe(0);
    const inViewFirst = Math.min(count, Math.max(0, Math.floor((Math.max(0, top) - ROW_HEIGHT) / ROW_HEIGHT)));
    const inViewEnd = Math.min(count, inViewFirst + Math.ceil(Math.max(height, ROW_HEIGHT) / ROW_HEIGHT));
    expect(first).toBeLessThanOrEqual(inViewFirst);
    expect(end).toBeGreaterThanOrEqual(inViewEnd);
    // The window stays a few chunks long however long the table is.
    expect(end - first).toBeLessThanOrEqual(3 * CHUNK + Math.ceil(Math.max(height, ROW_HEIGHT) / ROW_HEIGHT));
  });

  it("moves only at chunk boundaries", () => {
    const at = (row: number) => rowWindow(10_000, (row + 1) * ROW_HEIGHT, 420);
    expect(at(CHUNK * 3)).toEqual(at(CHUNK * 3 + CHUNK - 1));
    expect(at(CHUNK * 3)).not.toEqual(at(CHUNK * 4));
  });
});

describe("DataTable", () => {
  it("draws every row of a small table without spacers", () => {
    const { container } = render(<DataTable table={bigTable(5)} query="" />);
    expect(bodyRows(container).map((tr) => tr.firstElementChild?.textContent)).toEqual(["0", "1", "2", "3", "4"]);
    expect(spacerHeights(container)).toEqual([]);
    expect([...container.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["n", "word"]);
  });

  it("draws the rows in sight of a long table and keeps its full height", () => {
    const n = 100_000;
    const { container } = render(<DataTable table={bigTable(n)} query="seven" />);
    const scroller = container.querySelector(".result-table-scroll") as HTMLElement;
    const drawn = bodyRows(container);
    expect(drawn.length).toBeLessThan(200);
    expect(drawn[0].firstElementChild?.textContent).toBe("0");
    expect(spacerHeights(container)).toEqual([(n - drawn.length) * ROW_HEIGHT]);

    scrollTo(scroller, 50_000 * ROW_HEIGHT);
    const moved = bodyRows(container);
    const numbers = moved.map((tr) => Number(tr.firstElementChild?.textContent));
    expect(numbers).toContain(50_000);
    expect(numbers).toContain(50_016);
    expect(numbers).not.toContain(0);
    const [top, bottom] = spacerHeights(container);
    expect(top).toBe(numbers[0] * ROW_HEIGHT);
    expect(top + moved.length * ROW_HEIGHT + bottom).toBe(n * ROW_HEIGHT);
    // Drawn rows are consecutive: nothing is skipped between the spacers.
    expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
    expect(moved.filter((tr) => tr.querySelector("mark.hit")).length).toBe(numbers.filter((k) => k % 7 === 0).length);

    scrollTo(scroller, n * ROW_HEIGHT);
    const last = bodyRows(container).map((tr) => Number(tr.firstElementChild?.textContent));
    expect(last[last.length - 1]).toBe(n - 1);
    expect(spacerHeights(container)).toHaveLength(1);
  });

  it("fills rows shorter than the header", () => {
    const { container } = render(<DataTable table={{ headers: ["a", "b", "c"], rows: [["1"]] }} query="" />);
    expect([...container.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "", ""]);
  });
});
