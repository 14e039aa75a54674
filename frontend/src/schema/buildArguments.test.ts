import { describe, expect, it } from "vitest";
import { buildArguments } from "./buildArguments";
import { compileInputSchema } from "./compileInputSchema";
import type { FormNode, FormValue } from "./formTypes";
import { initialValues } from "./initialValues";
import { setAtPath } from "./formValues";

function form(properties: Record<string, unknown>, required: string[] = []): FormNode[] {
  const r = compileInputSchema({ type: "object", properties, required });
  if (r.kind !== "form") throw new Error(r.reason);
  return r.root;
}

/** Builds one field holding `value`; returns the field's JSON text (or "omitted") and the messages. */
function one(schema: Record<string, unknown>, value: FormValue, required = false): [string, string[]] {
  const nodes = form({ f: schema }, required ? ["f"] : []);
  const { json, errors } = buildArguments(nodes, { f: value });
  const m = /^\{\n {2}"f": ([\s\S]*)\n\}$/.exec(json);
  return [m ? m[1] : json === "{}" ? "omitted" : json, errors];
}

const num = (extra: Record<string, unknown> = {}) => ({ type: "number", ...extra });
const int = (extra: Record<string, unknown> = {}) => ({ type: "integer", ...extra });

describe("buildArguments numbers", () => {
  it.each<[string, Record<string, unknown>, string, string, string[]]>([
    ["spaces around", num(), " 7 ", "7", []],
    ["trailing zeros", num(), "1.50", "1.5", []],
    ["exponent", num(), "1e3", "1000", []],
    ["tiny exponent", num(), "-2.5E-7", "-2.5e-7", []],
    ["leading dot", num(), ".5", "0.5", []],
    ["plus sign", num(), "+3", "3", []],
    ["minus zero", num(), "-0", "0", []],
    ["hex", int(), "0x1F", "31", []],
    ["upper-case hex prefix", int(), "0XfF", "255", []],
    ["octal", int(), "0o17", "15", []],
    ["binary", int(), "0b101", "5", []],
    ["negative hex", int(), "-0x10", "-16", []],
    ["hex beyond 2^53 keeps its digits", int(), "0x20000000000001", "9007199254740993", []],
    ["integer 2.0", int(), "2.0", "2", []],
    ["integer with exponent", int(), "12e-1", "omitted", ['f: "12e-1" is not an integer']],
    ["not a number", num(), "abc", "omitted", ['f: "abc" is not a number']],
    ["untrimmed text in the message", num(), " 1 2 ", "omitted", ['f: " 1 2 " is not a number']],
    ["bad hex digit", int(), "0x1G", "omitted", ['f: "0x1G" is not a number']],
    ["fractional hex", num(), "0x1.8", "omitted", ['f: "0x1.8" is not a number']],
    ["Infinity is no number", num(), "Infinity", "omitted", ['f: "Infinity" is not a number']],
    ["beyond double range", num(), "1e400", "omitted", ['f: "1e400" is not a number']],
    ["separators", num(), "1_000", "omitted", ['f: "1_000" is not a number']],
    ["empty optional", num(), "  ", "omitted", []],
    ["not an integer", int(), "2.5", "omitted", ['f: "2.5" is not an integer']],
  ])("%s", (_name, schema, text, json, errors) => {
    expect(one(schema, text)).toEqual([json, errors]);
  });

  it("reports an empty required number", () => {
    expect(one(num(), " ", true)).toEqual(["omitted", ["f is required"]]);
  });

  it.each<[string, Record<string, unknown>, string, string[]]>([
    ["below minimum", { minimum: 1 }, "0", ["f must be ≥ 1"]],
    ["at minimum", { minimum: 1 }, "1", []],
    ["above maximum", { maximum: 1.5 }, "2", ["f must be ≤ 1.5"]],
    ["at exclusive minimum", { exclusiveMinimum: 0 }, "0", ["f must be > 0"]],
    ["at exclusive maximum", { exclusiveMaximum: 10 }, "10", ["f must be < 10"]],
    ["every failing bound in order", { minimum: 5, exclusiveMinimum: 6, multipleOf: 4 }, "3", ["f must be ≥ 5", "f must be > 6", "f must be a multiple of 4"]],
    ["big bound in shortest form", { maximum: 1e21 }, "2e21", ["f must be ≤ 1e+21"]],
    ["above a bound by less than a double can tell", { maximum: 9007199254740992 }, "9007199254740993", ["f must be ≤ 9007199254740992"]],
  ])("bounds: %s", (_name, extra, text, errors) => {
    const [json, got] = one(num(extra), text);
    expect(got).toEqual(errors);
    // A value outside its bounds is still sent; its messages block the run.
    expect(json).not.toBe("omitted");
  });

  it.each<[string, number, string, boolean]>([
    ["0.7 of 0.1", 0.1, "0.7", true],
    ["0.3 of 0.1", 0.1, "0.3", true],
    ["0.6 of 0.1", 0.1, "0.6", true],
    ["0.75 of 0.1", 0.1, "0.75", false],
    ["1.1 of 0.01", 0.01, "1.1", true],
    ["-4.5 of 1.5", 1.5, "-4.5", true],
    ["5 of 0.5", 0.5, "5", true],
    ["5.25 of 0.5", 0.5, "5.25", false],
    ["0 of 3", 3, "0", true],
    ["7 of 3", 3, "7", false],
    ["hex 0x30 of 16", 16, "0x30", true],
    ["1e300 of 7e-300", 7e-300, "1e300", false],
    ["7e300 of 7e-300", 7e-300, "7e300", true],
    ["1e-300 of 1e300", 1e300, "1e-300", false],
    ["a 2^53+1 odd integer of 2", 2, "9007199254740993", false],
    ["a multipleOf of 0 is no check", 0, "0.123", true],
  ])("multipleOf in exact decimals: %s", (_name, multipleOf, text, passes) => {
    const [, errors] = one(num({ multipleOf }), text);
    expect(errors).toEqual(passes ? [] : [`f must be a multiple of ${multipleOf}`]);
  });

  it("would fail 0.7 of 0.1 in double precision, the rule this replaces", () => {
    // The quotient the double rule tests: not whole, so a literal build refuses 0.7.
    expect(Number.isInteger(0.7 / 0.1)).toBe(false);
    expect(one(num({ multipleOf: 0.1 }), "0.7")).toEqual(["0.7", []]);
  });

  it.each([
    ["9007199254740993", "9007199254740993"],
    ["-9223372036854775809", "-9223372036854775809"],
    ["18446744073709551615", "18446744073709551615"],
    ["123456789012345678901234567890", "123456789012345678901234567890"],
    ["+9007199254740993.0", "9007199254740993"],
    ["90071992547409930e-1", "9007199254740993"],
  ])("sends the typed integer %s with its digits", (typed, sent) => {
    expect(String(Number(typed))).not.toBe(sent);
    expect(one(int(), typed)).toEqual([sent, []]);
  });

  it("writes a long typed fraction with its digits", () => {
    expect(one(num(), "0.1000000000000000000001")).toEqual(["0.1000000000000000000001", []]);
  });
});

