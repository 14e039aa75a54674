// A schema's "pattern" tested in time linear in the text. The browser's RegExp backtracks:
// an ordinary-looking pattern such as ^([a-zA-Z0-9]+\s?)*$ takes seconds, then minutes, as
// a typed text grows by a few characters, and the pattern comes from the server. Here the
// pattern is parsed as ECMAScript writes it and run as a Thompson automaton, all threads in
// step, so each character of the text costs at most one visit per instruction. What an
// automaton cannot decide (backreferences, lookaround) is reported as unsupported, and a
// test that would exceed its step budget stops and says so: both leave the server to judge.

/** A set of characters: sorted disjoint ranges, property escapes, and a negation. */
interface CharSet {
  ranges: number[]; // [lo0, hi0, lo1, hi1, …], inclusive
  properties: RegExp[];
  negated: boolean;
}

// Instructions: consume one character of a set, fork, jump, assert, or accept.
const CHAR = 0;
const SPLIT = 1;
const JMP = 2;
const ASSERT = 3;
const MATCH = 4;

const AT_START = 0;
const AT_END = 1;
const AT_WORD_EDGE = 2;
const NOT_WORD_EDGE = 3;

/** Past this many instructions (counted repetition multiplies them) the pattern is not run. */
export const PATTERN_PROGRAM_LIMIT = 20_000;

export type CompiledPattern =
  | { kind: "invalid" }
  | { kind: "unsupported"; reason: string }
  | { kind: "program"; program: Program };

export type PatternVerdict = "match" | "mismatch" | "over-budget";

/** What a test may still spend, in automaton steps; tests draw it down. */
export interface PatternBudget {
  steps: number;
}

interface Program {
  unicode: boolean;
  op: Int32Array;
  a: Int32Array;
  b: Int32Array;
  sets: CharSet[];
}

class Unsupported extends Error {}

// --- syntax tree -------------------------------------------------------------------------

type Node =
  | { t: "set"; set: CharSet }
  | { t: "assert"; kind: number }
  | { t: "seq"; items: Node[] }
  | { t: "alt"; items: Node[] }
  | { t: "repeat"; node: Node; min: number; max: number };

const DIGITS = [0x30, 0x39];
const WORD = [0x30, 0x39, 0x41, 0x5a, 0x5f, 0x5f, 0x61, 0x7a];
const SPACE = [
  0x09, 0x0d, 0x20, 0x20, 0xa0, 0xa0, 0x1680, 0x1680, 0x2000, 0x200a, 0x2028, 0x2029, 0x202f, 0x202f, 0x205f, 0x205f,
  0x3000, 0x3000, 0xfeff, 0xfeff,
];
const CLASS_ESCAPES = new Map<number, number[]>([
  [0x64, DIGITS],
  [0x77, WORD],
  [0x73, SPACE],
]);
const LINE_ENDS = [0x0a, 0x0a, 0x0d, 0x0d, 0x2028, 0x2029];

function complement(ranges: number[], max: number): number[] {
  const out: number[] = [];
  let next = 0;
  for (let i = 0; i < ranges.length; i += 2) {
    if (ranges[i] > next) out.push(next, ranges[i] - 1);
    next = ranges[i + 1] + 1;
  }
  if (next <= max) out.push(next, max);
  return out;
}

function normalise(ranges: number[]): number[] {
  const pairs: [number, number][] = [];
  for (let i = 0; i < ranges.length; i += 2) pairs.push([ranges[i], ranges[i + 1]]);
  pairs.sort((x, y) => x[0] - y[0]);
  const out: number[] = [];
  for (const [lo, hi] of pairs) {
    const n = out.length;
    if (n > 0 && lo <= out[n - 1] + 1) out[n - 1] = Math.max(out[n - 1], hi);
    else out.push(lo, hi);
  }
  return out;
}

function inRanges(ranges: number[], c: number): boolean {
  let lo = 0;
  let hi = (ranges.length >> 1) - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (c < ranges[2 * mid]) hi = mid - 1;
    else if (c > ranges[2 * mid + 1]) lo = mid + 1;
    else return true;
  }
  return false;
}

