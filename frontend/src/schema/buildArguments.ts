// Building form values into the argument JSON of a tool call, with the messages that
// block the run. Numbers are decided and written from the typed digits.
import type { FormNode, LeafControl } from "./formTypes";
import {
  compareDecimal,
  decimalOfNumber,
  decimalText,
  isMultipleOf,
  isWhole,
  parseDecimal,
  toNumber,
  type Decimal,
} from "./decimal";
import { checkPattern, PATTERN_BUILD_STEPS } from "./patternCheck";
import { hasOwn, isJsonObject, JsonNumber, ownGet, scalarText, setOwn, writeJson, type JsonObject, type JsonValue } from "./jsonValue";

const OMITTED = Symbol("omitted");
type Built = JsonValue | typeof OMITTED;

class Builder {
  readonly errors: string[] = [];
  /** Fields whose pattern was left to the server, with why; these do not block a run. */
  readonly notes: string[] = [];

  constructor(private readonly budget: { steps: number }) {}

  node(node: FormNode, value: unknown, path: string): Built {
    switch (node.kind) {
      case "object":
        return this.object(node, value, path);
      case "union":
        return this.union(node, value, path);
      case "map":
        return this.map(node, value, path);
      case "tuple":
        return this.tuple(node, value, path);
      case "array":
        return this.array(node, value, path);
      case "leaf":
        return this.leaf(node, value, path);
    }
  }

  private fill(node: FormNode, built: Built): JsonValue {
    if (built !== OMITTED) return built;
    return node.kind === "object" ? {} : null;
  }

  private object(node: Extract<FormNode, { kind: "object" }>, value: unknown, path: string): Built {
    const v = isJsonObject(value) ? value : {};
    const out: JsonObject = {};
    let any = false;
    for (const child of node.children) {
      const built = this.node(child, ownGet(v, child.name), `${path}.${child.name}`);
      if (built === OMITTED) continue;
      setOwn(out, child.name, built);
      any = true;
    }
    if (any) return out;
    if (node.required) this.errors.push(`${path} is required`);
    return OMITTED;
  }

  private union(node: Extract<FormNode, { kind: "union" }>, value: unknown, path: string): Built {
    const valid = typeof ownGet(value, "variant") === "number" && hasOwn(value, "value");
    const variant = valid ? (ownGet(value, "variant") as number) : 0;
    const inner = valid ? ownGet(value, "value") : "";
    const chosen = Number.isInteger(variant) ? node.variants[variant] : undefined;
    if (!chosen) {
      this.errors.push(`${path} has an invalid variant selection`);
      return OMITTED;
    }
    return this.node(chosen.node, inner, path);
  }

  private map(node: Extract<FormNode, { kind: "map" }>, value: unknown, path: string): Built {
    const v = isJsonObject(value) ? value : {};
    const out: JsonObject = {};
    let emptyKey = false;
    let entries = 0;
    for (const key of Object.keys(v)) {
      if (key === "") {
        emptyKey = true;
        continue;
      }
      entries++;
      setOwn(out, key, this.fill(node.value, this.node(node.value, v[key], `${path}.${key}`)));
    }
    if (emptyKey) this.errors.push(`${path} has an empty key`);
    if (entries === 0 && !emptyKey) {
      if (node.required) this.errors.push(`${path} is required`);
      return OMITTED;
    }
    return out;
  }

  private tuple(node: Extract<FormNode, { kind: "tuple" }>, value: unknown, path: string): Built {
    const v = Array.isArray(value) ? value : [];
    return node.items.map((item, i) => this.fill(item, this.node(item, v[i], `${path}[${i}]`)));
  }

  private array(node: Extract<FormNode, { kind: "array" }>, value: unknown, path: string): Built {
    const v = Array.isArray(value) ? value : [];
    if (v.length === 0) {
      if (node.required) this.errors.push(`${path} is required`);
      return OMITTED;
    }
    return v.map((item, i) => this.fill(node.item, this.node(node.item, item, `${path}[${i}]`)));
  }

