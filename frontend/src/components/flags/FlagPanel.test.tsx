// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flagKey } from "../../lib/flags";
import { cutSnapshot, responseSnapshotText } from "../../lib/snapshot";
import { entryOf } from "../../store/state";
import { harness, type Harness } from "../../test/harness";
import { catalog, flag } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { CatalogItem, FlagIncludes } from "../../types";
import { useStore } from "../common/storeContext";
import { FlagPanel } from "./FlagPanel";
import { responseSourceText } from "./responseSource";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const NONE: FlagIncludes = { description: false, schema: false, input: false, response: false };

const search: CatalogItem = {
  name: "search",
  tokens: 5,
  description: "Finds things.",
  inputSchema: { type: "object", properties: { q: { type: "string" } }, required: ["q"] },
};
const bare: CatalogItem = { name: "bare", tokens: 1, inputSchema: { type: "object" } };
const readme: CatalogItem = { name: "readme", tokens: 1, uri: "file:///readme" };
const files: CatalogItem = { name: "files", tokens: 1, uriTemplate: "files/{dir}" };
const greet: CatalogItem = { name: "greet", tokens: 1, arguments: [{ name: "who" }] };

// The placing code: the panel of the shown item, keyed by server, kind and item.
function Shown() {
  const serverId = useStore((s) => s.selectedServerId);
  const sel = useStore((s) => s.selectedItem);
  const catalogs = useStore((s) => s.catalogs);
  if (serverId === null || sel === null) return null;
  const item = entryOf(catalogs, serverId)?.[sel.kind].find((i) => i.name === sel.name);
  if (!item) return null;
  return <FlagPanel key={flagKey(serverId, sel.kind, sel.name)} kind={sel.kind} item={item} />;
}

function shown(flags = [flag("a", "tools", "search", { note: "first note" }), flag("a", "tools", "bare", { note: "bare note" })]): Harness {
  const h = harness();
  h.t.answer("inputs_list", () => []);
  h.store.setState({
    servers: [{ id: "a", name: "Alpha", transport: "stdio", command: "node", args: [], envKeys: [] }],
    selectedServerId: "a",
    selectedItem: { kind: "tools", name: "search" },
    catalogs: { a: catalog({ tools: [search, bare], resources: [readme], templates: [files], prompts: [greet] }) },
    flags,
  });
  renderWithStore(h.store, <Shown />);
  return h;
}

const note = () => screen.getByRole("textbox", { name: "Flag note" }) as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(note(), { target: { value: text } });
const flagOf = (h: Harness, item: string) => h.s().flags.find((f) => f.item === item);

