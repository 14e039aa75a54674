// Coloured runs of a JSON text, as few as the colours allow: a body of 64 KB opened and
// nested becomes several hundred KB of text, and one element per token would cost more
// than the text itself. Punctuation and unrecognised text take the pane's own dimmed
// colour, so they and white space stay plain text between the coloured runs, and
// neighbouring runs of one colour are joined.
import { jsonTokens, type JsonTokenKind } from "../../lib/jsonTokens";

/** A run of the text from `start` to `end`; `cls` is null for the pane's own colour. */
export interface ColourRun {
  cls: string | null;
  start: number;
  end: number;
}

function runClass(kind: JsonTokenKind): string | null {
  switch (kind) {
    case "key":
      return "jt-key";
    case "string":
      return "jt-string";
    case "number":
      return "jt-number";
    case "literal":
      return "jt-literal";
    default:
      return null;
  }
}

export function colourRuns(text: string): ColourRun[] {
  const runs: ColourRun[] = [];
  let cls: string | null = null;
  let start = 0;
  let at = 0;
  for (const token of jsonTokens(text)) {
    // White space looks the same in any colour: it joins whatever run it is in.
    const next: string | null = token.kind === "space" ? cls : runClass(token.kind);
    if (next !== cls) {
      if (at > start) runs.push({ cls, start, end: at });
      cls = next;
      start = at;
    }
    at += token.text.length;
  }
  if (at > start) runs.push({ cls, start, end: at });
  return runs;
}

// The last few texts coloured: switching the layout or the find text back to empty draws
// the same texts again, and the detail holds two of them at a time.
const CACHE_SIZE = 4;
const cache = new Map<string, ColourRun[]>();

export function cachedColourRuns(text: string): ColourRun[] {
  const hit = cache.get(text);
  if (hit !== undefined) {
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const runs = colourRuns(text);
  cache.set(text, runs);
  if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  return runs;
}