function setHas(set: CharSet, c: number): boolean {
  let has = inRanges(set.ranges, c);
  if (!has && set.properties.length > 0) {
    const s = String.fromCodePoint(c);
    has = set.properties.some((p) => p.test(s));
  }
  return has !== set.negated;
}

const isDigit = (c: number) => c >= 0x30 && c <= 0x39;
const isHex = (c: number) => isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);
const isLetter = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);

class Parser {
  private chars: number[] = [];
  private i = 0;
  private readonly max: number;

  constructor(
    source: string,
    private readonly unicode: boolean,
  ) {
    this.max = unicode ? 0x10ffff : 0xffff;
    if (unicode) for (const ch of source) this.chars.push(ch.codePointAt(0)!);
    else for (let k = 0; k < source.length; k++) this.chars.push(source.charCodeAt(k));
  }

  parse(): Node {
    const node = this.disjunction();
    if (this.i < this.chars.length) throw new Unsupported("unexpected text");
    return node;
  }

  private peek(k = 0): number {
    return this.i + k < this.chars.length ? this.chars[this.i + k] : -1;
  }

  private eat(c: number): boolean {
    if (this.peek() !== c) return false;
    this.i++;
    return true;
  }

  private disjunction(): Node {
    const items = [this.alternative()];
    while (this.eat(0x7c)) items.push(this.alternative());
    return items.length === 1 ? items[0] : { t: "alt", items };
  }

  private alternative(): Node {
    const items: Node[] = [];
    for (;;) {
      const c = this.peek();
      if (c === -1 || c === 0x7c || c === 0x29) break;
      items.push(this.term());
    }
    return { t: "seq", items };
  }

  private term(): Node {
    const c = this.peek();
    if (c === 0x5e) {
      this.i++;
      return { t: "assert", kind: AT_START };
    }
    if (c === 0x24) {
      this.i++;
      return { t: "assert", kind: AT_END };
    }
    if (c === 0x5c && (this.peek(1) === 0x62 || this.peek(1) === 0x42)) {
      this.i += 2;
      return { t: "assert", kind: this.chars[this.i - 1] === 0x62 ? AT_WORD_EDGE : NOT_WORD_EDGE };
    }
    const atom = this.atom();
    return this.quantified(atom);
  }

  /** A quantifier after an atom, when one follows ("{" that opens none is a literal). */
  private quantified(atom: Node): Node {
    const c = this.peek();
    let min: number;
    let max: number;
    if (c === 0x2a) [min, max] = [0, Infinity];
    else if (c === 0x2b) [min, max] = [1, Infinity];
    else if (c === 0x3f) [min, max] = [0, 1];
    else if (c === 0x7b) {
      const braces = this.braces();
      if (braces === null) return atom;
      [min, max] = braces;
      this.i--; // the braces were consumed; step back onto "}" for the common advance below
    } else return atom;
    this.i++;
    this.eat(0x3f); // lazy or greedy: the same verdict for a test
    return { t: "repeat", node: atom, min, max };
  }

  /** {n}, {n,} or {n,m} at the cursor, consumed up to and including "}"; null when not one. */
  private braces(): [number, number] | null {
    let k = this.i + 1;
    const num = (): number | null => {
      const from = k;
      while (k < this.chars.length && isDigit(this.chars[k])) k++;
      if (k === from) return null;
      return Number(String.fromCharCode(...this.chars.slice(from, k)));
    };
    const min = num();
    if (min === null) return null;
    let max = min;
    if (this.chars[k] === 0x2c) {
      k++;
      max = this.chars[k] === 0x7d ? Infinity : (num() ?? -1);
      if (max < 0) return null;
    }
    if (this.chars[k] !== 0x7d) return null;
    this.i = k + 1;
    return [min, max];
  }

  private atom(): Node {
    const c = this.chars[this.i++];
    switch (c) {
      case 0x2e:
        return { t: "set", set: { ranges: LINE_ENDS, properties: [], negated: true } };
      case 0x28:
        return this.group();
      case 0x5b:
        return { t: "set", set: this.charClass() };
      case 0x5c:
        return { t: "set", set: this.atomEscape() };
      case 0x2a:
      case 0x2b:
      case 0x3f:
      case 0x29:
        throw new Unsupported("nothing to repeat");
      case 0x7b:
        if (this.unicode) throw new Unsupported("lone brace");
        this.i--;
        if (this.braces() !== null) throw new Unsupported("nothing to repeat");
        this.i++;
        return this.literal(c);
      default:
        return this.literal(c);
    }
  }

