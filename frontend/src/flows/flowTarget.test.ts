import { describe, expect, test } from "vitest";
import { catalog } from "../test/records";
import type { Catalog, CatalogItem, FlowSummary } from "../types";
import { flowArguments, flowRequestCut, flowTarget } from "./flowTarget";

const item = (name: string, extra: Partial<CatalogItem> = {}): CatalogItem => ({ name, tokens: 1, ...extra });

const catalogs: Record<string, Catalog> = {
  a: catalog({
    tools: [item("search"), item("alpha-2__x")],
    prompts: [item("greet")],
    resources: [item("readme", { uri: "file:///readme" })],
  }),
  a2: catalog({ tools: [item("x")] }),
};

function flow(method: string, reqJson: string, serverId: string | null = "a", slug = "alpha"): FlowSummary & { reqJson: string } {
  return {
    id: 1,
    tsMs: 0,
    serverId,
    serverName: "Alpha",
    slug,
    client: "c",
    method,
    status: 200,
    ms: 1,
    timing: [0, 1, 0],
    tokens: 0,
    direction: "in",
    reqJson,
  };
}

describe("flowTarget", () => {
  const args = '{"name":"search","arguments":{"q":9007199254740993,"__proto__":{"x":1}}}';
  test.each([
    ["a per-server tool call", flow("tools/call search", args), { serverId: "a", kind: "tools", name: "search", argsJson: '{"q":9007199254740993,"__proto__":{"x":1}}' }],
    ["an aggregate tool call with its own slug", flow("tools/call alpha__search", args), { serverId: "a", kind: "tools", name: "search", argsJson: '{"q":9007199254740993,"__proto__":{"x":1}}' }],
    ["an aggregate prompt", flow("prompts/get alpha__greet", '{"name":"alpha__greet"}'), { serverId: "a", kind: "prompts", name: "greet", argsJson: "{}" }],
    ["a name listed as it stands wins over a prefix", flow("tools/call alpha-2__x", "{}"), { serverId: "a", kind: "tools", name: "alpha-2__x", argsJson: "{}" }],
    ["another server's slug is not taken off", flow("tools/call alpha-2__x", "{}", "a2", "alpha"), null],
    ["alpha-2's own slug is", flow("tools/call alpha-2__x", "{}", "a2", "alpha-2"), { serverId: "a2", kind: "tools", name: "x", argsJson: "{}" }],
    ["an unlisted tool", flow("tools/call gone", args), null],
    ["a server without a loaded catalog", flow("tools/call search", args, "zzz"), null],
    ["no server", flow("tools/call search", args, null), null],
    ["a resource read", flow("resources/read", '{"uri":"file:///readme"}'), { serverId: "a", kind: "resources", name: "readme", argsJson: null }],
    ["a resource read of an unlisted uri", flow("resources/read", '{"uri":"file:///other"}'), null],
    ["a resource read that is not JSON", flow("resources/read", "{…"), null],
    ["another method", flow("tools/list", "{}"), null],
    ["a server id on the prototype", flow("tools/call search", args, "constructor"), null],
  ] as const)("%s", (_name, f, expected) => {
    expect(flowTarget(f, catalogs)).toEqual(expected);
  });
});

describe("flowArguments", () => {
  test.each([
    ['{"arguments":{"b":1,"a":[1e400,12345678901234567890123]}}', '{"b":1,"a":[1e400,12345678901234567890123]}'],
    ['{"arguments":null}', "{}"],
    ['{"name":"x"}', "{}"],
    ['{"arguments":"text"}', '"text"'],
    ["[1]", "{}"],
    ["not json", "{}"],
    ['{"arguments":{"a":1},"arguments":{"b":2}}', '{"b":2}'],
  ])("%s", (text, expected) => {
    expect(flowArguments(text)).toBe(expected);
  });
});

test("a request cut by the log is known as cut; a whole one is not", () => {
  const cut = '{\n  "arguments": {"blob": "aaaa' + "… (truncated)";
  expect(flowRequestCut(cut)).toBe(true);
  expect(flowArguments(cut)).toBe("{}");
  expect(flowRequestCut('{"note": "… (truncated)"}')).toBe(false);
  expect(flowRequestCut("{}")).toBe(false);
});
