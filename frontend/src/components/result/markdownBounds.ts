// What the Markdown renderer is handed. Its time grows much faster than the text for long
// texts and for deep nesting (a line of a thousand ">" takes seconds, a hundred thousand
// never ends, and a few thousand overflow its stack), and answers and descriptions come
// from servers; beyond these bounds a text is shown as it stands.
//
// Length and depth alone are no bound: within 64 KB, "*_" repeated takes the renderer tens
// of seconds (each delimiter is weighed against every earlier one of its paragraph), and
// setext underlines and list items grow faster than their count. So a text is also weighed
// before it is handed over: every line, every line that opens a block, every run of inline
// markup and every setext underline costs work units, priced from the renderer's time for
// each on its own (about 3 µs a unit on a loaded machine). A text over the budget, or with
// more markup runs in one paragraph, setext underlines or list items than the renderer takes
// in about linear time, is shown as text. The budget lets ordinary documents through to the
// length limit (a dense 50 KB reference weighs 180,000 units, 0.5 to 0.7 s of script), and
// the most any text within it costs is under a second.

export const MARKDOWN_TEXT_LIMIT = 64 * 1024;
export const MARKDOWN_NESTING_LIMIT = 32;

const isBlank = (c: number) => c === 0x20 || c === 0x09;

/**
 * The deepest line start: block quote markers, list markers ("-", "*" or "+", or digits and
 * "." or ")", each followed by a blank) and indentation in steps of two. A rule of dashes or
 * stars opens nothing and counts nothing.
 */
function deepestLineStart(text: string): number {
  let deepest = 0;
  let i = 0;
  while (i < text.length) {
    let depth = 0;
    let spaces = 0;
    for (;;) {
      const c = text.charCodeAt(i);
      if (c === 0x20) spaces++;
      else if (c === 0x09) spaces += 4;
      else if (c === 0x3e) depth++;
      else if ((c === 0x2d || c === 0x2a || c === 0x2b) && isBlank(text.charCodeAt(i + 1))) depth++;
      else if (c >= 0x30 && c <= 0x39) {
        let end = i;
        while (end < text.length && end - i < 9 && text.charCodeAt(end) >= 0x30 && text.charCodeAt(end) <= 0x39) end++;
        const mark = text.charCodeAt(end);
        if (!((mark === 0x2e || mark === 0x29) && isBlank(text.charCodeAt(end + 1)))) break;
        depth++;
        i = end;
      } else break;
      i++;
      deepest = Math.max(deepest, depth + (spaces >> 1));
    }
    const next = text.indexOf("\n", i);
    if (next < 0) break;
    i = next + 1;
  }
  return deepest;
}

export const MARKDOWN_WORK_LIMIT = 240_000;
export const WORK_PER_LINE = 15;
export const WORK_PER_BLOCK = 60;
export const WORK_PER_BLANK_LINE = 40;
export const WORK_PER_MARKUP_RUN = 30;
export const WORK_PER_SETEXT_UNDERLINE = 250;
// Past these the renderer's time grows faster than their count: 4,096 runs in one paragraph
// take 0.4 s and 16,384 take 2 s; 2,048 setext underlines take 5 s; 1,000 list items 0.1 to
// 0.4 s, 4,000 of them 0.9 to 5 s (nested ones the most).
export const MARKUP_RUNS_PER_PARAGRAPH_LIMIT = 1_000;
export const SETEXT_UNDERLINE_LIMIT = 200;
export const LIST_ITEM_LIMIT = 800;

// Emphasis and code spans are delimited by runs of one character ("***" is one delimiter);
// brackets, autolinks and raw HTML, entities and escapes by each character.
const isRunMarkup = (c: number) => c === 0x2a || c === 0x5f || c === 0x60;
const isMarkup = (c: number) => c === 0x5b || c === 0x5d || c === 0x3c || c === 0x21 || c === 0x26 || c === 0x5c;

