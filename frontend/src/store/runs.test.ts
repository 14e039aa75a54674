import { describe, expect, it } from "vitest";
import { harness } from "../test/harness";
import { catalog } from "../test/records";
import { settle } from "../test/scriptedTransport";
import type { CatalogKind } from "../types";

// A reply whose JSON text holds an integer beyond 2^53, as the back end writes it.
const RAW_BIG = { rawJson: '{"structuredContent":{"id":12345678901234567891}}' };

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function selected(kind: CatalogKind, name: string) {
  const h = harness();
  h.store.setState({
    selectedServerId: "a",
    selectedKind: kind,
    selectedItem: { kind, name },
    catalogs: { a: catalog({ resources: [{ name: "readme", tokens: 1, uri: "file:///readme" }] }) },
  });
  return h;
}

describe("runSelected", () => {
  it("runs a tool under a fresh run token, keeps only its progress and clears the run state", async () => {
    const { t, s } = selected("tools", "echo");
    const run = s().runSelected('{"text":"hi"}');
    await settle();
    const call = t.next("tool_call");
    const token = call.args.runToken as string;
    expect(token).toMatch(UUID_V4);
    expect(call.args).toEqual({ id: "a", tool: "echo", argsJson: '{"text":"hi"}', runToken: token });
    expect(s()).toMatchObject({ running: true, activeRunToken: token, resultError: null });
    s().setProgress("someone-else", { progress: 1 });
    s().setProgress(token, { progress: 2, total: 4, message: "half" });
    expect(Object.keys(s().progress)).toEqual([token]);
    call.resolve({ content: [{ type: "text", text: "hi" }] });
    await run;
    expect(s().result).toEqual({ content: [{ type: "text", text: "hi" }] });
    expect(s()).toMatchObject({ running: false, activeRunToken: null, progress: {} });

    // The next run has a token of its own.
    void s().runSelected("{}");
    await settle();
    expect(t.next("tool_call").args.runToken).not.toBe(token);
  });

  it("keeps the previous result in view until the new one arrives", async () => {
    const { t, s, store } = selected("tools", "echo");
    store.setState({ result: "previous", resultError: "old" });
    void s().runSelected("{}");
    await settle();
    expect(s().result).toBe("previous");
    expect(s().resultError).toBeNull();
    t.next("tool_call").resolve("next");
    await settle();
    expect(s().result).toBe("next");
  });

  it.each([
    ["tools", "MCP error -32800: Request cancelled", "Run cancelled."],
    ["tools", "CANCELED by user", "Run cancelled."],
    ["tools", "transport: closed", "transport: closed"],
    ["prompts", "request cancelled", "request cancelled"],
  ] as [CatalogKind, string, string][])("a failing %s run with %j shows %j", async (kind, text, shown) => {
    const { t, s } = selected(kind, "x");
    t.answer("tool_call", () => {
      throw text;
    }).answer("prompt_get", () => {
      throw text;
    });
    await s().runSelected("{}");
    expect(s().resultError).toBe(shown);
    expect(s().running).toBe(false);
  });

  it.each([
    ["a prompt", "prompts", "p", " {} ", "prompt_get", { id: "a", name: "p", argsJson: " {} " }],
    ["a listed resource", "resources", "readme", "ignored", "resource_read", { id: "a", uri: "file:///readme" }],
    ["a template", "templates", "t", "  file:///x/1 ", "resource_read", { id: "a", uri: "file:///x/1" }],
  ] as [string, CatalogKind, string, string, string, object][])("runs %s", async (_n, kind, name, text, cmd, args) => {
    const { t, s } = selected(kind, name);
    t.answer(cmd, () => ({ ok: true }));
    await s().runSelected(text);
    expect(t.sent(cmd).map((c) => c.args)).toEqual([args]);
    expect(s()).toMatchObject({ result: { ok: true }, activeRunToken: null, running: false });
  });

  it.each([
    ["a resource not in the catalog", "resources", "missing", ""],
    ["a template with a blank address", "templates", "t", "   "],
  ] as [string, CatalogKind, string, string][])("does nothing for %s", async (_n, kind, name, text) => {
    const { t, s } = selected(kind, name);
    await s().runSelected(text);
    expect(t.calls).toEqual([]);
    expect(s().running).toBe(false);
  });

  it("does nothing without a selected item, and starts no second run while one is in flight", async () => {
    const { t, s, store } = selected("tools", "echo");
    store.setState({ selectedItem: null });
    await s().runSelected("{}");
    expect(t.calls).toEqual([]);
    store.setState({ selectedItem: { kind: "tools", name: "echo" } });
    void s().runSelected("{}");
    await settle();
    await s().runSelected("{}");
    expect(t.count("tool_call")).toBe(1);
  });

  it.each([
    ["another item", (h: ReturnType<typeof selected>) => void h.s().selectItem("tools", "other")],
    ["another server", (h: ReturnType<typeof selected>) => h.s().selectServer("b")],
    ["the same name under another kind", (h: ReturnType<typeof selected>) => h.store.setState({ selectedItem: { kind: "prompts", name: "echo" } })],
  ])("drops an answer that comes back after the user chose %s, and still ends the run", async (_n, move) => {
    for (const outcome of ["resolve", "reject"] as const) {
      const h = selected("tools", "echo");
      h.t.answer("inputs_list", () => []);
      void h.s().runSelected("{}");
      await settle();
      const call = h.t.next("tool_call");
      move(h);
      if (outcome === "resolve") call.resolve({ content: [{ type: "text", text: "for echo" }] });
      else call.reject("transport: closed");
      await settle();
      expect(h.s()).toMatchObject({ result: null, resultError: null, running: false, activeRunToken: null, progress: {} });
    }
  });
});

describe("the answer's text", () => {
  it("is kept beside the value, and a response snapshot keeps the digits JSON.parse loses", async () => {
    const { t, s, store } = selected("tools", "echo");
    store.setState({ flags: [{ serverId: "a", kind: "tools", item: "echo", note: "", includes: { description: false, schema: false, input: false, response: false }, inputSnapshot: null, responseSnapshot: null }] });
    void s().runSelected("{}");
    await settle();
    const call = t.next("tool_call");
    call.resolve(RAW_BIG);
    await settle();
    expect(s().resultText).toBe('{"structuredContent":{"id":12345678901234567891}}');
    expect((s().result as { structuredContent: { id: number } }).structuredContent.id).toBe(Number("12345678901234567891"));
    t.answer("flag_set_includes", () => null);
    await s().toggleInclude("response");
    expect(s().flags[0].responseSnapshot).toBe('{\n  "structuredContent": {\n    "id": 12345678901234567891\n  }\n}');
    s().selectServer("a");
    expect(s().resultText).toBeNull();
  });
});

describe("cancelRun", () => {
  it("cancels the run in flight by its token and ignores a failure", async () => {
    const { t, s } = selected("tools", "echo");
    await s().cancelRun();
    expect(t.count("run_cancel")).toBe(0);
    void s().runSelected("{}");
    await settle();
    const token = t.next("tool_call").args.runToken;
    t.answer("run_cancel", () => {
      throw "no such run";
    });
    await expect(s().cancelRun()).resolves.toBeUndefined();
    expect(t.sent("run_cancel").map((c) => c.args)).toEqual([{ runToken: token }]);
  });
});
