// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildArguments, buildSkeleton, compileInputSchema, type FormNode } from "../../schema";
import { harness, type Harness } from "../../test/harness";
import { catalog, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { PendingArgs } from "../../store/state";
import type { CatalogItem, SavedInput } from "../../types";
import type { SchemaFormProps } from "../schemaForm/SchemaForm";
import { InspectorPane } from "./InspectorPane";

// The form's widgets are drawn elsewhere; these tests drive the view through the props it hands them.
const form = vi.hoisted(() => ({ props: null as SchemaFormProps | null, renders: 0 }));
vi.mock("../schemaForm/SchemaForm", () => ({
  SchemaForm: (p: SchemaFormProps) => {
    form.props = p;
    form.renders++;
    return <div data-testid="mock-form" />;
  },
}));

afterEach(() => {
  cleanup();
  form.props = null;
  form.renders = 0;
});

const SCHEMA = {
  type: "object",
  properties: {
    q: { type: "string", description: "query" },
    n: { type: "integer" },
    opt: { type: "string" },
  },
  required: ["q"],
};

const tool = (extra: Partial<CatalogItem> = {}): CatalogItem => ({ name: "search", tokens: 120, inputSchema: SCHEMA, ...extra });

function rootOf(schema: unknown): FormNode[] {
  const c = compileInputSchema(schema);
  if (c.kind !== "form") throw new Error(c.reason);
  return c.root;
}

function open(h: Harness, item: CatalogItem = tool(), extra: Record<string, unknown> = {}) {
  h.t.answer("inputs_list", () => []);
  h.store.setState({
    servers: [server("a", "Echo")],
    selectedServerId: "a",
    statuses: { a: "connected" },
    catalogs: { a: catalog({ tools: [item] }) },
    selectedItem: { kind: "tools", name: item.name },
    ...extra,
  });
  return renderWithStore(h.store, <InspectorPane />);
}

const editor = () => screen.getByLabelText("Arguments (JSON)") as HTMLTextAreaElement;
const pressJson = () => fireEvent.click(screen.getByRole("button", { name: "JSON" }));
const pressForm = () => fireEvent.click(screen.getByRole("button", { name: "Form" }));
const type = (text: string) => fireEvent.change(editor(), { target: { value: text } });
const edit = (path: (string | number)[], value: string | boolean) => act(() => form.props!.onChange(path, value));
const runButton = () => screen.getByRole("button", { name: /Run tool|Running…/ }) as HTMLButtonElement;
const status = () => screen.getByTestId("json-status").textContent;
const NOTE = "Auto-filled from this tool's schema — edit before running.";
const noteShown = () => screen.queryByText(NOTE) !== null;

function menu(button: string, entry: string) {
  fireEvent.click(screen.getByTestId(button));
  fireEvent.click(screen.getByTestId(entry));
}

describe("ToolView: the JSON press", () => {
  it.each<[string, CatalogItem, (h: Harness) => void, (schema: unknown) => string, boolean]>([
    ["unedited with {} fills the skeleton of all fields", tool(), () => {}, (s) => buildSkeleton(s, "all"), true],
    [
      "after a form edit copies the form's JSON",
      tool(),
      () => edit(["q"], "hello"),
      (s) => buildArguments(rootOf(s), { q: "hello", n: "", opt: "" }).json,
      false,
    ],
    [
      "keeps a text that differs from {}",
      tool(),
      () => {
        pressJson();
        type('{"q":"mine"}');
        pressForm();
        edit(["q"], "other");
      },
      () => '{"q":"mine"}',
      false,
    ],
    [
      "on a schema that does not compile still fills the skeleton",
      tool({ inputSchema: { type: "object", properties: { a: { type: "string", if: {} } }, required: ["a"] } }),
      () => {},
      (s) => buildSkeleton(s, "all"),
      true,
    ],
    ["on a schema that is not an object schema leaves {}", tool({ inputSchema: { type: "string" } }), () => {}, () => "{}", false],
    ["without a schema leaves {}", tool({ inputSchema: undefined }), () => {}, () => "{}", false],
  ])("%s", (_name, item, before, expected, note) => {
    const h = harness();
    open(h, item);
    before(h);
    pressJson();
    expect(editor().value).toBe(expected(item.inputSchema));
    expect(noteShown()).toBe(note);
  });

  it("fills the skeleton again only while the text is {}, and typing clears the note", () => {
    const h = harness();
    open(h);
    pressJson();
    expect(editor().value).toContain('"<required>"');
    type('{"q":"x"}');
    expect(noteShown()).toBe(false);
    pressJson();
    expect(editor().value).toBe('{"q":"x"}');
    type("{}");
    pressJson();
    expect(editor().value).toBe(buildSkeleton(SCHEMA, "all"));
    expect(noteShown()).toBe(true);
  });

  it("opens in JSON mode with the reason when the schema does not compile, and offers no Form", () => {
    const h = harness();
    open(h, tool({ inputSchema: { type: "object", properties: { a: { type: "string", if: {} } } } }));
    expect(screen.queryByRole("button", { name: "Form" })).toBeNull();
    expect(screen.getByTestId("form-unavailable").textContent).toBe(
      'Form view unavailable — field "a" uses if/then/else conditionals (unsupported)',
    );
    expect(screen.getByTestId("json-skeleton-btn")).toBeTruthy();
    expect(screen.queryByTestId("from-form-btn")).toBeNull();
    expect(editor().value).toBe("{}");
  });
});

describe("ToolView: the JSON editor", () => {
  it("is a 9-row text area without spell checking", () => {
    const h = harness();
    open(h);
    pressJson();
    expect(editor().rows).toBe(9);
    expect(editor().getAttribute("spellcheck")).toBe("false");
  });

  it.each([
    ["{", "Invalid JSON — fix before running", true],
    ['{"q":1,}', "Invalid JSON — fix before running", true],
    ['{"q":"<required>","n":"<optional>"}', 'Replace the "<required>" placeholders before running', true],
    ['{"q":"x","n":"<optional>"}', "Valid · unfilled optional fields are omitted", false],
    ['{"q":"x"}', "Valid · sent as the call arguments", false],
    ['{"<required>":"x"}', "Valid · sent as the call arguments", false],
  ])("%s: %s, run disabled %s", (text, line, disabled) => {
    const h = harness();
    open(h);
    pressJson();
    type(text);
    expect(status()).toBe(line);
    expect(runButton().disabled).toBe(disabled);
  });

  it.each([
    ["json-skeleton-all", "all"],
    ["json-skeleton-required", "required"],
  ] as const)("Skeleton %s fills that skeleton and shows the note", (entry, mode) => {
    const h = harness();
    open(h);
    pressJson();
    type('{"q":"typed"}');
    menu("json-skeleton-btn", entry);
    expect(editor().value).toBe(buildSkeleton(SCHEMA, mode));
    expect(noteShown()).toBe(true);
    // The menu closed with the choice.
    expect(screen.queryByTestId(entry)).toBeNull();
  });

  it("has no Skeleton menu for a schema that is not of type object", () => {
    const h = harness();
    open(h, tool({ inputSchema: { properties: { a: { type: "string" } } } }));
    expect(screen.queryByTestId("json-skeleton-btn")).toBeNull();
    expect(screen.getByTestId("form-unavailable").textContent).toBe(
      'Form view unavailable — top-level schema type is "missing", not "object"',
    );
  });

  it("closes its menus on Escape and on a press outside, and marks them open", () => {
    const h = harness();
    open(h);
    pressJson();
    const btn = screen.getByTestId("from-form-btn");
    fireEvent.click(btn);
    expect(btn.getAttribute("aria-expanded")).toBe("true");
    expect(btn.textContent).toContain("▴");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("from-form-replace")).toBeNull();
    fireEvent.click(btn);
    fireEvent.mouseDown(editor());
    expect(screen.queryByTestId("from-form-merge")).toBeNull();
    // Pressing the button again closes it as well.
    fireEvent.click(btn);
    fireEvent.click(btn);
    expect(screen.queryByTestId("from-form-merge")).toBeNull();
  });

  it.each([
    ["Merge keeps JSON-only keys and the form wins on shared ones", "from-form-merge", '{"extra":[1,2],"q":"old","n":9007199254740993}', '{\n  "extra": [\n    1,\n    2\n  ],\n  "q": "new",\n  "n": 9007199254740993\n}'],
    ["Merge of unparsable text acts as Replace", "from-form-merge", '{"extra":', '{\n  "q": "new",\n  "n": 9007199254740993\n}'],
    ["Replace takes the form's JSON", "from-form-replace", '{"extra":1}', '{\n  "q": "new",\n  "n": 9007199254740993\n}'],
    ["Merge over a JSON list takes the form's object", "from-form-merge", "[1]", '{\n  "q": "new",\n  "n": 9007199254740993\n}'],
  ])("%s", (_name, entry, text, expected) => {
    const h = harness();
    open(h);
    edit(["q"], "new");
    edit(["n"], "9007199254740993");
    pressJson();
    type(text);
    menu("from-form-btn", entry);
    expect(editor().value).toBe(expected);
  });

  it("merges keys named like Object members as ordinary keys", () => {
    const h = harness();
    const schema = { type: "object", properties: { constructor: { type: "string" }, toString: { type: "string" } } };
    open(h, tool({ inputSchema: schema }));
    edit(["toString"], "form");
    pressJson();
    type('{"__proto__":{"x":1},"toString":"json"}');
    menu("from-form-btn", "from-form-merge");
    expect(editor().value).toBe('{\n  "__proto__": {\n    "x": 1\n  },\n  "toString": "form"\n}');
  });
});