describe("FlagPanel note", () => {
  it("shows the stored note and stores the text 500 ms after the last key", async () => {
    const h = shown();
    h.t.answer("flag_set", () => null);
    expect(screen.getByTestId("flag-note").textContent).toContain("Flagged for changes");
    expect(screen.getByTestId("flag-note").textContent).toContain("— included in export brief");
    expect(note().value).toBe("first note");
    expect(note().placeholder).toBe("What needs to change? This becomes the task for the coding agent…");
    expect(note().rows).toBe(2);
    expect(note().getAttribute("spellcheck")).toBe("false");
    type("a");
    await act(() => vi.advanceTimersByTimeAsync(300));
    type("ab  ");
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(h.t.count("flag_set")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    // Stored as typed; trimming is the brief's matter.
    expect(h.t.sent("flag_set").map((c) => c.args)).toEqual([{ serverId: "a", kind: "tools", item: "search", note: "ab  " }]);
    expect(flagOf(h, "search")?.note).toBe("ab  ");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(h.t.count("flag_set")).toBe(1);
  });

  it("stores a waiting note at once when another item is chosen, and the next panel starts afresh", async () => {
    const h = shown();
    h.t.answer("flag_set", () => null);
    type("change the query");
    await act(async () => {
      void h.s().selectItem("tools", "bare");
      await settle();
    });
    expect(h.t.sent("flag_set").map((c) => c.args.note)).toEqual(["change the query"]);
    expect(flagOf(h, "search")?.note).toBe("change the query");
    expect(note().value).toBe("bare note");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(h.t.count("flag_set")).toBe(1);
    expect(flagOf(h, "bare")?.note).toBe("bare note");
  });

  it("does not make a flag again that was removed elsewhere while a note waited", async () => {
    const h = shown();
    h.t.answer("flag_clear", () => null);
    type("half typed");
    await act(() => h.s().clearFlag("a", "tools", "search"));
    expect(screen.queryByTestId("flag-note")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(h.t.count("flag_set")).toBe(0);
    expect(flagOf(h, "search")).toBeUndefined();
  });

  it("× removes the flag and drops the waiting note; a refused removal brings the panel back", async () => {
    const h = shown();
    type("never stored");
    const remove = screen.getByRole("button", { name: "Remove flag" });
    expect(remove.title).toBe("Remove flag");
    expect(remove.textContent).toBe("×");
    fireEvent.click(remove);
    expect(screen.queryByTestId("flag-note")).toBeNull();
    expect(h.t.next("flag_clear").args).toEqual({ serverId: "a", kind: "tools", item: "search" });
    await act(async () => {
      h.t.next("flag_clear").reject("io: locked");
      await settle();
    });
    // The flag is back, with its stored note, in a new panel.
    expect(note().value).toBe("first note");
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(h.t.count("flag_set")).toBe(0);
  });

  it("shows notes holding Markdown, HTML and line breaks as text", () => {
    const text = "<b>bold</b> <img src=x onerror=alert(1)>\n**not bold**\n# not a heading";
    shown([flag("a", "tools", "search", { note: text })]);
    expect(note().value).toBe(text);
    expect(screen.getByTestId("flag-note").querySelector("b, img, strong, h1")).toBeNull();
  });
});

describe("FlagPanel keys", () => {
  it("works for a server and item named like object keys, and draws nothing without a server or flag", async () => {
    const h = harness();
    h.t.answer("flag_set", () => null);
    const odd: CatalogItem = { name: "__proto__", tokens: 1 };
    h.store.setState({
      selectedServerId: "constructor",
      selectedItem: { kind: "tools", name: "__proto__" },
      catalogs: { a: catalog() },
      flags: [flag("constructor", "tools", "__proto__", { note: "odd" }), flag("constructor", "tools", "toString")],
    });
    renderWithStore(h.store, <FlagPanel kind="tools" item={odd} />);
    expect(note().value).toBe("odd");
    type("odder");
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(h.t.sent("flag_set").map((c) => c.args)).toEqual([{ serverId: "constructor", kind: "tools", item: "__proto__", note: "odder" }]);
    act(() => h.store.setState({ flags: [flag("constructor", "prompts", "__proto__")] }));
    expect(screen.queryByTestId("flag-note")).toBeNull();
    act(() => h.store.setState({ selectedServerId: null, flags: [flag("constructor", "tools", "__proto__")] }));
    expect(screen.queryByTestId("flag-note")).toBeNull();
  });
});

describe("FlagPanel include chips", () => {
  const chip = (field: string) => screen.getByTestId(`flag-include-${field}`) as HTMLButtonElement;

  it.each([
    // item, kind, current input, result, unavailable fields
    ["a tool with a schema but no input or answer", "tools", "search", null, null, ["input", "response"]],
    ["a tool holding arguments and an answer", "tools", "search", '{"q":"x"}', { content: [] }, []],
    ["a tool with no fields and no description", "tools", "bare", "{}", null, ["description", "schema", "input", "response"]],
    ["a resource", "resources", "readme", null, null, ["description", "schema", "response"]],
    ["a template", "templates", "files", null, null, ["description", "response"]],
    ["a prompt", "prompts", "greet", null, null, ["description", "input", "response"]],
  ] as const)("%s", (_n, kind, name, currentInput, result, unavailable) => {
    // Every include is on, so an unavailable chip shows it stays unmarked whatever the flag says.
    const all = { description: true, schema: true, input: true, response: true };
    const h = shown([flag("a", kind, name, { includes: all })]);
    act(() => h.store.setState({ selectedItem: { kind, name }, currentInput, result }));
    const row = screen.getByTestId("flag-include-row");
    expect(row.textContent?.startsWith("Include")).toBe(true);
    const titles = {
      description: "No description on this item to include",
      schema: "This item has no schema to include",
      input: "Enter arguments first to include them",
      response: "Run it first to capture a response",
    } as const;
    const labels = { description: "Description", schema: "Schema", input: "Input", response: "Response" } as const;
    for (const field of ["description", "schema", "input", "response"] as const) {
      const c = chip(field);
      if ((unavailable as readonly string[]).includes(field)) {
        expect([c.disabled, c.title, c.textContent, c.className.includes("flag-chip-unavailable")]).toEqual([true, titles[field], labels[field], true]);
      } else {
        expect([c.disabled, c.title, c.textContent]).toEqual([false, "Included in the export brief — click to remove", `✓ ${labels[field]}`]);
      }
    }
  });

  it("a click switches the include; a refused change puts it back", async () => {
    const h = shown([flag("a", "tools", "search")]);
    h.t.answer("flag_set_includes", () => null);
    expect([chip("description").textContent, chip("description").title]).toEqual(["Description", "Click to include in the export brief"]);
    await act(async () => {
      fireEvent.click(chip("description"));
      await settle();
    });
    expect(chip("description").textContent).toBe("✓ Description");
    expect(h.t.sent("flag_set_includes")[0].args.includes).toEqual({ ...NONE, description: true });

    h.t.answer("flag_set_includes", () => {
      throw "io: full";
    });
    await act(async () => {
      fireEvent.click(chip("schema"));
      await settle();
    });
    expect(chip("schema").textContent).toBe("Schema");
    expect(flagOf(h, "search")?.includes).toEqual({ ...NONE, description: true });
  });
});

describe("FlagPanel snapshots follow the view", () => {
  const RESPONSE = { ...NONE, response: true };
  const INPUT = { ...NONE, input: true };

  it("a new run replaces the response, written 500 ms later; the digits stay", async () => {
    const h = shown([flag("a", "tools", "search", { includes: RESPONSE, responseSnapshot: "old answer" })]);
    h.t.answer("flag_set_includes", () => null);
    // Shown without a result: the old answer goes.
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(flagOf(h, "search")?.responseSnapshot).toBeNull();

    h.t.answer("tool_call", () => ({ rawJson: '{"id":12345678901234567891}' }));
    await act(() => h.s().runSelected('{"q":"x"}'));
    expect(flagOf(h, "search")?.responseSnapshot).toBe('{\n  "id": 12345678901234567891\n}');
    h.t.answer("tool_call", () => ({ rawJson: '{"id":2}' }));
    await act(() => h.s().runSelected('{"q":"y"}'));
    expect(flagOf(h, "search")?.responseSnapshot).toBe('{\n  "id": 2\n}');
    expect(h.t.count("flag_set_includes")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(h.t.sent("flag_set_includes").map((c) => c.args.responseSnapshot)).toEqual(['{\n  "id": 2\n}']);
  });

  it("a long text answer is cut once, keeping an emoji at the cut whole", async () => {
    const h = shown([flag("a", "tools", "search", { includes: RESPONSE })]);
    h.t.answer("flag_set_includes", () => null);
    h.t.answer("tool_call", () => ({ rawJson: JSON.stringify("y".repeat(3999) + "😀tail") }));
    await act(() => h.s().runSelected("{}"));
    expect(flagOf(h, "search")?.responseSnapshot).toBe("y".repeat(3999) + "\n…(truncated)");
  });

  it("showing the item afresh without a result removes the response", async () => {
    const h = shown([flag("a", "tools", "search", { includes: RESPONSE }), flag("a", "tools", "bare")]);
    h.t.answer("flag_set_includes", () => null);
    h.t.answer("tool_call", () => ({ content: [{ type: "text", text: "hi" }] }));
    await act(() => h.s().runSelected("{}"));
    expect(flagOf(h, "search")?.responseSnapshot).toContain('"hi"');
    await act(() => h.s().selectItem("tools", "bare"));
    await act(() => h.s().selectItem("tools", "search"));
    expect(flagOf(h, "search")?.responseSnapshot).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(h.t.sent("flag_set_includes").at(-1)?.args).toMatchObject({ item: "search", responseSnapshot: null });
  });

  it("never takes another item's answer", async () => {
    const h = shown([flag("a", "tools", "search"), flag("a", "tools", "bare", { includes: RESPONSE })]);
    h.t.answer("flag_set_includes", () => null);
    let run: Promise<void> = Promise.resolve();
    act(() => {
      run = h.s().runSelected('{"q":"x"}');
    });
    await act(() => settle());
    await act(() => h.s().selectItem("tools", "bare"));
    await act(async () => {
      h.t.next("tool_call").resolve({ content: [{ type: "text", text: "search's answer" }] });
      await run;
    });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(flagOf(h, "bare")?.responseSnapshot).toBeNull();
    expect(JSON.stringify(h.s().flags)).not.toContain("search's answer");
  });

  it.each([
    ["a tool's arguments", "tools", "search", '{"q": 9007199254740993}', '{"q": 9007199254740993}'],
    ["a prompt's arguments", "prompts", "greet", '{"who":"me"}', '{"who":"me"}'],
    ["a resource's URI", "resources", "readme", "ignored", "file:///readme"],
    ["a template's URI template", "templates", "files", "ignored", "files/{dir}"],
  ] as const)("the input snapshot is %s", async (_n, kind, name, currentInput, wanted) => {
    const h = shown([flag("a", kind, name, { includes: INPUT })]);
    h.t.answer("flag_set_includes", () => null);
    await act(async () => {
      h.store.setState({ selectedItem: { kind, name }, currentInput });
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(flagOf(h, name)?.inputSnapshot).toBe(wanted);
    expect(h.t.sent("flag_set_includes").map((c) => c.args.inputSnapshot)).toEqual([wanted]);
  });

  it("typing moves the input snapshot; a long input is cut once, keeping an emoji whole", async () => {
    const h = shown([flag("a", "tools", "search", { includes: INPUT, inputSnapshot: "{}" })]);
    h.t.answer("flag_set_includes", () => null);
    const long = "x".repeat(3999) + "😀" + "tail";
    act(() => h.store.setState({ currentInput: long }));
    expect(flagOf(h, "search")?.inputSnapshot).toBe(cutSnapshot(long));
    expect(flagOf(h, "search")?.inputSnapshot).toBe("x".repeat(3999) + "\n…(truncated)");
    act(() => h.store.setState({ currentInput: null }));
    expect(flagOf(h, "search")?.inputSnapshot).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(h.t.count("flag_set_includes")).toBe(1);
  });

  it("leaves snapshots alone while their include is off", async () => {
    const h = shown([flag("a", "tools", "search", { inputSnapshot: "kept", responseSnapshot: "kept too" })]);
    act(() => h.store.setState({ currentInput: '{"q":1}', result: { x: 1 }, resultText: '{"x":1}' }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(flagOf(h, "search")).toMatchObject({ inputSnapshot: "kept", responseSnapshot: "kept too" });
    expect(h.t.count("flag_set_includes")).toBe(0);
  });
});

describe("responseSourceText", () => {
  it.each([
    ["an object from its own text", { n: 1 }, '{"n":12345678901234567891,"s":"😀"}'],
    ["a long answer with a pair at the cut", { t: 1 }, JSON.stringify({ t: "y".repeat(3990) + "😀😀😀" })],
    ["a text answer", "x".repeat(3999) + "😀", '"ignored"'],
    ["none", null, null],
    ["an object without text", { a: [1, 2] }, null],
    ["an object whose text is not JSON", { a: 1 }, "{cut"],
  ] as const)("%s cuts to the store's snapshot", (_n, value, text) => {
    expect(cutSnapshot(responseSourceText(value, text))).toBe(responseSnapshotText(value, text));
  });
});
