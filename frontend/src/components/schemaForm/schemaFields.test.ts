import { describe, expect, it } from "vitest";
import { compileInputSchema, type FormNode } from "../../schema";
import { schemaFields } from "./schemaFields";

function form(schema: unknown): FormNode[] {
  const r = compileInputSchema(schema);
  if (r.kind !== "form") throw new Error(r.reason);
  return r.root;
}

describe("schemaFields", () => {
  it("lists nested fields with dotted names, [] after an array of objects, and enum texts", () => {
    const root = form({
      type: "object",
      required: ["q", "opts"],
      properties: {
        q: { type: "string", description: "Query" },
        opts: {
          type: "object",
          required: ["mode"],
          properties: {
            mode: { enum: ["fast", 2, true] },
            deep: { type: "object", properties: { on: { type: "boolean" } } },
          },
        },
        rows: { type: "array", items: { type: "object", properties: { id: { type: "integer" } } } },
        tags: { type: "array", items: { type: "string" } },
        kind: { const: { a: [1, "x"] } },
        m: { type: "object", additionalProperties: { type: "object", properties: { hidden: { type: "string" } } } },
        u: { oneOf: [{ title: "A", type: "object", properties: { x: { type: "string" } } }, { type: "string" }] },
        t: { type: "array", prefixItems: [{ type: "object", properties: { y: { type: "string" } } }] },
      },
    });
    expect(schemaFields(root)).toEqual([
      { name: "q", typeLabel: "string", required: true, description: "Query" },
      { name: "opts", typeLabel: "object", required: true },
      { name: "opts.mode", typeLabel: "string", required: true, enumValues: ["fast", "2", "true"] },
      { name: "opts.deep", typeLabel: "object", required: false },
      { name: "opts.deep.on", typeLabel: "boolean", required: false },
      { name: "rows", typeLabel: "array<object>", required: false },
      { name: "rows[].id", typeLabel: "integer", required: false },
      { name: "tags", typeLabel: "array<string>", required: false },
      { name: "kind", typeLabel: "const", required: false, enumValues: ['{"a":[1,"x"]}'] },
      { name: "m", typeLabel: "{ string: object }", required: false },
      { name: "u", typeLabel: "one of: object | string", required: false },
      { name: "t", typeLabel: "[object]", required: false },
    ]);
  });

  it("treats hostile names as names", () => {
    // JSON.parse (how catalogs arrive) makes "__proto__" an own member, as an object literal would not.
    const root = form(
      JSON.parse(
        '{"type":"object","properties":{"__proto__":{"type":"object","properties":{"constructor":{"enum":[2.5,false]}}},' +
          '"toString":{"const":"x\\"y"},"🙂":{"type":"string","description":"a 🙂 b"}}}',
      ),
    );
    expect(schemaFields(root)).toEqual([
      { name: "__proto__", typeLabel: "object", required: false },
      { name: "__proto__.constructor", typeLabel: "string", required: false, enumValues: ["2.5", "false"] },
      { name: "toString", typeLabel: "const", required: false, enumValues: ['"x\\"y"'] },
      { name: "🙂", typeLabel: "string", required: false, description: "a 🙂 b" },
    ]);
  });
});