describe("ToolView: running", () => {
  it("sends the form's JSON with a big integer's digits, shows Running… and Cancel, and cancels by token", async () => {
    const h = harness();
    open(h);
    edit(["q"], "find");
    edit(["n"], "9007199254740993");
    fireEvent.click(runButton());
    await act(() => settle());
    const call = h.t.next("tool_call");
    expect(call.args.argsJson).toBe('{\n  "q": "find",\n  "n": 9007199254740993\n}');
    expect(call.args.tool).toBe("search");
    expect(runButton().textContent).toBe("Running…");
    expect(runButton().disabled).toBe(true);
    h.t.answer("run_cancel", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(() => settle());
    expect(h.t.sent("run_cancel").map((c) => c.args.runToken)).toEqual([call.args.runToken]);
    await act(async () => {
      call.reject("request cancelled by the user");
      await settle();
    });
    expect(screen.getByTestId("result-error").textContent).toBe("Run cancelled.");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(runButton().textContent).toBe("▶ Run tool");
  });

  it.each([
    ['{"q":"x","n":9007199254740993}', '{"q":"x","n":9007199254740993}'],
    ['{\n  "q": "x",\n  "n": "<optional>",\n  "opt": "<optional>"\n}', '{"q":"x"}'],
    ['{"q":"x","list":["<optional>",1e400,-0.0]}', '{"q":"x","list":[1e400,-0.0]}'],
    ['{"__proto__":"<optional>","constructor":1}', '{"constructor":1}'],
  ])("a JSON run of %j sends %j", async (text, sent) => {
    const h = harness();
    open(h);
    pressJson();
    type(text);
    fireEvent.click(runButton());
    await act(() => settle());
    expect(h.t.next("tool_call").args.argsJson).toBe(sent);
  });

  it("blocks the form run while any error stands, with the hint, and lifts it when fixed", () => {
    const h = harness();
    open(h);
    expect(runButton().disabled).toBe(true);
    expect(screen.getByText("Complete required fields")).toBeTruthy();
    expect(form.props!.errors).toEqual(["q is required"]);
    edit(["q"], "x");
    expect(runButton().disabled).toBe(false);
    expect(screen.queryByText("Complete required fields")).toBeNull();
    // Not only missing values: a bad number blocks as well.
    edit(["n"], "abc");
    expect(form.props!.errors).toEqual(['n: "abc" is not a number']);
    expect(runButton().disabled).toBe(true);
    expect(screen.getByText("Complete required fields")).toBeTruthy();
    edit(["n"], "");
    // A map editor's own error joins the list after the built ones, and can be withdrawn.
    act(() => form.props!.onExtraError("tags", "tags has a duplicate key"));
    expect(form.props!.errors).toEqual(["tags has a duplicate key"]);
    expect(runButton().disabled).toBe(true);
    act(() => form.props!.onExtraError("tags", null));
    expect(runButton().disabled).toBe(false);
  });

  it("blocks a required array left empty and a required object none of whose fields yields a value", () => {
    const h = harness();
    const schema = {
      type: "object",
      properties: {
        tags: { type: "array", items: { type: "string" } },
        where: { type: "object", properties: { city: { type: "string" } } },
      },
      required: ["tags", "where"],
    };
    open(h, tool({ inputSchema: schema }));
    expect(form.props!.errors).toEqual(["tags is required", "where is required"]);
    expect(runButton().disabled).toBe(true);
    expect(screen.getByText("Complete required fields")).toBeTruthy();
  });

  it("disables the run while another run holds the page", () => {
    const h = harness();
    open(h, tool(), { running: true });
    pressJson();
    type('{"q":"x"}');
    expect(runButton().disabled).toBe(true);
    expect(screen.queryByText("Complete required fields")).toBeNull();
  });

  it("shows the progress of the active run only", () => {
    const h = harness();
    open(h, tool(), { running: true, activeRunToken: "t1", progress: { t0: { progress: 1, total: 2 } } });
    expect(screen.queryByTestId("run-progress-bar")).toBeNull();
    act(() => h.store.setState({ progress: { t1: { progress: 1, total: 4, message: "step one" } } }));
    expect(screen.getByTestId("run-progress-bar").style.width).toBe("25%");
    expect(screen.getByText("step one")).toBeTruthy();
  });
});

describe("ToolView: state", () => {
  it("keeps its field callbacks stable across edits", () => {
    const h = harness();
    open(h);
    const first = form.props!;
    edit(["q"], "a");
    act(() => first.onTouch("q"));
    act(() => first.onExtraError("m", "dup"));
    const later = form.props!;
    expect(later.onChange).toBe(first.onChange);
    expect(later.onTouch).toBe(first.onTouch);
    expect(later.onExtraError).toBe(first.onExtraError);
    expect([...later.touched]).toEqual(["q"]);
    // A repeated touch or the same error again changes nothing and draws nothing.
    const renders = form.renders;
    act(() => later.onTouch("q"));
    act(() => later.onExtraError("m", "dup"));
    expect(form.renders).toBe(renders);
  });

  it("edits one of a thousand fields without rebuilding the others' values", async () => {
    const h = harness();
    const properties: Record<string, unknown> = {};
    for (let i = 0; i < 1000; i++) properties[`f${i}`] = { type: "object", properties: { v: { type: "string" } } };
    open(h, tool({ inputSchema: { type: "object", properties } }));
    const before = form.props!.values as Record<string, unknown>;
    edit(["f500", "v"], "changed");
    const after = form.props!.values as Record<string, unknown>;
    expect(after.f500).toEqual({ v: "changed" });
    expect(Object.keys(after).filter((k) => after[k] !== before[k])).toEqual(["f500"]);
    fireEvent.click(runButton());
    await act(() => settle());
    expect(h.t.next("tool_call").args.argsJson).toBe('{\n  "f500": {\n    "v": "changed"\n  }\n}');
  });

  it("publishes the form's JSON, then the JSON text, and withdraws it when the view goes", () => {
    const h = harness();
    const view = open(h);
    edit(["q"], "x");
    expect(h.s().currentInput).toBe('{\n  "q": "x"\n}');
    pressJson();
    type('{"q":"typed"}');
    expect(h.s().currentInput).toBe('{"q":"typed"}');
    view.unmount();
    expect(h.s().currentInput).toBeNull();
  });

  it("shows the schema panel in place of the editor and back", () => {
    const h = harness();
    open(h);
    const toggle = screen.getByRole("button", { name: "Schema" });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByTestId("mock-form")).toBeNull();
    fireEvent.click(toggle);
    expect(screen.getByTestId("mock-form")).toBeTruthy();
  });

  it("forgets what was typed when another item is chosen and chosen back", async () => {
    const h = harness();
    h.t.answer("inputs_list", () => []);
    h.store.setState({
      servers: [server("a")],
      selectedServerId: "a",
      catalogs: { a: catalog({ tools: [tool(), tool({ name: "other" })] }) },
      selectedItem: { kind: "tools", name: "search" },
    });
    renderWithStore(h.store, <InspectorPane />);
    pressJson();
    type('{"q":"lost"}');
    await act(() => h.store.getState().selectItem("tools", "other"));
    // The new view's input replaces the old one's, which went with its view.
    expect(h.s().currentInput).toBe("{}");
    expect(screen.queryByDisplayValue('{"q":"lost"}')).toBeNull();
    await act(() => h.store.getState().selectItem("tools", "search"));
    expect(screen.getByRole("button", { name: "Form" }).getAttribute("aria-pressed")).toBe("true");
    pressJson();
    expect(editor().value).toBe(buildSkeleton(SCHEMA, "all"));
  });
});

