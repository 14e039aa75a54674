import { describe, expect, it } from "vitest";
import type { FormNode } from "../../schema";
import { compileForm } from "./FormHost.testing";
import { buildMap, distinctKeys, initialRows, laterDuplicates, syncRows, type MapRow } from "./mapRows";

const rows = (...keys: string[]): MapRow[] => keys.map((key, id) => ({ id, key }));
const valueNode = (compileForm({ type: "object", properties: { m: { type: "object", additionalProperties: { type: "array", items: { type: "string" }, minItems: 1 } } } })[0] as Extract<FormNode, { kind: "map" }>).value;

describe("map rows", () => {
  it("start as one row per key with ids in order", () => {
    expect(initialRows({ b: "1", a: "2" })).toEqual({ rows: rows("b", "a"), next: 2, keys: ["b", "a"] });
    expect(initialRows("not a map")).toEqual({ rows: [], next: 0, keys: [] });
  });

  it.each<[string, MapRow[], string[], MapRow[], number]>([
    ["rows that already name the keys stay (duplicates counted once)", rows("a", "b", "a"), ["a", "b"], rows("a", "b", "a"), 3],
    ["a renamed key keeps the ids of unchanged rows", rows("a", "b"), ["b", "c"], [{ id: 1, key: "b" }, { id: 3, key: "c" }], 4],
    ["an empty key being typed stays at the end", rows("a", ""), ["z"], [{ id: 3, key: "z" }, { id: 1, key: "" }], 4],
    ["an empty key the value has takes its place", rows("", "a"), ["a", ""], [{ id: 1, key: "a" }, { id: 0, key: "" }], 3],
    ["everything gone", rows("a", "b"), [], [], 3],
  ])("sync: %s", (_name, before, keys, after, next) => {
    const synced = syncRows({ rows: before, next: 3, keys: [] }, keys);
    expect(synced.rows).toEqual(after);
    expect(synced.next).toBe(next);
    expect(synced.keys).toEqual(keys);
  });

  it("build the value from the rows, new keys with a new entry, the later duplicate winning", () => {
    const from = JSON.parse('{"a":["1"],"b":["2"],"__proto__":["p"]}');
    expect(buildMap(rows("b", "__proto__", "new"), from, valueNode)).toEqual(JSON.parse('{"b":["2"],"__proto__":["p"],"new":[""]}'));
    const renamed = buildMap(rows("a", "a"), from, valueNode, (r) => (r.id === 1 ? "b" : r.key));
    expect(renamed).toEqual({ a: ["2"] });
    expect(Object.getPrototypeOf(buildMap(rows("__proto__"), {}, valueNode))).toBe(Object.prototype);
  });

  it("mark only later rows of a repeated non-empty key", () => {
    expect([...laterDuplicates(rows("a", "b", "a", "", "", "a"))]).toEqual([2, 5]);
    expect(distinctKeys(rows("a", "b", "a"))).toEqual(["a", "b"]);
  });
});
