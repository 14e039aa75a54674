// What the Markdown renderer is handed. Its time grows much faster than the text for long
// texts and for deep nesting (a line of a thousand ">" takes seconds, a hundred thousand
// never ends, and a few thousand overflow its stack), and answers and descriptions come
// from servers; beyond these bounds a text is shown as it stands.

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

export function drawsAsMarkdown(text: string): boolean {
  return text.length <= MARKDOWN_TEXT_LIMIT && deepestLineStart(text) <= MARKDOWN_NESTING_LIMIT;
}