describe("buildArguments strings and enums", () => {
  it.each<[string, Record<string, unknown>, string, string[]]>([
    ["one emoji is two units", { minLength: 2 }, "😀", []],
    ["é is one unit", { minLength: 2 }, "é", ["f length must be ≥ 2"]],
    ["maxLength counts units", { maxLength: 3 }, "a😀b", ["f length must be ≤ 3"]],
    ["pattern found anywhere", { pattern: "b+" }, "abbc", []],
    ["pattern missing", { pattern: "^\\d+$" }, "12a", ["f must match ^\\d+$"]],
    ["unicode class", { pattern: "^\\p{L}+$" }, "héllo", []],
    ["pattern of the older dialect", { pattern: "^[\\w-]+$" }, "a-b", []],
    ["pattern that does not compile is ignored", { pattern: "(" }, "x", []],
    ["every failing check", { minLength: 5, pattern: "z" }, "abc", ["f length must be ≥ 5", "f must match z"]],
    ["untrimmed text is the value", {}, "  spaced  ", []],
  ])("%s", (_name, extra, text, errors) => {
    const [json, got] = one({ type: "string", ...extra }, text);
    expect(got).toEqual(errors);
    expect(json).toBe(JSON.stringify(text));
  });

  it.each<[string, unknown[], string, string]>([
    ["a number value keeps its type", ["a", 1, true], "1", "1"],
    ["a boolean value keeps its type", ["a", 1, true], "true", "true"],
    ["a text value", ["a", 1, true], "a", '"a"'],
    ["the first match wins", ["1", 1], "1", '"1"'],
    ["no match gives the text", ["a"], "zz", '"zz"'],
    ["1.5 is matched by its shortest form", [1.5], "1.5", "1.5"],
  ])("enum: %s", (_name, values, text, json) => {
    expect(one({ enum: values }, text)).toEqual([json, []]);
  });

  it("types the enum of a const union", () => {
    expect(one({ oneOf: [{ const: 2 }, { const: false }] }, "false")).toEqual(["false", []]);
  });

  it.each<[string, Record<string, unknown>, FormValue, boolean, string, string[]]>([
    ["empty required enum", { enum: ["a"] }, "", true, "omitted", ["f is required"]],
    ["empty required string", { type: "string" }, "", true, "omitted", ["f is required"]],
    ["a string field holding no text", { type: "string" }, [] as FormValue, true, "omitted", ["f is required"]],
    ["false is sent", { type: "boolean" }, false, true, "false", []],
    ["a text is no true", { type: "boolean" }, "true", false, "false", []],
    ["const is always sent", { const: { a: [1] } }, "", false, '{\n    "a": [\n      1\n    ]\n  }', []],
  ])("leaves: %s", (_name, schema, value, required, json, errors) => {
    expect(one(schema, value, required)).toEqual([json, errors]);
  });
});

