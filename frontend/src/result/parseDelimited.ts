// Comma- and tab-separated rows, read by hand: CSV libraries let a quoted field run over
// line ends, which would make any text with a stray quote a one-row "table". Here a field
// never spans lines, and a line that ends inside quotes refuses the whole text.
//
// A wide answer holds millions of fields, so the text is split once into where each field
// begins and ends (two numbers a field, no strings), and a field's text is read from there
// only when it is asked for: a table drawn in part reads only the cells it draws.

/** Where the fields of a delimited text lie; every line has `width` fields. */
export interface DelimitedText {
  readonly text: string;
  readonly width: number;
  /** Lines, the header line included. */
  readonly lines: number;
  /** Field c of line r is text[starts[r × width + c], ends[r × width + c]), quotes and all. */
  readonly starts: Uint32Array;
  readonly ends: Uint32Array;
}

/**
 * The fields of delimited text, or null when it is not a table: fewer than two lines, a
 * first line with fewer than two fields, lines of different widths, or a quote left open
 * at a line's end. CR LF counts as LF; trailing line ends are ignored.
 */
export function splitDelimited(text: string, separator: string): DelimitedText | null {
  const sep = separator.charCodeAt(0);
  let end = text.length;
  while (end > 0 && text.charCodeAt(end - 1) === 0x0a) {
    end--;
    if (end > 0 && text.charCodeAt(end - 1) === 0x0d) end--;
  }
  const firstBreak = text.indexOf("\n");
  if (firstBreak < 0 || firstBreak >= end) return null;

  // The first line gives the width, the line breaks the number of lines and so the room
  // for the offsets, taken once the second line has shown the same width: most texts that
  // are not tables stop there and take no room.
  const width = scanLine(text, 0, lineEndOf(text, 0, end), sep, null, null, 0);
  if (width < 2) return null;
  const second = firstBreak + 1;
  if (scanLine(text, second, lineEndOf(text, second, end), sep, null, null, 0, width) !== width) return null;
  let lines = 1;
  for (let at = firstBreak; at >= 0 && at < end; at = text.indexOf("\n", at + 1)) lines++;
  const starts = new Uint32Array(lines * width);
  const ends = new Uint32Array(lines * width);

  let start = 0;
  for (let line = 0; line < lines; line++) {
    let next = text.indexOf("\n", start);
    if (next < 0 || next > end) next = end;
    if (scanLine(text, start, lineEndOf(text, start, end), sep, starts, ends, line * width, width) !== width) return null;
    start = next + 1;
  }
  return { text, width, lines, starts, ends };
}

// Where the line from `start` ends, its CR LF's CR left out.
function lineEndOf(text: string, start: number, end: number): number {
  let lineEnd = text.indexOf("\n", start);
  if (lineEnd < 0 || lineEnd > end) return end;
  // A CR that ends a line is half of a CR LF pair.
  if (lineEnd > start && text.charCodeAt(lineEnd - 1) === 0x0d) lineEnd--;
  return lineEnd;
}

/**
 * Finds the fields of text[from, to), writing their bounds from `at` when given; the number
 * of fields, -1 when a quote is still open at the end, or `limit` + 1 as soon as there are
 * more than `limit`. A field is quoted only when a quote opens it (or follows its quoted
 * part at once); a separator in quotes belongs to the field.
 */
function scanLine(
  text: string,
  from: number,
  to: number,
  sep: number,
  starts: Uint32Array | null,
  ends: Uint32Array | null,
  at: number,
  limit = Infinity,
): number {
  let count = 0;
  let fieldStart = from;
  // The field is still empty when its next character would be its first decoded one.
  let empty = true;
  let quoted = false;
  let quotedFrom = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (quoted) {
      if (c !== 0x22) continue;
      if (i + 1 < to && text.charCodeAt(i + 1) === 0x22) i++;
      else {
        quoted = false;
        // Nothing between the quotes leaves the field empty, open to quoting again.
        if (i > quotedFrom) empty = false;
      }
    } else if (c === 0x22 && empty) {
      quoted = true;
      quotedFrom = i + 1;
    } else if (c === sep) {
      if (count >= limit) return limit + 1;
      if (starts !== null) {
        starts[at + count] = fieldStart;
        ends![at + count] = i;
      }
      count++;
      fieldStart = i + 1;
      empty = true;
    } else empty = false;
  }
  if (quoted) return -1;
  if (count >= limit) return limit + 1;
  if (starts !== null) {
    starts[at + count] = fieldStart;
    ends![at + count] = to;
  }
  return count + 1;
}

/** The text of field `column` of line `line`, quotes taken off and doubled quotes made one. */
export function fieldText(d: DelimitedText, line: number, column: number): string {
  const k = line * d.width + column;
  const from = d.starts[k];
  const to = d.ends[k];
  // Only a quote that opens a field quotes it; elsewhere a quote is text.
  return d.text.charCodeAt(from) === 0x22 && from < to ? decodeField(d.text, from, to) : d.text.slice(from, to);
}

/** The length of fieldText, without making the text unless the field is quoted. */
export function fieldLength(d: DelimitedText, line: number, column: number): number {
  const k = line * d.width + column;
  const from = d.starts[k];
  const to = d.ends[k];
  return d.text.charCodeAt(from) === 0x22 && from < to ? decodeField(d.text, from, to).length : to - from;
}

// The field's text as scanLine reads it: a quote opens quoting only while nothing has been
// taken into the field; a quote after that is text.
function decodeField(text: string, from: number, to: number): string {
  let field = "";
  let quoted = false;
  let run = from;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (quoted) {
      if (c !== 0x22) continue;
      field += text.slice(run, i);
      if (i + 1 < to && text.charCodeAt(i + 1) === 0x22) {
        field += '"';
        i++;
      } else quoted = false;
      run = i + 1;
    } else if (c === 0x22 && field === "" && run === i) {
      quoted = true;
      run = i + 1;
    }
  }
  return field + text.slice(run, to);
}

/** The rows of delimited text as lists of fields, or null when it is not a table (see splitDelimited). */
export function parseDelimited(text: string, separator: string): string[][] | null {
  const d = splitDelimited(text, separator);
  if (d === null) return null;
  const rows: string[][] = [];
  for (let line = 0; line < d.lines; line++) {
    const fields: string[] = [];
    for (let c = 0; c < d.width; c++) fields.push(fieldText(d, line, c));
    rows.push(fields);
  }
  return rows;
}
