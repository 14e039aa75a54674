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

/**
 * Adds the coloured runs of `node`'s text to the registry under their class names and
 * returns the function that takes them out again.
 */
export function paintRuns(node: Text, runs: readonly ColourRun[]): () => void {
  const reg = registry();
  if (reg === null) return () => undefined;
  const added: [HighlightSet, StaticRange][] = [];
  for (const run of runs) {
    if (run.cls !== null) {
      let set = reg.highlights.get(run.cls);
      if (set === undefined) {
        set = new reg.make();
        reg.highlights.set(run.cls, set);
      }
      const range = new StaticRange({ startContainer: node, startOffset: run.start, endContainer: node, endOffset: run.end });
      set.add(range);
      added.push([set, range]);
    }
  }
  return () => {
    for (const [set, range] of added) set.delete(range);
  };
}
