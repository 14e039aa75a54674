// A table view that can hold a hundred thousand rows: rows have one fixed height, so the
// rows in sight follow from the scroll position alone, and only they (with a margin) are
// drawn between two spacers that keep the scroll bar true. The window moves in steps of
// whole chunks, so scrolling re-renders once per chunk, not once per pixel.
import { memo, useCallback, useLayoutEffect, useRef, useState, type UIEvent } from "react";
import type { Table } from "../../result/toTable";
import { Highlighted } from "../common/Highlighted";

/** Row height in pixels; the style sheet gives rows exactly this height. */
export const ROW_HEIGHT = 24;
/** Rows are drawn from chunk boundaries, a chunk's worth beyond the view on each side. */
export const CHUNK = 32;
// The view's height before it is measured (the style sheet's maximum height).
const DEFAULT_VIEW = 420;

/** The rows [first, end) drawn for a scroll position and view height. */
export function rowWindow(count: number, scrollTop: number, viewHeight: number): [number, number] {
  const top = Math.max(0, Math.floor(Math.max(0, scrollTop - ROW_HEIGHT) / ROW_HEIGHT));
  const first = Math.max(0, Math.floor(top / CHUNK) * CHUNK - CHUNK);
  const inView = Math.ceil(Math.max(viewHeight, ROW_HEIGHT) / ROW_HEIGHT);
  const end = Math.min(count, (Math.floor(top / CHUNK) + 1) * CHUNK + inView + CHUNK);
  return [Math.min(first, count), end];
}

const Row = memo(function Row({ cells, width, query }: { cells: string[]; width: number; query: string }) {
  const out = [];
  for (let j = 0; j < width; j++) {
    out.push(
      <td key={j}>
        <Highlighted text={cells[j] ?? ""} query={query} />
      </td>,
    );
  }
  return <tr>{out}</tr>;
});

export function DataTable({ table, query }: { table: Table; query: string }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<[number, number]>(() => rowWindow(table.rows.length, 0, DEFAULT_VIEW));
  const count = table.rows.length;

  const place = useCallback(
    (el: HTMLElement) => {
      const next = rowWindow(count, el.scrollTop, el.clientHeight || DEFAULT_VIEW);
      setView((prev) => (prev[0] === next[0] && prev[1] === next[1] ? prev : next));
    },
    [count],
  );

  useLayoutEffect(() => {
    if (scroller.current) place(scroller.current);
  }, [place]);

  const onScroll = (e: UIEvent<HTMLDivElement>) => place(e.currentTarget);
  const [first, end] = view;
  const width = table.headers.length;
  const rows = [];
  for (let i = first; i < end; i++) rows.push(<Row key={i} cells={table.rows[i]} width={width} query={query} />);

  return (
    <div className="result-table-scroll selectable" ref={scroller} onScroll={onScroll} data-rows={count}>
      <table className="result-table mono">
        <thead>
          <tr>
            {table.headers.map((h, j) => (
              <th key={j}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {first > 0 && <tr className="spacer" aria-hidden="true" style={{ height: first * ROW_HEIGHT }} />}
          {rows}
          {end < count && <tr className="spacer" aria-hidden="true" style={{ height: (count - end) * ROW_HEIGHT }} />}
        </tbody>
      </table>
    </div>
  );
}
