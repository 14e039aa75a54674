// Backtick runs that hold any text: a fence or code span one backtick longer than the
// longest run inside, so that code in an argument or a "```" line in an answer cannot end
// it early and swallow what follows. Without backticks inside they are the plain three and one.

function longestBacktickRun(text: string): number {
  let longest = 0;
  for (const m of text.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  return longest;
}

export function fenceFor(text: string): string {
  return "`".repeat(Math.max(3, longestBacktickRun(text) + 1));
}

/** The text as one code span. A span whose text starts or ends with a backtick is padded with a space each side, which the renderer strips again. */
export function codeSpan(text: string): string {
  const run = longestBacktickRun(text);
  const marks = "`".repeat(run + 1);
  const pad = run > 0 && (text.startsWith("`") || text.endsWith("`")) ? " " : "";
  return `${marks}${pad}${text}${pad}${marks}`;
}
