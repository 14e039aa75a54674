import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { flow, proxyStatus } from "../../test/records";
import { endpointKey, endpointMark, proxyUrl, scopeEndpoint, scopeUrl, transportText } from "./endpoints";
import { portDigits, portValue } from "./portText";
import { exposedAddress, mergedConfig, sameConfig } from "./proxyConfig";
import { aggregate, endpoint } from "./proxyTestKit";
import { scopeCleared, scopedFlows } from "./scopedFlows";

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const BASE = { hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" };

describe("the port text", () => {
  it.each([
    ["8a0b9x1", "8091", 8091],
    ["", "", null],
    ["0", "0", null],
    ["00080", "00080", 80],
    ["65535", "65535", 65535],
    ["65536", "65536", null],
    ["70000", "70000", null],
    ["1234567", "12345", 12345],
    [" 80 80 ", "8080", 8080],
    ["-1", "1", 1],
    ["1e3", "13", 13],
    ["８０８０", "", null],
    ["\uD83D", "", null],
  ])("%j keeps %j and names port %s", (typed, kept, port) => {
    expect(portDigits(typed)).toBe(kept);
    expect(portValue(portDigits(typed))).toBe(port);
  });
});

describe("the configuration sent", () => {
  it("merges a patch over the pending configuration, else the loaded one, else sends nothing", () => {
    const status = proxyStatus({ config: BASE });
    expect(mergedConfig(null, null, { port: 1 })).toBeNull();
    expect(mergedConfig(null, status, { port: 9001 })).toEqual({ ...BASE, port: 9001 });
    const pending = { ...BASE, hostMode: "any" };
    expect(mergedConfig(pending, status, { auth: "none" })).toEqual({ ...BASE, hostMode: "any", auth: "none" });
    // An empty custom host is a value of its own, not a missing one.
    expect(mergedConfig({ ...BASE, customHost: "10.0.0.4" }, status, { customHost: "" })).toEqual(BASE);
  });

  it.each([
    [{}, true],
    [{ hostMode: "any" }, false],
    [{ customHost: "::1" }, false],
    [{ port: 8788 }, false],
    [{ auth: "none" }, false],
  ])("a configuration changed by %j is the same: %s", (change, same) => {
    expect(sameConfig(BASE, { ...BASE, ...change })).toBe(same);
  });

  it.each([
    ["loopback", "10.0.0.4", null],
    ["any", "10.0.0.4", "0.0.0.0"],
    ["custom", " ::1 ", "::1"],
    ["custom", "", "0.0.0.0"],
  ])("bound %s with %j exposes %s", (hostMode, customHost, address) => {
    expect(exposedAddress({ ...BASE, hostMode, customHost })).toBe(address);
  });
});

describe("endpoints and scopes", () => {
  it.each([
    ["127.0.0.1", 8787, "/mcp/", "http://127.0.0.1:8787/mcp/"],
    ["::1", 8787, "/mcp/", "http://[::1]:8787/mcp/"],
    ["[::1]", 9000, "/mcp/a", "http://[::1]:9000/mcp/a"],
    ["0.0.0.0", 1, "/mcp/alpha-2", "http://0.0.0.0:1/mcp/alpha-2"],
  ])("%s:%s%s is %s", (host, port, path, url) => {
    expect(proxyUrl(host, port, path)).toBe(url);
  });

  it("finds the scope's endpoint and its URL; all servers use /mcp/", () => {
    const status = proxyStatus({ host: "::1", endpoints: [aggregate(), endpoint("a", "Alpha", "alpha"), endpoint("b", "Alpha 2", "alpha-2")] });
    expect(scopeEndpoint(status, "all")).toBeUndefined();
    expect(scopeEndpoint(status, "gone")).toBeUndefined();
    expect(scopeEndpoint(null, "a")).toBeUndefined();
    expect(scopeUrl(status, scopeEndpoint(status, "b"))).toBe("http://[::1]:8787/mcp/alpha-2");
    expect(scopeUrl(status, undefined)).toBe("http://[::1]:8787/mcp/");
    expect(endpointKey(aggregate())).toBe("aggregate");
    expect(endpointKey(endpoint("b", "Alpha 2", "alpha-2"))).toBe("alpha-2");
  });

  it.each([
    [null, null],
    ["stdio", "stdio"],
    ["http", "HTTP"],
    ["HTTP (streamable)", "HTTP"],
    ["Https", "HTTP"],
    ["sse over http", "sse over http"],
  ])("transport %j reads %j", (label, shown) => {
    expect(transportText(label)).toBe(shown);
  });

  it("marks never hold half an emoji", () => {
    fc.assert(
      fc.property(fc.string({ unit: "binary", maxLength: 12 }), (name) => {
        const mark = endpointMark(endpoint("s", name, "s"));
        // Whatever the name held, the mark adds no broken half of its own.
        if (!LONE_SURROGATE.test(name)) expect(mark).not.toMatch(LONE_SURROGATE);
        expect(Array.from(mark).length).toBeLessThanOrEqual(Array.from(name.toUpperCase()).length);
      }),
      { seed: 19, numRuns: 500 },
    );
  });

  it("scoped flows leave out hidden ones and flows of other servers; refused flows only under all", () => {
    const flows = [flow(1, { serverId: "a" }), flow(2, { serverId: null }), flow(3, { serverId: "b" }), flow(4, { serverId: "a" })];
    const ids = (scope: string, all: number, per: Record<string, number>) => scopedFlows(flows, scope, all, per).map((f) => f.id);
    expect(ids("all", 0, {})).toEqual([1, 2, 3, 4]);
    expect(ids("a", 0, {})).toEqual([1, 4]);
    expect(ids("all", 2, {})).toEqual([3, 4]);
    expect(ids("all", 0, { "": 4 })).toEqual([1, 3, 4]);
    expect(ids("a", 0, { a: 3, b: 9 })).toEqual([4]);
    expect(ids("__proto__", 0, {})).toEqual([]);
  });

  it.each([
    ["all", 0, {}, false],
    ["all", 5, {}, true],
    ["all", 0, { a: 5 }, false],
    ["a", 0, { a: 5 }, true],
    ["a", 5, {}, true],
    ["a", 0, { b: 5 }, false],
    ["constructor", 0, {}, false],
  ])("scope %s with marks %s and %j is cleared: %s", (scope, all, per, cleared) => {
    expect(scopeCleared(scope, all, per)).toBe(cleared);
  });
});