  private literal(c: number): Node {
    return { t: "set", set: { ranges: [c, c], properties: [], negated: false } };
  }

  private group(): Node {
    if (this.eat(0x3f)) {
      if (this.eat(0x3a)) return this.closeGroup();
      if (this.peek() === 0x3c && this.peek(1) !== 0x3d && this.peek(1) !== 0x21) {
        // A named group: only its name differs from a plain one.
        const close = this.chars.indexOf(0x3e, this.i);
        if (close < 0) throw new Unsupported("group name");
        this.i = close + 1;
        return this.closeGroup();
      }
      throw new Unsupported("lookaround or modifiers");
    }
    return this.closeGroup();
  }

  private closeGroup(): Node {
    const inner = this.disjunction();
    if (!this.eat(0x29)) throw new Unsupported("unclosed group");
    return inner;
  }

  private charClass(): CharSet {
    const negated = this.eat(0x5e);
    const set: CharSet = { ranges: [], properties: [], negated };
    for (;;) {
      const c = this.peek();
      if (c === -1) throw new Unsupported("unclosed class");
      if (c === 0x5d) {
        this.i++;
        break;
      }
      const lo = this.classAtom(set);
      if (this.peek() === 0x2d && this.peek(1) !== 0x5d && this.peek(1) !== -1) {
        this.i++;
        const hi = this.classAtom(set);
        if (lo === null || hi === null) throw new Unsupported("class escape in a range");
        if (hi < lo) throw new Unsupported("range out of order");
        set.ranges.push(lo, hi);
      } else if (lo !== null) set.ranges.push(lo, lo);
    }
    set.ranges = normalise(set.ranges);
    return set;
  }

  /** One member of a class: its character, or null for a class escape added to `set`. */
  private classAtom(set: CharSet): number | null {
    const c = this.chars[this.i++];
    if (c !== 0x5c) return c;
    const e = this.peek();
    if (e === 0x62) {
      this.i++;
      return 0x08;
    }
    if (e === 0x2d) {
      this.i++;
      return 0x2d;
    }
    const escaped = this.atomEscape();
    if (escaped.negated || escaped.properties.length > 0 || escaped.ranges.length !== 2 || escaped.ranges[0] !== escaped.ranges[1]) {
      const ranges = escaped.negated ? complement(escaped.ranges, this.max) : escaped.ranges;
      if (escaped.properties.length > 0) {
        if (escaped.negated) throw new Unsupported("negated property in a class");
        set.properties.push(...escaped.properties);
      }
      set.ranges.push(...ranges);
      return null;
    }
    return escaped.ranges[0];
  }

  /** What follows a backslash outside a class, as a set of one or more characters. */
  private atomEscape(): CharSet {
    const one = (c: number): CharSet => ({ ranges: [c, c], properties: [], negated: false });
    const c = this.chars[this.i++];
    if (c === undefined) throw new Unsupported("trailing backslash");
    // \d, \w and \s, and in capitals their complements.
    const named = isLetter(c) ? CLASS_ESCAPES.get(c | 0x20) : undefined;
    if (named !== undefined) return { ranges: named, properties: [], negated: c !== (c | 0x20) };
    switch (c) {
      case 0x74:
        return one(0x09);
      case 0x6e:
        return one(0x0a);
      case 0x76:
        return one(0x0b);
      case 0x66:
        return one(0x0c);
      case 0x72:
        return one(0x0d);
      case 0x63: {
        const l = this.peek();
        if (!isLetter(l)) throw new Unsupported("control escape");
        this.i++;
        return one(l % 32);
      }
      case 0x30:
        if (isDigit(this.peek())) throw new Unsupported("octal escape");
        return one(0);
      case 0x78: {
        if (!isHex(this.peek()) || !isHex(this.peek(1))) throw new Unsupported("hex escape");
        this.i += 2;
        return one(this.hexAt(this.i - 2, 2));
      }
      case 0x75:
        return one(this.unicodeEscape());
      case 0x70:
      case 0x50: {
        if (!this.unicode) throw new Unsupported("property escape");
        if (this.peek() !== 0x7b) throw new Unsupported("property escape");
        const close = this.chars.indexOf(0x7d, this.i);
        if (close < 0) throw new Unsupported("property escape");
        const body = String.fromCodePoint(...this.chars.slice(this.i + 1, close));
        this.i = close + 1;
        // Unicode property tables are the browser's; asked one character at a time, no
        // backtracking can arise.
        return { ranges: [], properties: [new RegExp(`^\\p{${body}}$`, "u")], negated: c === 0x50 };
      }
      case 0x6b:
        throw new Unsupported("backreference");
      default:
        if (isDigit(c)) throw new Unsupported("backreference");
        if (isLetter(c) && this.unicode) throw new Unsupported("unknown escape");
        return one(c);
    }
  }