/** What a line that begins at `i` opens: a setext underline, a list item, another block, or nothing. */
function lineOpens(text: string, i: number, end: number): "setext" | "item" | "block" | "blank" | null {
  while (i < end && isBlank(text.charCodeAt(i))) i++;
  if (i === end) return "blank";
  const c = text.charCodeAt(i);
  if (c === 0x3d || c === 0x2d) {
    let j = i;
    while (j < end && (text.charCodeAt(j) === c || isBlank(text.charCodeAt(j)))) j++;
    if (j === end) return "setext";
  }
  // A line opening with "[" may define a link reference, which every later link consults.
  if (c === 0x3e || c === 0x23 || c === 0x5b) return "block";
  if ((c === 0x2d || c === 0x2a || c === 0x2b) && (i + 1 === end || isBlank(text.charCodeAt(i + 1)))) return "item";
  if ((c === 0x60 || c === 0x7e) && text.charCodeAt(i + 1) === c && text.charCodeAt(i + 2) === c) return "block";
  if (c >= 0x30 && c <= 0x39) {
    let j = i;
    while (j < end && j - i < 9 && text.charCodeAt(j) >= 0x30 && text.charCodeAt(j) <= 0x39) j++;
    const mark = text.charCodeAt(j);
    if ((mark === 0x2e || mark === 0x29) && (j + 1 === end || isBlank(text.charCodeAt(j + 1)))) return "item";
  }
  return null;
}

/**
 * The renderer's work for the text, in the units above; it stops counting past `limit`. A
 * paragraph with too many markup runs, or a text with too many setext underlines or list
 * items, weighs Infinity.
 */
export function markdownWork(text: string, limit = Infinity): number {
  let work = 0;
  let runs = 0;
  let underlines = 0;
  let items = 0;
  let i = 0;
  while (i < text.length && work <= limit) {
    const nl = text.indexOf("\n", i);
    const end = nl < 0 ? text.length : nl;
    work += WORK_PER_LINE;
    const opens = lineOpens(text, i, end);
    if (opens === "setext") {
      work += WORK_PER_SETEXT_UNDERLINE;
      if (++underlines > SETEXT_UNDERLINE_LIMIT) return Infinity;
    } else if (opens === "item") {
      work += WORK_PER_BLOCK;
      if (++items > LIST_ITEM_LIMIT) return Infinity;
    } else if (opens === "block") work += WORK_PER_BLOCK;
    else if (opens === "blank") work += WORK_PER_BLANK_LINE;
    // Inline markup is weighed within its paragraph: a blank line or a line opening a
    // heading, list item or fence starts another. Quote and bracket lines may continue one.
    if (opens === "blank" || opens === "item" || (opens === "block" && startsInlineAnew(text, i, end))) runs = 0;
    let prev = -1;
    for (let j = i; j < end && work <= limit; j++) {
      const c = text.charCodeAt(j);
      if (isMarkup(c) || (c !== prev && isRunMarkup(c))) {
        work += WORK_PER_MARKUP_RUN;
        if (++runs > MARKUP_RUNS_PER_PARAGRAPH_LIMIT) return Infinity;
      }
      prev = c;
    }
    i = end + 1;
  }
  return work;
}

/** Whether a block-opening line begins inline content of its own (not a quote or bracket). */
function startsInlineAnew(text: string, i: number, end: number): boolean {
  while (i < end && isBlank(text.charCodeAt(i))) i++;
  const c = text.charCodeAt(i);
  return c !== 0x3e && c !== 0x5b;
}

export function drawsAsMarkdown(text: string): boolean {
  return (
    text.length <= MARKDOWN_TEXT_LIMIT &&
    deepestLineStart(text) <= MARKDOWN_NESTING_LIMIT &&
    markdownWork(text, MARKDOWN_WORK_LIMIT) <= MARKDOWN_WORK_LIMIT
  );
}
