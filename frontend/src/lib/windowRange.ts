// Which of many items a scrolling view draws: those in sight and a margin on each side,
// the window's ends moved in whole chunks, so that scrolling re-renders once per chunk and
// not once per pixel. Rows of one height follow from the scroll position alone; items of
// different sizes (a table's columns, the explorer's rows) from the running sum of their sizes.

/** The window's ends move in steps of this many items; a chunk's worth is drawn beyond the view. */
export const WINDOW_CHUNK = 32;

/**
 * The rows [first, end) drawn for a scroll position and view height, every row `rowHeight`
 * high. The row one above the top counts as in sight, for a sticky header row.
 */
export function rowWindow(
  count: number,
  scrollTop: number,
  viewHeight: number,
  rowHeight: number,
  chunk = WINDOW_CHUNK,
): [number, number] {
  const top = Math.max(0, Math.floor(Math.max(0, scrollTop - rowHeight) / rowHeight));
  const first = Math.max(0, Math.floor(top / chunk) * chunk - chunk);
  const inView = Math.ceil(Math.max(viewHeight, rowHeight) / rowHeight);
  const end = Math.min(count, (Math.floor(top / chunk) + 1) * chunk + inView + chunk);
  return [Math.min(first, count), end];
}

/** Where each item begins along the axis, and where the last ends: n + 1 offsets from 0. */
export function offsetsOf(sizes: ArrayLike<number>): Float64Array {
  const at = new Float64Array(sizes.length + 1);
  for (let i = 0; i < sizes.length; i++) at[i + 1] = at[i] + sizes[i];
  return at;
}

/** The item holding a position: the last whose offset is at or before it (0 for none). */
export function itemAt(offsets: Float64Array, position: number): number {
  let lo = 0;
  let hi = offsets.length - 2;
  if (hi < 0) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= position) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The items [first, end) drawn for a scroll offset and view size, items placed at `offsets`. */
export function spanWindow(offsets: Float64Array, scroll: number, viewSize: number, chunk = WINDOW_CHUNK): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  const start = Math.max(0, scroll);
  const firstSeen = itemAt(offsets, start);
  const lastSeen = itemAt(offsets, start + Math.max(viewSize, 0));
  const first = Math.max(0, Math.floor(firstSeen / chunk) * chunk - chunk);
  const end = Math.min(count, (Math.floor(lastSeen / chunk) + 2) * chunk);
  return [first, end];
}

/** The scroll offset that shows item `index` whole with the least movement from `scroll`. */
export function scrollToShow(offsets: Float64Array, index: number, scroll: number, viewSize: number): number {
  const start = offsets[index];
  const end = offsets[index + 1];
  if (start < scroll) return start;
  // An item larger than the view shows its start.
  if (end > scroll + viewSize) return Math.min(start, end - viewSize);
  return scroll;
}