  private leaf(node: Extract<FormNode, { kind: "leaf" }>, value: unknown, path: string): Built {
    const control = node.control;
    if (control.type === "boolean") return value === true;
    if (control.type === "const") return control.value;
    const text = typeof value === "string" ? value : "";
    if (control.type === "number" || control.type === "integer") return this.number(node, control, text, path);
    if (text === "") {
      if (node.required) this.errors.push(`${path} is required`);
      return OMITTED;
    }
    if (control.type === "enum") {
      const match = control.values.find((v) => scalarText(v) === text);
      return match === undefined ? text : match;
    }
    if (control.type === "string") this.checkString(control, text, path);
    return text;
  }

  private checkString(control: Extract<LeafControl, { type: "string" }>, text: string, path: string): void {
    if (control.minLength !== undefined && text.length < control.minLength) {
      this.errors.push(`${path} length must be ≥ ${control.minLength}`);
    }
    if (control.maxLength !== undefined && text.length > control.maxLength) {
      this.errors.push(`${path} length must be ≤ ${control.maxLength}`);
    }
    if (control.pattern !== undefined) {
      const verdict = checkPattern(control.pattern, text, this.budget);
      if (verdict === "mismatch") this.errors.push(`${path} must match ${control.pattern}`);
      else if (verdict !== "match" && verdict !== "invalid") this.notes.push(`${path}: ${verdict}`);
    }
  }

  private number(
    node: FormNode,
    control: Extract<LeafControl, { type: "number" | "integer" }>,
    text: string,
    path: string,
  ): Built {
    const trimmed = text.trim();
    if (trimmed === "") {
      if (node.required) this.errors.push(`${path} is required`);
      return OMITTED;
    }
    const d = parseDecimal(trimmed);
    if (d === null || !Number.isFinite(toNumber(d))) {
      this.errors.push(`${path}: "${text}" is not a number`);
      return OMITTED;
    }
    if (control.type === "integer" && !isWhole(d)) {
      this.errors.push(`${path}: "${text}" is not an integer`);
      return OMITTED;
    }
    // Bounds are compared exactly: a double would call 9007199254740993 equal to
    // 9007199254740992 and 0.7 no multiple of 0.1.
    const cmp = (bound: number): number => compareDecimal(d, decimalOfNumber(bound));
    const { minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf } = control;
    if (minimum !== undefined && cmp(minimum) < 0) this.errors.push(`${path} must be ≥ ${minimum}`);
    if (maximum !== undefined && cmp(maximum) > 0) this.errors.push(`${path} must be ≤ ${maximum}`);
    if (exclusiveMinimum !== undefined && cmp(exclusiveMinimum) <= 0) {
      this.errors.push(`${path} must be > ${exclusiveMinimum}`);
    }
    if (exclusiveMaximum !== undefined && cmp(exclusiveMaximum) >= 0) {
      this.errors.push(`${path} must be < ${exclusiveMaximum}`);
    }
    if (multipleOf !== undefined && multipleOf !== 0 && !isMultipleOf(d, decimalOfNumber(multipleOf))) {
      this.errors.push(`${path} must be a multiple of ${multipleOf}`);
    }
    return new JsonNumber(decimalText(d as Decimal));
  }
}

/**
 * The argument object of the form's values, as JSON indented by two spaces, the messages
 * in walk order, and the notes on patterns that were not checked. A message or note
 * begins with the path text of its field. Pattern tests of one build share `patternSteps`.
 */
export function buildArguments(
  root: FormNode[],
  values: unknown,
  patternSteps = PATTERN_BUILD_STEPS,
): { json: string; errors: string[]; notes: string[] } {
  const builder = new Builder({ steps: patternSteps });
  const out: JsonObject = {};
  for (const field of root) {
    const built = builder.node(field, ownGet(values, field.name), field.name);
    if (built !== OMITTED) setOwn(out, field.name, built);
  }
  return { json: writeJson(out, 2), errors: builder.errors, notes: builder.notes };
}
