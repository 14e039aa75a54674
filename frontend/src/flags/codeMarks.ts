// How outside text is written into the brief's Markdown so that it stays text: one-line
// texts as code spans, multi-line texts as fenced blocks. Either is one backtick longer
// than the longest run inside, so that code in an argument or a "```" line in an answer
// cannot end it early and swallow what follows. Without backticks inside they are the
// plain three and one.

/** Shown in a code span where the text breaks its line: a real break would end the span's paragraph and start a heading or a list of the text's own. */
export const LINE_BREAK_MARK = "⏎";

function longestBacktickRun(text: string): number {
  let longest = 0;
  for (const m of text.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  return longest;
}

export function fenceFor(text: string): string {
  return "`".repeat(Math.max(3, longestBacktickRun(text) + 1));
}

/** The lines of a fenced block holding the text; `info` follows the opening fence. */
export function fencedBlock(text: string, info = ""): string[] {
  const fence = fenceFor(text);
  return [fence + info, text, fence];
}

/**
 * The text as one code span on one line. A renderer strips one space from each side of a
 * span that starts and ends with one, and a span's marks must stay apart from backticks in
 * the text, so both get a padding space each side, which the renderer strips again. An empty
 * text would be no span at all: it is written as a span holding one space.
 */
export function codeSpan(text: string): string {
  const oneLine = text.replace(/\r\n|\r|\n/g, LINE_BREAK_MARK);
  if (oneLine === "") return "` `";
  const marks = "`".repeat(longestBacktickRun(oneLine) + 1);
  const spaced = oneLine.startsWith(" ") && oneLine.endsWith(" ") && oneLine.trim() !== "";
  const pad = oneLine.startsWith("`") || oneLine.endsWith("`") || spaced ? " " : "";
  return `${marks}${pad}${oneLine}${pad}${marks}`;
}
