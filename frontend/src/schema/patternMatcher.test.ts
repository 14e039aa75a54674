import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { buildArguments } from "./buildArguments";
import { compileInputSchema } from "./compileInputSchema";
import { checkPattern, NOT_CHECKED_OVER_BUDGET, NOT_CHECKED_UNSUPPORTED } from "./patternCheck";
import { compilePattern, runPattern } from "./patternMatcher";

function verdict(pattern: string, text: string, steps = 1e7) {
  const c = compilePattern(pattern);
  if (c.kind !== "program") return c.kind;
  return runPattern(c.program, text, { steps });
}

describe("the linear-time pattern matcher", () => {
  // Each agrees with the browser's RegExp, which is safe on these small cases.
  it.each([
    ["b+", "abbc"],
    ["^\\d+$", "12a"],
    ["^\\d+$", "123"],
    ["^\\p{L}+$", "héllo"],
    ["^\\P{L}$", "1"],
    ["^[\\w-]+$", "a-b"],
    ["^[^\\s]+$", "a\u00a0b"],
    ["^\\S+$", "a\u2028"],
    ["^.$", "😀"],
    ["^..$", "😀"],
    ["^[😀]$", "😀"],
    ["^\\u{1F600}$", "😀"],
    ["^\\uD83D\\uDE00$", "😀"],
    ["^a{2,3}$", "aaaa"],
    ["^a{2,}b?$", "aaab"],
    ["^a{3}$", "aaa"],
    ["x{", "x{"],
    ["^(?:ab|cd)+$", "abcdab"],
    ["^(?<word>[a-z]+)-\\1?$", "ab-"],
    ["\\bfoo\\b", "a foo"],
    ["\\Bfoo", "afoo"],
    ["^$", ""],
    ["a|^$", ""],
    ["[]", "a"],
    ["[^]", "\n"],
    ["^[a-c\\d]*$", "ab3c"],
    ["^[\\b]$", "\b"],
    ["^\\x41\\cJ\\0$", "A\n\0"],
    ["^(a*)*b$", "aaaa"],
    ["^(a|a?)+$", "aaab"],
    ["^[\\u0000-\\uFFFF]$", "😀"],
  ])("%s on %j gives what RegExp gives", (pattern, text) => {
    const c = compilePattern(pattern);
    if (pattern.includes("\\1")) {
      expect(c.kind).toBe("unsupported");
      return;
    }
    expect(c.kind).toBe("program");
    const native = (() => {
      try {
        return new RegExp(pattern, "u");
      } catch {
        return new RegExp(pattern);
      }
    })();
    expect(verdict(pattern, text)).toBe(native.test(text) ? "match" : "mismatch");
  });

  it.each([
    ["a nested repetition", "^([a-zA-Z0-9]+\\s?)*$", "a".repeat(47) + ","],
    ["a repeated repetition", "^(a+)+$", "a".repeat(30) + "!"],
    ["overlapping alternatives", "^(a|aa)*$", "a".repeat(5000) + "!"],
    ["stacked stars", "^a*a*a*a*a*a*a*a*a*b$", "a".repeat(5000)],
  ])("decides %s in steps linear in the text", (_name, pattern, text) => {
    const c = compilePattern(pattern);
    if (c.kind !== "program") throw new Error(c.kind);
    const budget = { steps: 1e9 };
    expect(runPattern(c.program, text, budget)).toBe("mismatch");
    const used = 1e9 - budget.steps;
    expect(used).toBeLessThanOrEqual(4 * c.program.op.length * (text.length + 1));
  });

  it.each([
    ["a backreference", "^(a)\\1$"],
    ["a named backreference", "^(?<x>a)\\k<x>$"],
    ["a lookahead", "^(?=a)a$"],
    ["a negative lookahead", "^(?!b)a$"],
    ["a lookbehind", "(?<=a)b"],
    ["a negative lookbehind", "(?<!a)b"],
    ["a repetition too large to unroll", "^(a{1000}){1000}$"],
  ])("leaves %s to the server", (_name, pattern) => {
    expect(compilePattern(pattern).kind).toBe("unsupported");
    expect(checkPattern(pattern, "a", { steps: 1e6 })).toBe(NOT_CHECKED_UNSUPPORTED);
  });

  it("agrees with RegExp on random small patterns", () => {
    const atom = fc.constantFrom("a", "b", ".", "\\d", "\\w", "\\s", "[ab]", "[^a]", "[a-c]", "😀", "\\b", "^", "$", "\\u0062");
    const pattern: fc.Arbitrary<string> = fc.letrec<{ p: string }>((tie) => ({
      p: fc.oneof(
        { depthSize: "small", withCrossShrink: true },
        atom,
        fc.tuple(tie("p"), tie("p")).map(([x, y]) => x + y),
        fc.tuple(tie("p"), tie("p")).map(([x, y]) => `(?:${x}|${y})`),
        fc
          .tuple(tie("p"), fc.constantFrom("*", "+", "?", "{2}", "{1,2}", "{0,}", "*?"))
          .map(([x, q]) => `(${x.replace(/[\^$]|\\b/g, "a")})${q}`),
      ),
    })).p;
    const text = fc.array(fc.constantFrom("a", "b", "c", "1", " ", "😀", "\n", "_"), { maxLength: 10 }).map((xs) => xs.join(""));
    fc.assert(
      fc.property(pattern, text, fc.boolean(), (p, t, unicode) => {
        let native: RegExp;
        try {
          native = new RegExp(p, unicode ? "u" : "");
        } catch {
          return;
        }
        const c = compilePattern(p);
        if (c.kind !== "program") return;
        // The matcher reads the pattern in the dialect it compiles in; the test follows it.
        if (c.program.unicode !== unicode) return;
        expect(runPattern(c.program, t, { steps: 1e7 })).toBe(native.test(t) ? "match" : "mismatch");
      }),
      { numRuns: 3000 },
    );
  });
});

