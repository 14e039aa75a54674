// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { denseTable, toTable, type Table } from "../../result/toTable";
import { columnPx, MAX_COLUMN_CHARS } from "./columnWidths";
import { DataTable, ROW_HEIGHT } from "./DataTable";

afterEach(cleanup);

function bigTable(n: number): Table {
  return denseTable(["n", "word"], Array.from({ length: n }, (_, i) => [String(i), i % 7 === 0 ? "seven" : "other"]));
}

const bodyRows = (root: HTMLElement) => [...root.querySelectorAll("tbody tr:not(.spacer)")];
const spacerHeights = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLElement>("tbody tr.spacer")].map((tr) => parseInt(tr.style.height, 10));

// A table of many cells is drawn a task after its first render.
async function renderDrawn(table: Table, query: string) {
  const view = render(<DataTable table={table} query={query} />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return view;
}

function scrollTo(el: HTMLElement, top: number, height = 420, left = 0, width = 1000) {
  Object.defineProperty(el, "scrollTop", { value: top, configurable: true });
  Object.defineProperty(el, "clientHeight", { value: height, configurable: true });
  Object.defineProperty(el, "scrollLeft", { value: left, configurable: true });
  Object.defineProperty(el, "clientWidth", { value: width, configurable: true });
  fireEvent.scroll(el);
}

describe("DataTable", () => {
  it("draws every row of a small table without spacers", () => {
    const { container } = render(<DataTable table={bigTable(5)} query="" />);
    expect(bodyRows(container).map((tr) => tr.firstElementChild?.textContent)).toEqual(["0", "1", "2", "3", "4"]);
    expect(spacerHeights(container)).toEqual([]);
    expect([...container.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["n", "word"]);
  });

  it("draws a table of many cells a task after its box, which says how large it is meanwhile", async () => {
    const { container } = render(<DataTable table={bigTable(100_000)} query="" />);
    const box = container.querySelector(".result-table-scroll") as HTMLElement;
    expect([box.getAttribute("aria-busy"), box.dataset.rows, box.dataset.columns]).toEqual(["true", "100000", "2"]);
    expect(container.querySelector("table")).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(bodyRows(container).length).toBeGreaterThan(0);
    expect(container.querySelector(".result-table-scroll")!.getAttribute("aria-busy")).toBeNull();
  });

  it("draws the rows in sight of a long table and keeps its full height", async () => {
    const n = 100_000;
    const { container } = await renderDrawn(bigTable(n), "seven");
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
    const { container } = render(<DataTable table={denseTable(["a", "b", "c"], [["1"]])} query="" />);
    expect([...container.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "", ""]);
  });
});

describe("DataTable with many columns", () => {
  // 12 rows of 20,000 columns, cell "r.c".
  const WIDTH = 20_000;
  const wide = denseTable(
    Array.from({ length: WIDTH }, (_, j) => `c${j}`),
    Array.from({ length: 12 }, (_, r) => Array.from({ length: WIDTH }, (_, j) => `${r}.${j}`)),
  );
  const colWidths = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>("col")].map((c) => parseFloat(c.style.width));
  const heads = (root: HTMLElement) => [...root.querySelectorAll("thead th:not(.spacer)")].map((th) => th.textContent);
  const firstCells = (tr: Element) => [...tr.querySelectorAll("td:not(.spacer)")].map((td) => td.textContent);

  it("draws the columns in sight in the header and every row, the rest as spacers of their width", async () => {
    const { container } = await renderDrawn(wide, "");
    const scroller = container.querySelector(".result-table-scroll") as HTMLElement;
    const table = container.querySelector("table") as HTMLElement;
    // A column is as wide as its longest cell, "11.{j}".
    const px = Array.from({ length: WIDTH }, (_, j) => columnPx(3 + String(j).length));
    const at = (j: number) => px.slice(0, j).reduce((a, b) => a + b, 0);
    const full = at(WIDTH);
    expect(parseFloat(table.style.width)).toBe(full);
    const drawn = heads(container);
    expect(drawn[0]).toBe("c0");
    expect(drawn.length).toBeLessThan(200);
    expect(container.querySelectorAll("td:not(.spacer)").length).toBeLessThan(200 * 150);

    scrollTo(scroller, 0, 420, at(10_000) + 5, 1000);
    const names = heads(container);
    expect(names).toContain("c10000");
    expect(names).toContain(`c${10_000 + Math.ceil(1000 / px[10_000])}`);
    const firstColumn = Number(names[0]!.slice(1));
    expect(names).toEqual(names.map((_, i) => `c${firstColumn + i}`));
    // Header and body hold the same columns, and spacers plus drawn columns make the full width.
    for (const tr of bodyRows(container)) {
      const r = tr.querySelector("td:not(.spacer)")!.textContent!.split(".")[0];
      expect(firstCells(tr)).toEqual(names.map((n) => `${r}.${n!.slice(1)}`));
      expect(tr.querySelectorAll("td.spacer").length).toBe(2);
    }
    const widths = colWidths(container);
    expect(widths[0]).toBe(at(firstColumn));
    expect(widths.slice(1, -1)).toEqual(px.slice(firstColumn, firstColumn + names.length));
    expect(widths.reduce((a, b) => a + b, 0)).toBe(full);

    scrollTo(scroller, 0, 420, full, 1000);
    const last = heads(container);
    expect(last[last.length - 1]).toBe(`c${WIDTH - 1}`);
    expect(container.querySelectorAll("thead th.spacer").length).toBe(1);
  });

  it("sizes a column by its longest text within bounds and cuts longer ones with their text as a title", () => {
    const long = "x".repeat(5000);
    const table: Table = toTable(JSON.stringify([{ id: 1, note: long }, { id: 22, other: "é" }]), "json")!;
    const { container } = render(<DataTable table={table} query="" />);
    expect(heads(container)).toEqual(["id", "note", "other"]);
    expect(colWidths(container)).toEqual([columnPx(3), columnPx(MAX_COLUMN_CHARS), columnPx(5)]);
    const cells = [...container.querySelectorAll("td")];
    expect(cells.map((td) => td.textContent)).toEqual(["1", long, "", "22", "", "é"]);
    expect(cells[1].title).toBe("x".repeat(1000));
    expect(cells[0].title).toBe("");
  });
});
