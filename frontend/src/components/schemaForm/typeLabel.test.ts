import { describe, expect, it } from "vitest";
import { compileInputSchema, type FormNode } from "../../schema";
import { typeLabel } from "./typeLabel";

function field(schema: unknown): FormNode {
  const r = compileInputSchema({ type: "object", properties: { f: schema } });
  if (r.kind !== "form") throw new Error(r.reason);
  return r.root[0];
}

describe("typeLabel", () => {
  it.each<[string, unknown, string]>([
    ["string", { type: "string" }, "string"],
    ["integer", { type: "integer" }, "integer"],
    ["number", { type: "number" }, "number"],
    ["boolean", { type: "boolean" }, "boolean"],
    ["const", { const: 3 }, "const"],
    ["enum of texts", { enum: ["a", "b"] }, "string"],
    ["enum of numbers", { enum: [1, 2] }, "string"],
    ["const oneOf", { oneOf: [{ const: true }, { const: false }] }, "string"],
    ["object", { type: "object", properties: { a: { type: "string" } } }, "object"],
    ["array of integers", { type: "array", items: { type: "integer" } }, "array<integer>"],
    ["array of arrays", { type: "array", items: { type: "array", items: { type: "boolean" } } }, "array<array<boolean>>"],
    ["map", { type: "object", additionalProperties: { type: "number" } }, "{ string: number }"],
    [
      "tuple",
      { type: "array", prefixItems: [{ type: "string" }, { enum: [1] }, { type: "object", properties: { x: { type: "string" } } }] },
      "[string, string, object]",
    ],
    ["union", { anyOf: [{ type: "string" }, { type: "integer" }, { type: "array", items: { type: "string" } }] }, "one of: string | integer | array<string>"],
    ["nullable wrapper is not a union", { anyOf: [{ type: "string" }, { type: "null" }] }, "string"],
  ])("%s", (_name, schema, label) => {
    expect(typeLabel(field(schema))).toBe(label);
  });
});
