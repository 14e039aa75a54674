// How tall the explorer's rows are. A row's height follows from what it shows (a name, a
// description line, a flag line), each line of a fixed height in the style sheet, so no row
// has to be drawn to be measured and the rows in sight follow from the scroll position
// alone (lib/windowRange.ts).

/** Heights in pixels; the style sheet gives `.item` rows and their lines exactly these. */
export const ROW_PADDING = 12;
export const NAME_LINE = 18;
export const SUB_LINE = 15;

export function rowHeight(hasDescription: boolean, flagged: boolean): number {
  return ROW_PADDING + NAME_LINE + (hasDescription ? SUB_LINE : 0) + (flagged ? SUB_LINE : 0);
}
