// JSON values as the result viewer reads and writes them. Answers come from the lossless
// reader, so numbers keep the digits the server wrote (JSON.parse would round an id beyond
// 2^53). Objects are read with JSON.parse's verdicts: a repeated key counts once, at its
// first place, with its last value; "__proto__" is a key like any other. Nothing here
// recurses over a value, so an answer nested 100,000 deep costs heap, not the call stack.
import { parseLossless, type JsonNode } from "../lib/losslessJson";

export type { JsonNode };
export type ObjectNode = Extract<JsonNode, { t: "obj" }>;
export type ArrayNode = Extract<JsonNode, { t: "arr" }>;

export const NULL_NODE: JsonNode = { t: "lit", raw: "null" };

const memberCache = new WeakMap<ObjectNode, [string, JsonNode][]>();

/** The members of an object, a repeated key once at its first place with its last value. */
export function members(obj: ObjectNode): [string, JsonNode][] {
  const cached = memberCache.get(obj);
  if (cached) return cached;
  const at = new Map<string, number>();
  const out: [string, JsonNode][] = [];
  for (let i = 0; i < obj.keys.length; i++) {
    const k = obj.keys[i];
    const seen = at.get(k);
    if (seen === undefined) {
      at.set(k, out.length);
      out.push([k, obj.vals[i]]);
    } else out[seen] = [k, obj.vals[i]];
  }
  memberCache.set(obj, out);
  return out;
}

/** The value of a key (the last one written), or undefined when the object has none. */
export function member(obj: ObjectNode, key: string): JsonNode | undefined {
  const i = obj.keys.lastIndexOf(key);
  return i < 0 ? undefined : obj.vals[i];
}

/** A text member's value, or undefined when the member is missing or not a text. */
export function textMember(obj: ObjectNode, key: string): string | undefined {
  const v = member(obj, key);
  return v?.t === "str" ? v.v : undefined;
}

export function isNull(node: JsonNode | undefined): boolean {
  return node?.t === "lit" && node.raw === "null";
}

/** The answer's text as the lossless reader reads it; null when it is not JSON. */
export function readJson(text: string): JsonNode | null {
  if (text.length < CACHED_TEXT_LENGTH) return parseLossless(text);
  // One big answer is read by several views in a row (detection, the View as choices,
  // the table, the pretty text): the tree of the last few is kept, never changed by a reader.
  const hit = recentReads.find((r) => r.text === text);
  if (hit) return hit.node;
  const node = parseLossless(text);
  recentReads.unshift({ text, node });
  if (recentReads.length > RECENT_READS) recentReads.pop();
  return node;
}

const CACHED_TEXT_LENGTH = 64 * 1024;
const RECENT_READS = 3;
const recentReads: { text: string; node: JsonNode | null }[] = [];

/**
 * A plain value (as JSON.parse builds it) as a node, for callers that hold no text.
 * Values JSON has no form for (undefined, functions) become null.
 */
export function fromPlain(value: unknown): JsonNode {
  type Job = { value: unknown; put: (n: JsonNode) => void };
  let root: JsonNode = NULL_NODE;
  const jobs: Job[] = [{ value, put: (n) => (root = n) }];
  while (jobs.length > 0) {
    const { value: v, put } = jobs.pop()!;
    if (typeof v === "string") put({ t: "str", v });
    else if (typeof v === "number") put(Number.isFinite(v) ? { t: "num", raw: String(v) } : NULL_NODE);
    else if (typeof v === "bigint") put({ t: "num", raw: v.toString() });
    else if (typeof v === "boolean") put({ t: "lit", raw: v ? "true" : "false" });
    else if (Array.isArray(v)) {
      const node: ArrayNode = { t: "arr", items: new Array(v.length).fill(NULL_NODE) };
      put(node);
      v.forEach((item, i) => jobs.push({ value: item, put: (n) => (node.items[i] = n) }));
    } else if (typeof v === "object" && v !== null) {
      const entries = Object.entries(v);
      const node: ObjectNode = { t: "obj", keys: entries.map(([k]) => k), vals: entries.map(() => NULL_NODE) };
      put(node);
      entries.forEach(([, item], i) => jobs.push({ value: item, put: (n) => (node.vals[i] = n) }));
    } else put(NULL_NODE);
  }
  return root;
}

