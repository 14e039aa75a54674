// Case-blind text search whose matches are offsets and lengths in the text itself. Both
// sides are lower-cased to compare, but lower-casing can lengthen a text ("İ" becomes two
// units), so offsets in the lower-cased copy would drift after such a character; they are
// mapped back, and a match is widened to whole characters so that no highlight starts or
// ends inside a surrogate pair or inside one character's lower-case form.

export interface Match {
  offset: number;
  length: number;
}

export interface Run {
  text: string;
  marked: boolean;
}

// Where lower-casing changed a character's length: its place in the lower-cased copy and
// in the text, and both lengths. Sorted; empty for nearly every text.
interface Stretch {
  at: number;
  from: number;
  atLength: number;
  fromLength: number;
}

interface Folded {
  text: string;
  lower: string;
  stretches: Stretch[];
}

// Final sigma lower-cases by context; comparing both forms as one keeps the fold a
// character-by-character map and makes "ς" and "σ" find each other.
function lowerCase(s: string): string {
  const lower = s.toLowerCase();
  return lower.includes("ς") ? lower.replaceAll("ς", "σ") : lower;
}

function fold(text: string): Folded {
  const lower = lowerCase(text);
  const stretches: Stretch[] = [];
  if (lower.length !== text.length) {
    let at = 0;
    for (let i = 0; i < text.length; ) {
      const c = text.charCodeAt(i);
      if (c < 0x80) {
        i++;
        at++;
        continue;
      }
      const cp = text.codePointAt(i)!;
      const fromLength = cp > 0xffff ? 2 : 1;
      const atLength = lowerCase(String.fromCodePoint(cp)).length;
      if (atLength !== fromLength) stretches.push({ at, from: i, atLength, fromLength });
      i += fromLength;
      at += atLength;
    }
  }
  return { text, lower, stretches };
}

// The last folded text: typing in a find field searches the same text again and again.
let lastFold: Folded | null = null;

function folded(text: string): Folded {
  if (lastFold === null || lastFold.text !== text) lastFold = fold(text);
  return lastFold;
}