describe("the pattern check's step budget", () => {
  it.each([
    ["a budget that suffices", 1e6, "match"],
    ["a budget that runs out", 50, NOT_CHECKED_OVER_BUDGET],
    ["no budget left", 0, NOT_CHECKED_OVER_BUDGET],
  ])("%s", (_name, steps, expected) => {
    expect(checkPattern("^[a-z]+$", "abcdefghijklmnopqrstuvwxyz", { steps })).toBe(expected);
  });

  it("is shared by the fields of one build, which go on to the server unchecked", () => {
    const r = compileInputSchema({
      type: "object",
      properties: { a: { type: "string", pattern: "^x+$" }, b: { type: "string", pattern: "^x+$" } },
    });
    if (r.kind !== "form") throw new Error(r.reason);
    const values = { a: "xx", b: "x".repeat(10_000) + "y" };
    expect(buildArguments(r.root, values)).toMatchObject({ errors: ["b must match ^x+$"], notes: [] });
    // Enough for the first field only: the second is neither passed nor failed.
    const tight = buildArguments(r.root, values, 1000);
    expect(tight.errors).toEqual([]);
    expect(tight.notes).toEqual([`b: ${NOT_CHECKED_OVER_BUDGET}`]);
    expect(JSON.parse(tight.json)).toEqual(values);
  });

  it("notes a pattern it cannot run and still sends the text", () => {
    const r = compileInputSchema({ type: "object", properties: { f: { type: "string", pattern: "^(a)\\1$" } } });
    if (r.kind !== "form") throw new Error(r.reason);
    const built = buildArguments(r.root, { f: "ab" });
    expect(built.errors).toEqual([]);
    expect(built.notes).toEqual([`f: ${NOT_CHECKED_UNSUPPORTED}`]);
    expect(JSON.parse(built.json)).toEqual({ f: "ab" });
  });
});
