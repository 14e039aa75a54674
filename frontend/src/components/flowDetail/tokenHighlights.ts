// Token colours painted through the CSS highlight registry where the web view has one: the
// text stays one text node and each coloured run is a static range, so a large body costs
// no elements at all and, unlike live ranges, slows no later change of the page.
import type { ColourRun } from "./colourRuns";

interface HighlightSet {
  add(range: AbstractRange): unknown;
  delete(range: AbstractRange): unknown;
}

interface Registry {
  get(name: string): HighlightSet | undefined;
  set(name: string, highlight: HighlightSet): unknown;
}

interface HighlightGlobals {
  CSS?: { highlights?: Registry };
  Highlight?: new () => HighlightSet;
  StaticRange?: typeof StaticRange;
}

function registry(): { highlights: Registry; make: new () => HighlightSet } | null {
  const g = globalThis as unknown as HighlightGlobals;
  const highlights = g.CSS?.highlights;
  if (highlights === undefined || typeof g.Highlight !== "function" || typeof g.StaticRange !== "function") return null;
  return { highlights, make: g.Highlight };
}

export function highlightsAvailable(): boolean {
  return registry() !== null;
}

/** Ranges added per task once the first lines are painted. */
export const LATER_RANGES_PER_TASK = 2000;

/**
 * Adds the coloured runs of `node`'s text to the registry under their class names and
 * returns the function that takes them out again. Runs that start before `firstEnd` are
 * painted at once; the rest follow in later tasks, a batch each, because the browser takes
 * in every range before its next paint and a large body has tens of thousands of them,
 * while its pane shows a few dozen lines.
 */
export function paintRuns(node: Text, runs: readonly ColourRun[], firstEnd = Infinity): () => void {
  const reg = registry();
  if (reg === null) return () => undefined;
  const added: [HighlightSet, StaticRange][] = [];
  const paint = (run: ColourRun): void => {
    if (run.cls === null) return;
    let set = reg.highlights.get(run.cls);
    if (set === undefined) {
      set = new reg.make();
      reg.highlights.set(run.cls, set);
    }
    const range = new StaticRange({ startContainer: node, startOffset: run.start, endContainer: node, endOffset: run.end });
    set.add(range);
    added.push([set, range]);
  };
  let next = 0;
  while (next < runs.length && runs[next].start < firstEnd) paint(runs[next++]);
  let timer: ReturnType<typeof setTimeout> | null = null;
  const paintLater = (): void => {
    const stop = Math.min(runs.length, next + LATER_RANGES_PER_TASK);
    while (next < stop) paint(runs[next++]);
    timer = next < runs.length ? setTimeout(paintLater, 0) : null;
  };
  if (next < runs.length) timer = setTimeout(paintLater, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
    for (const [set, range] of added) set.delete(range);
  };
}