/** The last stretch starting at or before `pos` by the key, or -1. */
function stretchBefore(stretches: Stretch[], pos: number, key: "at" | "from"): number {
  let lo = 0;
  let hi = stretches.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (stretches[mid][key] <= pos) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The text span [start, end) that lower-cased units [at, at + length) came from. */
function toText(f: Folded, at: number, length: number): [number, number] {
  const startOf = (pos: number): number => {
    const k = stretchBefore(f.stretches, pos, "at");
    if (k < 0) return pos;
    const s = f.stretches[k];
    if (pos < s.at + s.atLength) return s.from;
    return s.from + s.fromLength + (pos - s.at - s.atLength);
  };
  const endOf = (last: number): number => {
    const k = stretchBefore(f.stretches, last, "at");
    if (k < 0) return last + 1;
    const s = f.stretches[k];
    if (last < s.at + s.atLength) return s.from + s.fromLength;
    return s.from + s.fromLength + (last - s.at - s.atLength) + 1;
  };
  return widened(f.text, startOf(at), endOf(at + length - 1));
}

/** The span [start, end) of the text widened so that it splits no surrogate pair. */
function widened(t: string, start: number, end: number): [number, number] {
  if (start > 0 && isLow(t.charCodeAt(start)) && isHigh(t.charCodeAt(start - 1))) start--;
  if (end < t.length && isHigh(t.charCodeAt(end - 1)) && isLow(t.charCodeAt(end))) end++;
  return [start, end];
}

/** The place in the lower-cased copy where the text's offset `pos` begins. */
function toLower(f: Folded, pos: number): number {
  const k = stretchBefore(f.stretches, pos, "from");
  if (k < 0) return pos;
  const s = f.stretches[k];
  if (pos < s.from + s.fromLength) return s.at;
  return s.at + s.atLength + (pos - s.from - s.fromLength);
}

function isHigh(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLow(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff;
}

/**
 * Case-blind matches of the query as pairs of start and end offsets in the text, packed:
 * [start0, end0, start1, end1, …]. One letter can match a million times in a large answer,
 * and a million small objects cost the page more than the search itself.
 */
export function findMatchSpans(text: string, query: string): Int32Array {
  if (query === "" || text === "") return NO_SPANS;
  // A find field and the view under it ask for the same matches: one search serves both.
  if (lastFind !== null && lastFind.text === text && lastFind.query === query) return lastFind.spans;
  const spans = search(folded(text), lowerCase(query));
  lastFind = { text, query, spans };
  return spans;
}

const NO_SPANS = new Int32Array(0);
let lastFind: { text: string; query: string; spans: Int32Array } | null = null;

/** Packed spans that grow as matches are added. */
class SpanList {
  out = new Int32Array(1024);
  n = 0;
  push(start: number, end: number) {
    if (this.n + 2 > this.out.length) {
      const grown = new Int32Array(this.out.length * 2);
      grown.set(this.out);
      this.out = grown;
    }
    this.out[this.n++] = start;
    this.out[this.n++] = end;
  }
  spans(): Int32Array {
    return this.out.subarray(0, this.n);
  }
}

/**
 * Adds the matches in `f` that start at or after `lastEnd` and before `before` (offsets in
 * f.text), each shifted by `shift`; returns the end of the last one added, or `lastEnd`.
 */
function searchInto(f: Folded, q: string, list: SpanList, lastEnd: number, before: number, shift: number): number {
  // Nearly every text has no stretch: offsets in the lower-cased copy are the text's own.
  const plain = f.stretches.length === 0;
  let from = plain ? lastEnd : toLower(f, lastEnd);
  for (;;) {
    const at = f.lower.indexOf(q, from);
    if (at < 0) break;
    const [start, end] = plain ? widened(f.text, at, at + q.length) : toText(f, at, q.length);
    if (start >= before) break;
    if (start >= lastEnd) {
      list.push(start + shift, end + shift);
      lastEnd = end;
    }
    from = Math.max(at + q.length, plain ? end : toLower(f, end));
  }
  return lastEnd;
}

function search(f: Folded, q: string): Int32Array {
  const list = new SpanList();
  searchInto(f, q, list, 0, Infinity, 0);
  return list.spans();
}

/**
 * The search of findMatchSpans over a large text, a slice at a time, so that no one step
 * holds the page for long: step() searches the next slice (folding only that slice, with
 * enough of the next one to find a match that crosses the cut) and tells whether more
 * remain; spans() gives what is found so far. Once done, the spans are findMatchSpans's.
 */
export class SlicedSearch {
  private readonly q: string;
  private readonly list = new SpanList();
  private at = 0;
  private lastEnd = 0;

  constructor(
    readonly text: string,
    readonly query: string,
    private readonly sliceChars = 256 * 1024,
  ) {
    this.q = lowerCase(query);
  }

  get done(): boolean {
    return this.q === "" || this.at >= this.text.length;
  }

  step(): boolean {
    if (this.done) return false;
    const t = this.text;
    let cut = Math.min(t.length, this.at + this.sliceChars);
    if (cut < t.length && isLow(t.charCodeAt(cut)) && isHigh(t.charCodeAt(cut - 1))) cut++;
    // Lower-casing never shortens a character, so a match of the query's folded length
    // starting before the cut ends within that many units of it; two more keep a widened
    // match's surrogate pair whole.
    let reach = Math.min(t.length, cut + this.q.length + 2);
    if (reach < t.length && isLow(t.charCodeAt(reach)) && isHigh(t.charCodeAt(reach - 1))) reach++;
    const f = fold(t.slice(this.at, reach));
    const end = searchInto(f, this.q, this.list, Math.max(0, this.lastEnd - this.at), cut - this.at, this.at);
    this.lastEnd = Math.max(this.lastEnd, end + this.at);
    this.at = cut;
    return !this.done;
  }

  spans(): Int32Array {
    return this.list.spans();
  }
}

/**
 * Case-blind matches of the query, from the start, each search resuming where the last
 * match ended (matches never overlap), as offsets and lengths in the text. Callers pass
 * the trimmed query; an empty one matches nothing.
 */
export function findMatches(text: string, query: string): Match[] {
  const spans = findMatchSpans(text, query);
  const out: Match[] = [];
  for (let k = 0; k < spans.length; k += 2) out.push({ offset: spans[k], length: spans[k + 1] - spans[k] });
  return out;
}

export function countMatches(text: string, query: string): number {
  return findMatchSpans(text, query).length / 2;
}

/** The text as runs of plain and marked text; one plain run when nothing matches. */
export function highlightMatches(text: string, query: string): Run[] {
  const matches = findMatches(text, query);
  if (matches.length === 0) return [{ text, marked: false }];
  const runs: Run[] = [];
  let at = 0;
  for (const m of matches) {
    if (m.offset > at) runs.push({ text: text.slice(at, m.offset), marked: false });
    runs.push({ text: text.slice(m.offset, m.offset + m.length), marked: true });
    at = m.offset + m.length;
  }
  if (at < text.length) runs.push({ text: text.slice(at), marked: false });
  return runs;
}
