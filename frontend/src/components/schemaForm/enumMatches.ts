// Which values of a long enum a search keeps: those holding the typed text, letter case
// aside, in the enum's order. One pass over texts lower-cased once per enum, so a
// keystroke in a hundred thousand values costs a scan, not a redraw.

/** The values' texts lower-cased, for enumMatches. */
export function foldedTexts(texts: readonly string[]): string[] {
  return texts.map((t) => t.toLowerCase());
}

/** The indices of the values holding the query (all of them for an empty one), in order. */
export function enumMatches(folded: readonly string[], query: string): number[] {
  const q = query.toLowerCase();
  const out: number[] = [];
  for (let i = 0; i < folded.length; i++) if (q === "" || folded[i].includes(q)) out.push(i);
  return out;
}