const saved = (argsJson: string): SavedInput => ({
  id: "i1",
  serverId: "a",
  kind: "tools",
  item: "search",
  name: "first",
  argsJson,
  createdMs: 1,
});

function recallFirst() {
  fireEvent.click(screen.getByRole("button", { name: /Saved inputs/ }));
  fireEvent.click(within(screen.getByTestId("saved-inputs-popover")).getByText("first"));
}

describe("ToolView: recall", () => {
  it.each([
    ["a text the form can show opens the form with its values", '{"q":"hi","n":9007199254740993}', "form", { q: "hi", n: "9007199254740993", opt: "" }],
    ["a key that is not a field", '{"q":"hi","zzz":1}', "json", null],
    ["a value the form cannot show", '{"q":{"deep":1}}', "json", null],
    ["a text that is not an object", "[1]", "json", null],
    ["a text that is not JSON", '{"q":', "json", null],
    ["a key named __proto__", '{"__proto__":1}', "json", null],
  ])("%s", (_name, text, mode, values) => {
    const h = harness();
    open(h, tool(), { savedInputs: [saved(text)] });
    fireEvent.click(screen.getByRole("button", { name: "Schema" }));
    edit(["q"], "before");
    recallFirst();
    // The schema panel closes and the text lands in the JSON editor either way.
    expect(screen.getByRole("button", { name: "Schema" }).getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByRole("button", { name: mode === "form" ? "Form" : "JSON" }).getAttribute("aria-pressed")).toBe("true");
    if (values !== null) expect(form.props!.values).toEqual(values);
    else expect(editor().value).toBe(text);
    if (mode === "form") {
      pressJson();
      expect(editor().value).toBe(text);
    }
  });

  it("falls back to JSON when there is no form, clearing the auto-filled note", () => {
    const h = harness();
    open(h, tool({ inputSchema: { type: "object", properties: {} } }), { savedInputs: [saved('{"a":1}')] });
    pressJson();
    expect(noteShown()).toBe(true);
    recallFirst();
    expect(editor().value).toBe('{"a":1}');
    expect(noteShown()).toBe(false);
  });

  it("clears the touched set on recall", () => {
    const h = harness();
    open(h, tool(), { savedInputs: [saved('{"q":"x"}')] });
    act(() => form.props!.onTouch("q"));
    expect(form.props!.touched.size).toBe(1);
    recallFirst();
    expect(form.props!.touched.size).toBe(0);
  });

  it.each([
    ["form mode with an error gives the error", () => {}, { error: "q is required" }],
    ["form mode without errors gives the form's JSON", () => edit(["q"], "x"), { json: '{\n  "q": "x"\n}' }],
    ["JSON mode gives the text without <optional> entries", () => {
      pressJson();
      type('{"q":"x","n":"<optional>","big":9007199254740993}');
    }, { json: '{"q":"x","big":9007199254740993}' }],
    ["JSON mode with invalid text refuses", () => {
      pressJson();
      type("{");
    }, { error: "Invalid JSON — fix before saving" }],
  ])("saving: %s", async (_name, before, expected) => {
    const h = harness();
    h.t.answer("input_save", () => saved("{}"));
    open(h);
    before();
    fireEvent.click(screen.getByRole("button", { name: /Saved inputs/ }));
    fireEvent.change(screen.getByPlaceholderText("Name this input…"), { target: { value: "mine" } });
    fireEvent.click(screen.getByRole("button", { name: "Save current" }));
    await act(() => settle());
    if ("error" in expected) {
      expect(screen.getByRole("alert").textContent).toBe(expected.error);
      expect(h.t.count("input_save")).toBe(0);
    } else {
      expect(h.t.sent("input_save").map((c) => c.args.argsJson)).toEqual([expected.json]);
    }
  });
});