describe("buildArguments containers", () => {
  const address = { type: "object", properties: { street: { type: "string" }, zip: { type: "string" } }, required: ["zip"] };

  it("leaves out an optional object whose fields are empty, and reports a required one", () => {
    const nodes = form({ a: address, b: address }, ["b"]);
    expect(buildArguments(nodes, initialValues(nodes))).toEqual({
      json: "{}",
      errors: ["a.zip is required", "b.zip is required", "b is required"],
      notes: [],
    });
  });

  it("always sends an object holding a boolean", () => {
    const nodes = form({ o: { type: "object", properties: { flag: { type: "boolean" }, s: { type: "string" } } } });
    expect(buildArguments(nodes, initialValues(nodes))).toEqual({ json: '{\n  "o": {\n    "flag": false\n  }\n}', errors: [], notes: [] });
  });

  it("counts a value of the wrong shape as empty", () => {
    const nodes = form({ o: address, a: { type: "array", items: { type: "string" } }, m: { type: "object", additionalProperties: { type: "string" } } }, ["o", "a", "m"]);
    expect(buildArguments(nodes, { o: "x", a: { 0: "y" }, m: ["z"] }).errors).toEqual([
      "o.zip is required",
      "o is required",
      "a is required",
      "m is required",
    ]);
  });

  it("builds maps: empty values become null or {}, an empty key is reported", () => {
    const nodes = form({
      m: { type: "object", additionalProperties: { type: "integer" } },
      mo: { type: "object", additionalProperties: address },
    });
    const { json, errors } = buildArguments(nodes, { m: { a: "1", b: "", "": "3" }, mo: { k: {} } });
    expect(JSON.parse(json)).toEqual({ m: { a: 1, b: null }, mo: { k: {} } });
    expect(errors).toEqual(["m has an empty key", "mo.k.zip is required"]);
  });

  it.each<[string, FormValue, boolean, string, string[]]>([
    ["no entries, optional", {}, false, "{}", []],
    ["no entries, required", {}, true, "{}", ["m is required"]],
    ["only an empty key", { "": "x" }, true, '{"m":{}}', ["m has an empty key"]],
  ])("map %s", (_name, value, required, json, errors) => {
    const nodes = form({ m: { type: "object", additionalProperties: { type: "string" } } }, required ? ["m"] : []);
    const built = buildArguments(nodes, { m: value });
    expect([JSON.stringify(JSON.parse(built.json)), built.errors]).toEqual([json, errors]);
  });

  it("builds tuples at their full length", () => {
    const nodes = form({ t: { type: "array", prefixItems: [{ type: "string" }, address, { type: "number" }] } });
    expect(JSON.parse(buildArguments(nodes, { t: ["", {}, "4"] }).json)).toEqual({ t: [null, {}, 4] });
    expect(JSON.parse(buildArguments(nodes, { t: "nope" }).json)).toEqual({ t: [null, {}, null] });
  });

  it("builds arrays, omitted items as null or {}, and reports an empty required array even without minItems", () => {
    const nodes = form({ a: { type: "array", items: { type: "number" }, minItems: 0 }, o: { type: "array", items: address } }, ["a"]);
    expect(buildArguments(nodes, { a: [], o: [] })).toEqual({ json: "{}", errors: ["a is required"], notes: [] });
    const built = buildArguments(nodes, { a: ["1", "", "x"], o: [{}] });
    expect(JSON.parse(built.json)).toEqual({ a: [1, null, null], o: [{}] });
    expect(built.json).toContain('"a": [\n    1,\n    null,\n    null\n  ]');
    expect(built.errors).toEqual(['a[2]: "x" is not a number', "o[0].zip is required"]);
  });

  it("does not enforce minItems or maxItems", () => {
    const nodes = form({ a: { type: "array", items: { type: "string" }, minItems: 2, maxItems: 2 } });
    expect(buildArguments(nodes, { a: ["x", "y", "z"] }).errors).toEqual([]);
  });

  it("builds the chosen union variant at the union's path", () => {
    const nodes = form({ u: { oneOf: [{ type: "string", minLength: 2 }, address] } }, ["u"]);
    expect(buildArguments(nodes, { u: { variant: 1, value: { zip: "1" } } })).toEqual({ json: '{\n  "u": {\n    "zip": "1"\n  }\n}', errors: [], notes: [] });
    expect(buildArguments(nodes, { u: { variant: 0, value: "a" } }).errors).toEqual(["u length must be ≥ 2"]);
    // A value of the wrong shape is variant 0 with nothing in it; variants are never required.
    expect(buildArguments(nodes, { u: "bad" })).toEqual({ json: "{}", errors: [], notes: [] });
  });

  it.each([2, -1, 0.5])("reports variant %d as an invalid selection", (variant) => {
    const nodes = form({ u: { anyOf: [{ type: "string" }, { type: "number" }] } });
    expect(buildArguments(nodes, { u: { variant, value: "1" } })).toEqual({ json: "{}", errors: ["u has an invalid variant selection"], notes: [] });
  });

  it("writes paths with dots, keys and indexes", () => {
    const nodes = form({
      a: { type: "object", properties: { b: { type: "array", items: { type: "object", properties: { c: { type: "integer" } } } } } },
    });
    const values = setAtPath(initialValues(nodes), ["a", "b"], [{ c: "1" }, { c: "1" }, { c: "x" }]);
    expect(buildArguments(nodes, values).errors).toEqual(['a.b[2].c: "x" is not a number']);
  });

  it.each(["__proto__", "constructor", "toString"])("builds %s as an ordinary field and map key", (name) => {
    const nodes = form(JSON.parse(`{"${name}":{"type":"string"},"m":{"type":"object","additionalProperties":{"type":"string"}}}`));
    const values = setAtPath(setAtPath({}, [name], "v"), ["m", name], "w");
    const { json, errors } = buildArguments(nodes, values);
    expect(errors).toEqual([]);
    expect(json).toBe(`{\n  "${name}": "v",\n  "m": {\n    "${name}": "w"\n  }\n}`);
  });

  it("reads no inherited value for a field named constructor", () => {
    const nodes = form({ constructor: { type: "string" } }, ["constructor"]);
    expect(buildArguments(nodes, {})).toEqual({ json: "{}", errors: ["constructor is required"], notes: [] });
  });
});