// Control characters are what JSON escapes, so the pattern names them on purpose.
// eslint-disable-next-line no-control-regex
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/;

/** A string as JSON.stringify writes it (a lone surrogate as \udxxx). */
export function quoteJson(s: string): string {
  if (!NEEDS_ESCAPE.test(s)) return `"${s}"`;
  let out = '"';
  let run = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    let esc: string | null = null;
    if (c === 0x22) esc = '\\"';
    else if (c === 0x5c) esc = "\\\\";
    else if (c < 0x20) {
      esc =
        c === 0x0a ? "\\n" : c === 0x0d ? "\\r" : c === 0x09 ? "\\t" : c === 0x08 ? "\\b" : c === 0x0c ? "\\f"
        : "\\u" + c.toString(16).padStart(4, "0");
    } else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      i++;
      continue;
    } else if (c >= 0xd800 && c <= 0xdfff) esc = "\\u" + c.toString(16);
    if (esc !== null) {
      out += s.slice(run, i) + esc;
      run = i + 1;
    }
  }
  return out + s.slice(run) + '"';
}

class OverBudget extends Error {}

/**
 * Writes a node as JSON.stringify(value, null, indent) would, but with the numbers' own
 * digits; null when the text would pass `budget` characters.
 */
function write(root: JsonNode, indent: number, budget: number): string | null {
  const parts: string[] = [];
  let size = 0;
  const emit = (s: string): void => {
    size += s.length;
    if (size > budget) throw new OverBudget();
    parts.push(s);
  };
  const pads: string[] = [];
  const pad = (level: number): string => {
    if (indent === 0) return "";
    return (pads[level] ??= "\n" + " ".repeat(indent * level));
  };
  const colon = indent === 0 ? ":" : ": ";

  type Frame = { kind: "arr"; items: JsonNode[]; next: number; level: number } | {
    kind: "obj"; entries: [string, JsonNode][]; next: number; level: number };
  const stack: Frame[] = [];
  const open = (node: JsonNode, level: number): void => {
    if (node.t === "str") emit(quoteJson(node.v));
    else if (node.t === "num" || node.t === "lit") emit(node.raw);
    else if (node.t === "arr") {
      if (node.items.length === 0) emit("[]");
      else {
        emit("[");
        stack.push({ kind: "arr", items: node.items, next: 0, level });
      }
    } else {
      const entries = members(node);
      if (entries.length === 0) emit("{}");
      else {
        emit("{");
        stack.push({ kind: "obj", entries, next: 0, level });
      }
    }
  };
  try {
    open(root, 0);
    while (stack.length > 0) {
      const f = stack[stack.length - 1];
      const count = f.kind === "arr" ? f.items.length : f.entries.length;
      if (f.next === count) {
        stack.pop();
        emit(pad(f.level) + (f.kind === "arr" ? "]" : "}"));
        continue;
      }
      const i = f.next++;
      emit((i > 0 ? "," : "") + pad(f.level + 1));
      if (f.kind === "arr") open(f.items[i], f.level + 1);
      else {
        emit(quoteJson(f.entries[i][0]) + colon);
        open(f.entries[i][1], f.level + 1);
      }
    }
  } catch (e) {
    if (e instanceof OverBudget) return null;
    throw e;
  }
  return parts.join("");
}

/** Compact JSON of a node. */
export function compactJson(node: JsonNode): string {
  return write(node, 0, Infinity)!;
}

/**
 * Two-space JSON of a node. Indentation grows with the square of the depth, so a value
 * too deep to indent within a linear budget is written compact instead.
 */
export function prettyJson(node: JsonNode, sourceLength?: number): string {
  if (node.t !== "obj" && node.t !== "arr") return compactJson(node);
  // The budget scales with the value's size; a text it was read from measures that without
  // writing it compact first.
  const size = sourceLength ?? compactJson(node).length;
  return write(node, 2, 16 * size + (1 << 20)) ?? compactJson(node);
}

/** The text as two-space JSON, or the text unchanged when it is not JSON. */
export function prettyJsonText(text: string): string {
  const node = readJson(text);
  return node === null ? text : prettyJson(node, text.length);
}

/** A value's text form: a text itself, a number's digits, a literal's word, else compact JSON. */
export function textForm(node: JsonNode): string {
  if (node.t === "str") return node.v;
  if (node.t === "num" || node.t === "lit") return node.raw;
  return compactJson(node);
}