describe("ToolView: pending arguments", () => {
  const pending = (extra: Partial<PendingArgs> = {}): PendingArgs => ({
    serverId: "a",
    kind: "tools",
    name: "search",
    argsJson: '{"q":"sent","n":9007199254740993}',
    ...extra,
  });

  it("recalls arguments left for this tool and takes them once", async () => {
    const h = harness();
    open(h, tool(), { pendingArgs: pending() });
    await act(() => settle());
    expect(h.s().pendingArgs).toBeNull();
    expect(form.props!.values).toEqual({ q: "sent", n: "9007199254740993", opt: "" });
    fireEvent.click(runButton());
    await act(() => settle());
    expect(h.t.next("tool_call").args.argsJson).toBe('{\n  "q": "sent",\n  "n": 9007199254740993\n}');
  });

  it("takes them under StrictMode's double mount too", async () => {
    const h = harness();
    h.t.answer("inputs_list", () => []);
    h.store.setState({
      servers: [server("a")],
      selectedServerId: "a",
      catalogs: { a: catalog({ tools: [tool()] }) },
      selectedItem: { kind: "tools", name: "search" },
      pendingArgs: pending(),
    });
    renderWithStore(
      h.store,
      <StrictMode>
        <InspectorPane />
      </StrictMode>,
    );
    await act(() => settle());
    expect(h.s().pendingArgs).toBeNull();
    expect(form.props!.values).toEqual({ q: "sent", n: "9007199254740993", opt: "" });
    expect(h.s().currentInput).toBe('{\n  "q": "sent",\n  "n": 9007199254740993\n}');
  });

  it("leaves arguments set after the view was made for the next view", async () => {
    const h = harness();
    open(h);
    await act(() => settle());
    act(() => h.store.getState().setPendingArgs(pending({ name: "later" })));
    await act(() => settle());
    expect(h.s().pendingArgs).toEqual(pending({ name: "later" }));
  });

  it("opens JSON with the text when the form cannot show it", async () => {
    const h = harness();
    open(h, tool(), { pendingArgs: pending({ argsJson: '{"q":"x","extra":true}' }) });
    await act(() => settle());
    expect(editor().value).toBe('{"q":"x","extra":true}');
    expect(h.s().pendingArgs).toBeNull();
  });

  it.each<[string, Partial<PendingArgs>]>([
    ["another server", { serverId: "b" }],
    ["another kind", { kind: "prompts" }],
    ["another name", { name: "other" }],
  ])("drops arguments for %s without using them", async (_name, extra) => {
    const h = harness();
    open(h, tool(), { pendingArgs: pending(extra) });
    await act(() => settle());
    expect(h.s().pendingArgs).toBeNull();
    expect(form.props!.values).toEqual({ q: "", n: "", opt: "" });
    pressJson();
    expect(editor().value).toBe(buildSkeleton(SCHEMA, "all"));
  });
});