  private hexAt(at: number, n: number): number {
    return parseInt(String.fromCharCode(...this.chars.slice(at, at + n)), 16);
  }

  private unicodeEscape(): number {
    if (this.unicode && this.peek() === 0x7b) {
      const close = this.chars.indexOf(0x7d, this.i);
      if (close < 0) throw new Unsupported("code point escape");
      const cp = parseInt(String.fromCharCode(...this.chars.slice(this.i + 1, close)), 16);
      this.i = close + 1;
      return cp;
    }
    for (let k = 0; k < 4; k++) if (!isHex(this.peek(k))) throw new Unsupported("unicode escape");
    const unit = this.hexAt(this.i, 4);
    this.i += 4;
    // In Unicode mode an escaped surrogate pair is one character.
    if (this.unicode && unit >= 0xd800 && unit <= 0xdbff && this.peek() === 0x5c && this.peek(1) === 0x75) {
      let ok = true;
      for (let k = 2; k < 6; k++) ok &&= isHex(this.peek(k));
      if (ok) {
        const low = this.hexAt(this.i + 2, 4);
        if (low >= 0xdc00 && low <= 0xdfff) {
          this.i += 6;
          return 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
        }
      }
    }
    return unit;
  }
}

// --- automaton ---------------------------------------------------------------------------

class Emitter {
  op: number[] = [];
  a: number[] = [];
  b: number[] = [];
  sets: CharSet[] = [];

  private emit(op: number, a = 0, b = 0): number {
    if (this.op.length >= PATTERN_PROGRAM_LIMIT) throw new Unsupported("too large");
    this.op.push(op);
    this.a.push(a);
    this.b.push(b);
    return this.op.length - 1;
  }

  node(n: Node): void {
    switch (n.t) {
      case "set":
        this.sets.push(n.set);
        this.emit(CHAR, this.sets.length - 1);
        return;
      case "assert":
        this.emit(ASSERT, n.kind);
        return;
      case "seq":
        for (const item of n.items) this.node(item);
        return;
      case "alt": {
        const jumps: number[] = [];
        for (let k = 0; k < n.items.length; k++) {
          if (k < n.items.length - 1) {
            const split = this.emit(SPLIT);
            this.a[split] = split + 1;
            this.node(n.items[k]);
            jumps.push(this.emit(JMP));
            this.b[split] = this.op.length;
          } else this.node(n.items[k]);
        }
        for (const j of jumps) this.a[j] = this.op.length;
        return;
      }
      case "repeat": {
        for (let k = 0; k < n.min; k++) this.node(n.node);
        if (n.max === Infinity) {
          const split = this.emit(SPLIT);
          this.a[split] = split + 1;
          this.node(n.node);
          this.emit(JMP, split);
          this.b[split] = this.op.length;
          return;
        }
        const splits: number[] = [];
        for (let k = n.min; k < n.max; k++) {
          const split = this.emit(SPLIT);
          this.a[split] = split + 1;
          splits.push(split);
          this.node(n.node);
        }
        for (const s of splits) this.b[s] = this.op.length;
        return;
      }
    }
  }
}

/**
 * The pattern compiled as the browser would read it: in Unicode mode when it compiles so
 * (what JSON Schema asks for), else in the older dialect ("[\w-]", a lone "{"), which is
 * still what its author meant. "invalid" when neither compiles.
 */
