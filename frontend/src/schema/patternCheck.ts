// Whether a string field's text matches its schema's pattern, decided without letting a
// server's pattern hold the page: compiled once per pattern text, run by the linear-time
// matcher within the build's step budget, and otherwise left to the server with a reason.
import { compilePattern, runPattern, type CompiledPattern, type PatternBudget } from "./patternMatcher";

/** Automaton steps all the pattern tests of one build may take: a few milliseconds. */
export const PATTERN_BUILD_STEPS = 2_000_000;

export const NOT_CHECKED_UNSUPPORTED = "pattern not checked (it uses lookaround or backreferences; the server will judge it)";
export const NOT_CHECKED_OVER_BUDGET = "pattern not checked (too long to test here; the server will judge it)";

export type PatternCheck = "match" | "mismatch" | "invalid" | typeof NOT_CHECKED_UNSUPPORTED | typeof NOT_CHECKED_OVER_BUDGET;

// Every keystroke rebuilds the whole form, so compiled patterns are kept by their text.
const compiled = new Map<string, CompiledPattern>();
const COMPILED_KEPT = 1024;

function compiledOf(source: string): CompiledPattern {
  let c = compiled.get(source);
  if (c === undefined) {
    if (compiled.size >= COMPILED_KEPT) compiled.clear();
    c = compilePattern(source);
    compiled.set(source, c);
  }
  return c;
}

/** The verdict on the text; "invalid" for a pattern that does not compile (it is ignored). */
export function checkPattern(source: string, text: string, budget: PatternBudget): PatternCheck {
  const c = compiledOf(source);
  if (c.kind === "invalid") return "invalid";
  if (c.kind === "unsupported") return NOT_CHECKED_UNSUPPORTED;
  const verdict = runPattern(c.program, text, budget);
  return verdict === "over-budget" ? NOT_CHECKED_OVER_BUDGET : verdict;
}
