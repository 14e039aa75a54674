// A table view that can hold a hundred thousand rows and tens of thousands of columns:
// rows have one fixed height and columns set widths, so what is in sight follows from the
// scroll position alone, and only those rows and columns (with a margin) are drawn, between
// spacers that keep both scroll bars true. The header row is windowed with the same columns
// as the body, so the two stay aligned. See lib/windowRange for how the window moves.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from "react";
import { cutAtCodePoint } from "../../lib/snapshot";
import { offsetsOf, rowWindow, spanWindow } from "../../lib/windowRange";
import type { Table } from "../../result/toTable";
import { Highlighted } from "../common/Highlighted";
import { columnChars, columnPx } from "./columnWidths";

/** Row height in pixels; the style sheet gives rows exactly this height. */
export const ROW_HEIGHT = 24;
// The view's size before it is measured (the style sheet's maximum height; a wide card).
const DEFAULT_HEIGHT = 420;
const DEFAULT_WIDTH = 1200;
// A cut cell shows this much of its text when pointed at.
const TITLE_CHARS = 1000;
// The window's ends move in steps of this many rows or columns. A table's layout costs more
// than its cells in proportion (Chromium: 5,000 cells near half a second, 1,400 a twentieth),
// so the margin beyond the view is kept smaller than a list's: about 35 rows × 40 columns.
const TABLE_CHUNK = 8;

interface Columns {
  chars: Uint16Array;
  offsets: Float64Array;
}

interface Window {
  rows: [number, number];
  columns: [number, number];
}

function windowFor(count: number, columns: Columns, el: HTMLElement | null): Window {
  const height = el?.clientHeight || DEFAULT_HEIGHT;
  const width = el?.clientWidth || DEFAULT_WIDTH;
  return {
    rows: rowWindow(count, el?.scrollTop ?? 0, height, ROW_HEIGHT, TABLE_CHUNK),
    columns: spanWindow(columns.offsets, el?.scrollLeft ?? 0, width, TABLE_CHUNK),
  };
}

const sameWindow = (a: Window, b: Window) =>
  a.rows[0] === b.rows[0] && a.rows[1] === b.rows[1] && a.columns[0] === b.columns[0] && a.columns[1] === b.columns[1];

// The cells left and right of the drawn columns stand in for the columns not drawn.
function Spacer({ width, head }: { width: number; head?: boolean }) {
  if (width <= 0) return null;
  return head ? <th className="spacer" aria-hidden="true" /> : <td className="spacer" aria-hidden="true" />;
}

const Cell = memo(function Cell({ text, chars, query }: { text: string; chars: number; query: string }) {
  return (
    <td title={text.length > chars ? cutAtCodePoint(text, TITLE_CHARS) : undefined}>
      <Highlighted text={text} query={query} />
    </td>
  );
});

interface RowProps {
  table: Table;
  row: number;
  columns: Columns;
  first: number;
  end: number;
  query: string;
}

const Row = memo(function Row({ table, row, columns, first, end, query }: RowProps) {
  const out = [];
  for (let j = first; j < end; j++) out.push(<Cell key={j} text={table.cell(row, j)} chars={columns.chars[j]} query={query} />);
  const total = columns.offsets.length - 1;
  return (
    <tr>
      <Spacer width={columns.offsets[first]} />
      {out}
      <Spacer width={columns.offsets[total] - columns.offsets[end]} />
    </tr>
  );
});

// A table of this many cells or more is drawn a task after the card that holds it: its
// column widths read every cell, and the answer's reading and the table's drawing are then
// two waits of the main thread rather than one twice as long.
const DEFERRED_CELLS = 200_000;

export function DataTable({ table, query }: { table: Table; query: string }) {
  const deferred = table.rowCount * table.headers.length >= DEFERRED_CELLS;
  const [ready, setReady] = useState<Table | null>(null);
  useEffect(() => {
    if (!deferred || ready === table) return;
    const timer = setTimeout(() => setReady(table), 0);
    return () => clearTimeout(timer);
  }, [deferred, ready, table]);
  if (deferred && ready !== table)
    return <div className="result-table-scroll" aria-busy="true" data-rows={table.rowCount} data-columns={table.headers.length} />;
  return <DrawnTable table={table} query={query} />;
}

function DrawnTable({ table, query }: { table: Table; query: string }) {
  const scroller = useRef<HTMLDivElement>(null);
  const count = table.rowCount;
  const columns = useMemo<Columns>(() => {
    const chars = columnChars(table);
    return { chars, offsets: offsetsOf(Array.from(chars, columnPx)) };
  }, [table]);
  const [view, setView] = useState<Window>(() => windowFor(count, columns, null));

  const place = useCallback(
    (el: HTMLElement) => {
      const next = windowFor(count, columns, el);
      setView((prev) => (sameWindow(prev, next) ? prev : next));
    },
    [count, columns],
  );

  useLayoutEffect(() => {
    if (scroller.current) place(scroller.current);
  }, [place]);

  const onScroll = (e: UIEvent<HTMLDivElement>) => place(e.currentTarget);
  const [first, end] = view.rows;
  // A window from before the table changed is clamped until the layout effect places it anew.
  const total = table.headers.length;
  const colEnd = Math.min(view.columns[1], total);
  const colFirst = Math.min(view.columns[0], colEnd);
  const rowEnd = Math.min(end, count);
  const rowFirst = Math.min(first, rowEnd);

  const cols = [];
  if (colFirst > 0) cols.push(<col key="before" style={{ width: columns.offsets[colFirst] }} />);
  for (let j = colFirst; j < colEnd; j++) cols.push(<col key={j} style={{ width: columns.offsets[j + 1] - columns.offsets[j] }} />);
  if (colEnd < total) cols.push(<col key="after" style={{ width: columns.offsets[total] - columns.offsets[colEnd] }} />);

  const heads = [];
  for (let j = colFirst; j < colEnd; j++) {
    const h = table.headers[j];
    heads.push(
      <th key={j} title={h.length > columns.chars[j] ? cutAtCodePoint(h, TITLE_CHARS) : undefined}>
        {h}
      </th>,
    );
  }
  const rows = [];
  for (let i = rowFirst; i < rowEnd; i++)
    rows.push(<Row key={i} table={table} row={i} columns={columns} first={colFirst} end={colEnd} query={query} />);

  return (
    <div className="result-table-scroll selectable" ref={scroller} onScroll={onScroll} data-rows={count} data-columns={total}>
      <table className="result-table mono" style={{ width: columns.offsets[total] }}>
        <colgroup>{cols}</colgroup>
        <thead>
          <tr>
            <Spacer width={columns.offsets[colFirst]} head />
            {heads}
            <Spacer width={columns.offsets[total] - columns.offsets[colEnd]} head />
          </tr>
        </thead>
        <tbody>
          {rowFirst > 0 && <tr className="spacer" aria-hidden="true" style={{ height: rowFirst * ROW_HEIGHT }} />}
          {rows}
          {rowEnd < count && <tr className="spacer" aria-hidden="true" style={{ height: (count - rowEnd) * ROW_HEIGHT }} />}
        </tbody>
      </table>
    </div>
  );
}
