// The widths of a table's columns, set rather than measured: columns drawn only near sight
// cannot be sized by the browser from all their cells, and the horizontal window needs
// every column's place before any is drawn. A column is as wide as its longest text
// (header or held cell) in the table's monospace face, within bounds; a longer text is cut
// by the column with an ellipsis.
import type { Table } from "../../result/toTable";

/** The width of one character of the table's 12 px monospace face, a little generous. */
export const CHAR_PX = 7.5;
/** The cell's padding on both sides together (the style sheet gives 10 px each). */
export const CELL_PADDING_PX = 20;
/** Columns hold at least this many characters... */
export const MIN_COLUMN_CHARS = 3;
/** ...and at most this many; longer texts are cut. */
export const MAX_COLUMN_CHARS = 60;

/** How many characters each column holds. */
export function columnChars(table: Table): Uint16Array {
  const chars = new Uint16Array(table.headers.length);
  const fit = (length: number, column: number) => {
    if (chars[column] < MAX_COLUMN_CHARS) chars[column] = Math.min(MAX_COLUMN_CHARS, Math.max(chars[column], length));
  };
  table.headers.forEach((h, j) => fit(h.length, j));
  table.forEachHeldLength((length, _row, column) => {
    if (column < chars.length) fit(length, column);
  });
  for (let j = 0; j < chars.length; j++) chars[j] = Math.max(MIN_COLUMN_CHARS, chars[j]);
  return chars;
}

/** A column's width in pixels for the characters it holds. */
export function columnPx(chars: number): number {
  return Math.ceil(chars * CHAR_PX) + CELL_PADDING_PX;
}