export function compilePattern(source: string): CompiledPattern {
  let unicode: boolean | null = null;
  for (const flags of ["u", ""]) {
    try {
      new RegExp(source, flags);
      unicode = flags === "u";
      break;
    } catch {
      // try the next dialect
    }
  }
  if (unicode === null) return { kind: "invalid" };
  try {
    const tree = new Parser(source, unicode).parse();
    const e = new Emitter();
    e.node(tree);
    e.op.push(MATCH);
    e.a.push(0);
    e.b.push(0);
    return {
      kind: "program",
      program: { unicode, op: Int32Array.from(e.op), a: Int32Array.from(e.a), b: Int32Array.from(e.b), sets: e.sets },
    };
  } catch (err) {
    if (err instanceof Unsupported) return { kind: "unsupported", reason: err.message };
    throw err;
  }
}

const isWordUnit = (c: number) => (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || c === 0x5f || (c >= 0x61 && c <= 0x7a);

/**
 * Whether the pattern matches anywhere in the text (unanchored, as RegExp.test), spending
 * at most the budget's steps; "over-budget" when they run out first.
 */
export function runPattern(program: Program, text: string, budget: PatternBudget): PatternVerdict {
  const { op, a, b, sets, unicode } = program;
  const size = op.length;
  let current = new Int32Array(size);
  let next = new Int32Array(size);
  let nCurrent = 0;
  let nNext: number;
  const seen = new Int32Array(size).fill(-1);
  // A fork pushes two entries, and an instruction can be pushed by each of its predecessors.
  const stack = new Int32Array(2 * size + 2);
  let generation = 0;
  let steps = budget.steps;

  // Follows jumps, forks and assertions from `pc` at text offset `pos`, adding the
  // character-consuming instructions it reaches to the list; -1 when it reaches acceptance.
  const add = (list: Int32Array, count: number, pc: number, pos: number): number => {
    let sp = 0;
    stack[sp++] = pc;
    while (sp > 0) {
      const p = stack[--sp];
      if (seen[p] === generation) continue;
      seen[p] = generation;
      steps--;
      switch (op[p]) {
        case JMP:
          stack[sp++] = a[p];
          break;
        case SPLIT:
          stack[sp++] = b[p];
          stack[sp++] = a[p];
          break;
        case ASSERT: {
          const k = a[p];
          let holds: boolean;
          if (k === AT_START) holds = pos === 0;
          else if (k === AT_END) holds = pos === text.length;
          else {
            const before = pos > 0 && isWordUnit(text.charCodeAt(pos - 1));
            const after = pos < text.length && isWordUnit(text.charCodeAt(pos));
            holds = (before !== after) === (k === AT_WORD_EDGE);
          }
          if (holds) stack[sp++] = p + 1;
          break;
        }
        case MATCH:
          return -1;
        default:
          list[count++] = p;
      }
    }
    return count;
  };

  let pos = 0;
  for (;;) {
    // A match may start at every offset: a new thread joins at each.
    generation++;
    // Threads carried over from the last character were added under the last generation
    // and are re-marked here, so the start thread does not duplicate them.
    for (let k = 0; k < nCurrent; k++) seen[current[k]] = generation;
    const started = add(current, nCurrent, 0, pos);
    if (started < 0) return settle("match");
    nCurrent = started;
    if (steps < 0) return settle("over-budget");
    if (pos >= text.length) return settle("mismatch");
    let c = text.charCodeAt(pos);
    let width = 1;
    if (unicode && c >= 0xd800 && c <= 0xdbff && pos + 1 < text.length) {
      const low = text.charCodeAt(pos + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        width = 2;
      }
    }
    pos += width;
    generation++;
    nNext = 0;
    for (let k = 0; k < nCurrent; k++) {
      const p = current[k];
      steps--;
      if (setHas(sets[a[p]], c)) {
        const added = add(next, nNext, p + 1, pos);
        if (added < 0) return settle("match");
        nNext = added;
      }
    }
    [current, next] = [next, current];
    nCurrent = nNext;
    if (steps < 0) return settle("over-budget");
  }

  function settle(verdict: PatternVerdict): PatternVerdict {
    budget.steps = Math.max(0, steps);
    return verdict;
  }
}
