// Flow bodies for reading: JSON that servers put inside strings (a tool's text content is
// often JSON itself) is opened up to five levels, the whole is written with two-space
// indentation, and line breaks, tabs and carriage returns inside strings are shown as
// themselves. Bodies come from outside: they may be cut mid-string or nested thousands
// deep, so nothing here recurses or throws, and a text that cannot be shown within a
// linear budget comes back as it was.
import { isContainer, parseLossless, type JsonNode } from "./losslessJson";

const EXPAND_DEPTH = 5;

/** Whether a string's text is worth trying as nested JSON. */
function looksNested(s: string): boolean {
  const t = s.trimStart();
  return t.startsWith("{") || t.startsWith("[");
}

/**
 * Replaces, down to `depth` levels, every string that holds a JSON object or array by
 * that value. Works on plain values (as JSON.parse makes them) without recursion.
 */
export function expandNestedJson(value: unknown, depth: number): unknown {
  if (depth <= 0) return value;
  type Job = { value: unknown; depth: number; put: (v: unknown) => void };
  let result: unknown = value;
  const jobs: Job[] = [{ value, depth, put: (v) => (result = v) }];
  while (jobs.length > 0) {
    const job = jobs.pop()!;
    const v = job.value;
    if (typeof v === "string") {
      if (job.depth > 0 && looksNested(v)) {
        let parsed: unknown;
        try {
          parsed = JSON.parse(v);
        } catch {
          parsed = undefined;
        }
        if (typeof parsed === "object" && parsed !== null) {
          jobs.push({ value: parsed, depth: job.depth - 1, put: job.put });
          continue;
        }
      }
      job.put(v);
    } else if (Array.isArray(v)) {
      const copy: unknown[] = new Array(v.length);
      job.put(copy);
      v.forEach((item, i) => jobs.push({ value: item, depth: job.depth, put: (x) => (copy[i] = x) }));
    } else if (typeof v === "object" && v !== null) {
      const copy: Record<string, unknown> = {};
      job.put(copy);
      for (const [k, item] of Object.entries(v)) {
        // Placeholders keep the members in their order while their values are filled in;
        // defined, not assigned, so that a "__proto__" member stays a member.
        Object.defineProperty(copy, k, { value: null, writable: true, enumerable: true, configurable: true });
        jobs.push({ value: item, depth: job.depth, put: (x) => (copy[k] = x) });
      }
    } else {
      job.put(v);
    }
  }
  return result;
}

// Control characters are what JSON escapes, so the pattern names them on purpose.
// eslint-disable-next-line no-control-regex
const NEEDS_WORK = /["\\\u0000-\u001f\ud800-\udfff]/;

// A string as JSON writes it; with `showBreaks`, \n, \t and \r are the characters themselves.
function quote(s: string, showBreaks: boolean): string {
  if (!NEEDS_WORK.test(s)) return `"${s}"`;
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22) out += '\\"';
    else if (c === 0x5c) out += "\\\\";
    else if (showBreaks && (c === 0x0a || c === 0x09 || c === 0x0d)) out += s[i];
    else if (c === 0x0a) out += "\\n";
    else if (c === 0x09) out += "\\t";
    else if (c === 0x0d) out += "\\r";
    else if (c === 0x08) out += "\\b";
    else if (c === 0x0c) out += "\\f";
    else if (c < 0x20) out += "\\u" + c.toString(16).padStart(4, "0");
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      out += s[i] + s[i + 1];
      i++;
    } else if (c >= 0xd800 && c <= 0xdfff) out += "\\u" + c.toString(16);
    else out += s[i];
  }
  return out + '"';
}

class BudgetExceeded extends Error {}

interface WriteOptions {
  budget: number;
  /** Levels of JSON inside strings to open. */
  expand: number;
  showBreaks: boolean;
}

/** Writes a node tree with two-space indentation, opening nested JSON strings. */
function writePretty(root: JsonNode, { budget, expand: expandDepth, showBreaks }: WriteOptions): string {
  const parts: string[] = [];
  let size = 0;
  const emit = (s: string): void => {
    size += s.length;
    if (size > budget) throw new BudgetExceeded();
    parts.push(s);
  };
  const indent = (n: number): string => "  ".repeat(n);

  type Frame = { node: Extract<JsonNode, { t: "obj" } | { t: "arr" }>; next: number; level: number; expand: number };
  const stack: Frame[] = [];

  // Writes a value in place: a scalar at once, a non-empty container by pushing a frame.
  const open = (node: JsonNode, level: number, expand: number): void => {
    if (node.t === "str") {
      if (expand > 0 && looksNested(node.v)) {
        const nested = parseLossless(node.v);
        if (isContainer(nested)) {
          open(nested, level, expand - 1);
          return;
        }
      }
      emit(quote(node.v, showBreaks));
    } else if (node.t === "num" || node.t === "lit") {
      emit(node.raw);
    } else if (node.t === "arr") {
      if (node.items.length === 0) emit("[]");
      else {
        emit("[");
        stack.push({ node, next: 0, level, expand });
      }
    } else if (node.keys.length === 0) emit("{}");
    else {
      emit("{");
      stack.push({ node, next: 0, level, expand });
    }
  };

  open(root, 0, expandDepth);
  while (stack.length > 0) {
    const f = stack[stack.length - 1];
    const count = f.node.t === "arr" ? f.node.items.length : f.node.keys.length;
    if (f.next === count) {
      stack.pop();
      emit("\n" + indent(f.level) + (f.node.t === "arr" ? "]" : "}"));
      continue;
    }
    const i = f.next++;
    emit((i > 0 ? ",\n" : "\n") + indent(f.level + 1));
    if (f.node.t === "arr") open(f.node.items[i], f.level + 1, f.expand);
    else {
      emit(quote(f.node.keys[i], showBreaks) + ": ");
      open(f.node.vals[i], f.level + 1, f.expand);
    }
  }
  return parts.join("");
}

/**
 * The flow body for reading, or the text unchanged when it is not JSON or would not fit
 * the budget (deep nesting makes indentation grow with the square of the depth).
 */
export function prettyFlowJson(text: string): string {
  return write(text, EXPAND_DEPTH, true) ?? text;
}

/**
 * JSON text written as JSON.stringify(value, null, 2) writes it, but from the text itself:
 * numbers keep their digits and members their order. Null when the text is not JSON or
 * too deep to write within the budget.
 */
export function prettyJsonLossless(text: string): string | null {
  return write(text, 0, false);
}

function write(text: string, expand: number, showBreaks: boolean): string | null {
  try {
    const root = parseLossless(text);
    if (root === null) return null;
    return writePretty(root, { budget: 16 * text.length + (1 << 20), expand, showBreaks });
  } catch {
    return null;
  }
}
