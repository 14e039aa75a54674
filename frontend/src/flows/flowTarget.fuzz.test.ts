// Bounded property runs at a fixed seed over recorded flows and bodies as they may come
// from any client or server: nothing throws, and what comes out keeps its promises.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { compactJson, prettyJsonText } from "../result/json";
import { parseLossless } from "../lib/losslessJson";
import { catalog, flow } from "../test/records";
import type { CatalogItem } from "../types";
import { FLOW_CUT_MARK, flowArguments, flowRequestCut, flowTarget } from "./flowTarget";

const RUNS = { seed: 4114, numRuns: 500 };

const FRAGMENTS = [
  "{", "}", "[", "]", ":", ",", '"', "\\", "\\u", "\\ud800", "\n", " ", "a", "1", "-", "e9", "9007199254740993",
  "null", "true", '"arguments"', '"uri"', '"name"', "__proto__", "constructor", "😀", "\ud800", "\udc00", FLOW_CUT_MARK,
];

const texty = fc.oneof(
  fc.array(fc.constantFrom(...FRAGMENTS), { maxLength: 40 }).map((p) => p.join("")),
  fc.string({ unit: "binary", maxLength: 60 }),
  fc.json({ maxDepth: 5 }),
  fc.json({ maxDepth: 3 }).map((args) => `{"name":"x","arguments":${args}}`),
);

const NAMES = ["search", "alpha__search", "alpha-2__search", "__proto__", "constructor", "toString", "", " ", "a__b", "😀"];
const name = fc.constantFrom(...NAMES);
const SERVER_IDS = ["s1", "s2", "__proto__", "constructor", "toString"];

const item = fc.record({ name, uri: fc.option(fc.constantFrom("file:///a", "", "__proto__"), { nil: undefined }) }).map(
  (i): CatalogItem => ({ tokens: 1, ...i }),
);
const catalogs = fc.dictionary(
  fc.constantFrom(...SERVER_IDS),
  fc.record({ tools: fc.array(item, { maxLength: 4 }), prompts: fc.array(item, { maxLength: 4 }), resources: fc.array(item, { maxLength: 4 }) }).map(
    (lists) => catalog(lists),
  ),
  { maxKeys: 3 },
);

const method = fc.oneof(
  fc.tuple(fc.constantFrom("tools/call ", "prompts/get ", "resources/read", "resources/read ", "tools/list", ""), name).map(([m, n]) => m + n),
  fc.string({ maxLength: 20 }),
);

const recorded = fc
  .record({
    serverId: fc.option(fc.constantFrom(...SERVER_IDS), { nil: null }),
    slug: fc.constantFrom("alpha", "alpha-2", "", "__proto__"),
    method,
    reqJson: fc.oneof(texty, fc.constantFrom('{"uri":"file:///a"}', '{"uri":"__proto__"}', '{"uri":""}')),
  })
  .map((f) => ({ ...flow(1, f), reqJson: f.reqJson }));

describe("bounded property runs over flows", () => {
  it("flowTarget never throws and names only a listed item of the flow's own server", () => {
    const found = new Set<string>();
    fc.assert(
      fc.property(recorded, catalogs, (f, cats) => {
        const target = flowTarget(f, cats);
        if (target === null) return;
        found.add(target.kind);
        expect(target.serverId).toBe(f.serverId);
        expect(Object.hasOwn(cats, target.serverId)).toBe(true);
        expect(cats[target.serverId][target.kind].some((i) => i.name === target.name)).toBe(true);
        if (target.kind === "resources") expect(target.argsJson).toBeNull();
        else {
          expect(target.argsJson).toBe(flowArguments(f.reqJson));
          expect(parseLossless(target.argsJson!)).not.toBeNull();
        }
      }),
      RUNS,
    );
    // The run must reach every kind of target, or the checks above checked nothing.
    expect([...found].sort()).toEqual(["prompts", "resources", "tools"]);
  });

  it("flowArguments and flowRequestCut take any request text", () => {
    fc.assert(
      fc.property(texty, (text) => {
        expect(parseLossless(flowArguments(text))).not.toBeNull();
        expect(typeof flowRequestCut(text)).toBe("boolean");
      }),
      RUNS,
    );
  });

  it("prettyJsonText never throws, leaves non-JSON alone and loses nothing of JSON", () => {
    fc.assert(
      fc.property(texty, (text) => {
        const out = prettyJsonText(text);
        const before = parseLossless(text);
        if (before === null) expect(out).toBe(text);
        else expect(compactJson(parseLossless(out)!)).toBe(compactJson(before));
      }),
      RUNS,
    );
  });
});
