// Where the explorer's rows sit, so that a catalog of ten thousand items draws only the
// rows in sight. A row's height follows from what it shows (a name, a description line, a
// flag line), each line of a fixed height in the style sheet, so no row has to be drawn to
// be measured; the offsets give the rows in sight from the scroll position alone.

/** Heights in pixels; the style sheet gives `.item` rows and their lines exactly these. */
export const ROW_PADDING = 12;
export const NAME_LINE = 18;
export const SUB_LINE = 15;
/** Rows are drawn from chunk boundaries, a chunk's worth beyond the view on each side, so scrolling re-renders once per chunk. */
export const CHUNK = 24;

export function rowHeight(hasDescription: boolean, flagged: boolean): number {
  return ROW_PADDING + NAME_LINE + (hasDescription ? SUB_LINE : 0) + (flagged ? SUB_LINE : 0);
}

/** offsets[i] is the top of row i; offsets[n] the height of all rows. */
export function rowOffsets(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

/** The row at height y: the last row whose top is at or above it. */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The rows [first, end) drawn for a scroll position and view height. */
export function rowWindow(offsets: Float64Array, scrollTop: number, viewHeight: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  const top = rowAt(offsets, Math.max(0, scrollTop));
  const bottom = rowAt(offsets, Math.max(0, scrollTop) + Math.max(viewHeight, 1));
  const first = Math.max(0, (Math.floor(top / CHUNK) - 1) * CHUNK);
  const end = Math.min(count, (Math.floor(bottom / CHUNK) + 2) * CHUNK);
  return [first, end];
}

/** The scroll position that shows row `index` whole with the least movement from `scrollTop`. */
export function scrollToShow(offsets: Float64Array, index: number, scrollTop: number, viewHeight: number): number {
  const top = offsets[index];
  const bottom = offsets[index + 1];
  if (top < scrollTop) return top;
  // A row taller than the view shows its top.
  if (bottom > scrollTop + viewHeight) return Math.min(top, bottom - viewHeight);
  return scrollTop;
}
