// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { catalog, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { CatalogItem, CatalogKind, SavedInput } from "../../types";
import { InspectorPane } from "./InspectorPane";
import { RunProgressBar } from "./RunProgressBar";
import { PARAM_ROW } from "./TemplateView";

// The answer and Markdown are drawn elsewhere; these stand-ins say only what they were given.
vi.mock("../result/ResultViewer", () => ({ ResultViewer: () => <div data-testid="mock-result" /> }));
vi.mock("../result/Markdown", () => ({
  MarkdownInline: ({ text }: { text: string }) => <span data-testid="mock-md">{text}</span>,
  MarkdownBlock: ({ text }: { text: string }) => <div data-testid="mock-md">{text}</div>,
}));

afterEach(cleanup);

function open(h: Harness, kind: CatalogKind, item: CatalogItem, extra: Record<string, unknown> = {}) {
  h.t.answer("inputs_list", () => []);
  h.store.setState({
    servers: [server("a")],
    selectedServerId: "a",
    catalogs: { a: catalog({ [kind]: [item] }) },
    selectedItem: { kind, name: item.name },
    selectedKind: kind,
    ...extra,
  });
  return renderWithStore(h.store, <InspectorPane />);
}

const button = (name: RegExp | string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("ItemHeader", () => {
  it.each([
    ["a Markdown text", "Reads **files**", "Reads **files**"],
    ["an empty text", "", null],
    ["blank text", "   ", null],
    ["no description", undefined, null],
  ])("with %s shows description %j", (_name, description, shown) => {
    const h = harness();
    open(h, "resources", { name: "r", tokens: 0, uri: "x:/", ...(description === undefined ? {} : { description }) });
    expect(screen.queryByTestId("mock-md")?.textContent ?? null).toBe(shown);
    expect(screen.getByTestId("item-tokens").textContent).toBe("~0 tok");
    expect(within(screen.getByTestId("item-header")).getByText("Resource")).toBeTruthy();
  });
});

describe("ResourceView", () => {
  it("reads the item's URI, says Reading… meanwhile, and shows the answer", async () => {
    const h = harness();
    open(h, "resources", { name: "readme", tokens: 4, uri: "file:///r.md", mimeType: "text/markdown" });
    expect(screen.getByText("URI")).toBeTruthy();
    expect(screen.getByTestId("uri-text").textContent).toBe("file:///r.md");
    expect(screen.getByText("text/markdown")).toBeTruthy();
    expect(screen.queryByTestId("mock-result")).toBeNull();
    fireEvent.click(button("Read resource"));
    await act(() => settle());
    expect(h.t.next("resource_read").args).toEqual({ id: "a", uri: "file:///r.md" });
    expect(button("Reading…").disabled).toBe(true);
    await act(async () => {
      h.t.next("resource_read").resolve({ contents: [] });
      await settle();
    });
    expect(screen.getByTestId("mock-result")).toBeTruthy();
    expect(button("Read resource").disabled).toBe(false);
  });

  it("shows a failed read's text in the error box, line breaks kept", async () => {
    const h = harness();
    h.t.answer("resource_read", () => {
      throw "not found\nat line 2";
    });
    open(h, "resources", { name: "readme", tokens: 4, uri: "file:///r.md" });
    fireEvent.click(button("Read resource"));
    await act(() => settle());
    expect(screen.getByTestId("result-error").textContent).toBe("not found\nat line 2");
    expect(screen.queryByTestId("mock-result")).toBeNull();
  });

  it("shows an empty URI and sends nothing for a resource without one", async () => {
    const h = harness();
    open(h, "resources", { name: "nouri", tokens: 1 });
    expect(screen.getByTestId("uri-text").textContent).toBe("");
    fireEvent.click(button("Read resource"));
    await act(() => settle());
    expect(h.t.count("resource_read")).toBe(0);
  });
});

describe("TemplateView", () => {
  const field = (name: string) => document.getElementById(`tpl-${name}`) as HTMLInputElement;
  const expanded = () => screen.getByTestId("expanded-uri").textContent;

  it("expands as the variables are typed and reads the expanded URI", async () => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: "repo://{owner}/{name}{?ref}", mimeType: "text/plain" });
    expect(screen.getByText("URI template")).toBeTruthy();
    expect(screen.getByLabelText("owner")).toBe(field("owner"));
    expect(expanded()).toBe("repo:///");
    fireEvent.change(field("owner"), { target: { value: "a b" } });
    fireEvent.change(field("name"), { target: { value: "zarvo" } });
    expect(expanded()).toBe("repo://a%20b/zarvo");
    // A variable typed into and emptied differs from one never typed into.
    fireEvent.change(field("ref"), { target: { value: "x" } });
    fireEvent.change(field("ref"), { target: { value: "" } });
    expect(expanded()).toBe("repo://a%20b/zarvo?ref=");
    expect(h.s().currentInput).toBe("repo://a%20b/zarvo?ref=");
    fireEvent.click(button("Read resource"));
    await act(() => settle());
    expect(h.t.next("resource_read").args).toEqual({ id: "a", uri: "repo://a%20b/zarvo?ref=" });
  });

  it("cannot read while the expansion is blank", () => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: "{x}" });
    expect(expanded()).toBe("");
    expect(button("Read resource").disabled).toBe(true);
    fireEvent.change(field("x"), { target: { value: " " } });
    expect(expanded()).toBe("%20");
    expect(button("Read resource").disabled).toBe(false);
  });

  it.each([["   "], [""]])("cannot read a template whose text is %j", (uriTemplate) => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate });
    expect(button("Read resource").disabled).toBe(true);
  });

  it("reads a template without variables as its own text", async () => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: "docs://readme" });
    expect(screen.getByText("Static URI — this template has no variables to fill in.")).toBeTruthy();
    fireEvent.click(button("Read resource"));
    await act(() => settle());
    expect(h.t.next("resource_read").args.uri).toBe("docs://readme");
  });

  it("treats variables named like Object members as ordinary names", () => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: "x://{__proto__}/{constructor}/{toString}" });
    expect(expanded()).toBe("x:////");
    fireEvent.change(field("__proto__"), { target: { value: "p" } });
    fireEvent.change(field("toString"), { target: { value: "s" } });
    expect(expanded()).toBe("x://p//s");
  });

  it("encodes a lone surrogate instead of failing", () => {
    const h = harness();
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: "x://{v}" });
    fireEvent.change(field("v"), { target: { value: "a\ud800" } });
    expect(expanded()).toBe("x://a%EF%BF%BD");
  });

  it("draws only the parameters near sight and keeps the values and focus of rows scrolled away", () => {
    const h = harness();
    const n = 20_000;
    const names = Array.from({ length: n }, (_, i) => `v${i}`);
    open(h, "templates", { name: "t", tokens: 1, uriTemplate: `x://{${names.join(",")}}` });
    const box = document.querySelector(".template-params-scroll") as HTMLDivElement;
    const drawn = () => [...box.querySelectorAll("input")].map((el) => el.id.slice(4));
    expect(drawn()[0]).toBe("v0");
    expect(drawn().length).toBeLessThan(200);
    fireEvent.change(field("v3"), { target: { value: "three" } });
    field("v3").focus();
    // Far down: the rows there are drawn, v3 stays (it holds the focus) and keeps its text.
    act(() => {
      box.scrollTop = 15_000 * PARAM_ROW;
      fireEvent.scroll(box);
    });
    expect(drawn()).toContain("v15000");
    expect(drawn()).not.toContain("v4");
    expect(drawn().length).toBeLessThan(200);
    expect(document.activeElement).toBe(field("v3"));
    fireEvent.change(field("v15000"), { target: { value: "far" } });
    field("v15000").focus();
    act(() => {
      box.scrollTop = 0;
      fireEvent.scroll(box);
    });
    expect(field("v3").value).toBe("three");
    expect(drawn()).toContain("v15000");
    expect(expanded()).toBe("x://three,far");
    // Rows sit at their index's place, whichever are drawn.
    expect(field("v15000").closest<HTMLElement>(".template-param")!.style.top).toBe(`${15_000 * PARAM_ROW}px`);
  });

  it("withdraws its input when it goes", () => {
    const h = harness();
    const view = open(h, "templates", { name: "t", tokens: 1, uriTemplate: "x://y" });
    expect(h.s().currentInput).toBe("x://y");
    view.unmount();
    expect(h.s().currentInput).toBeNull();
  });
});

describe("PromptView", () => {
  const args = () => screen.getByLabelText("Arguments (JSON)") as HTMLTextAreaElement;

  it("lists the usable declared arguments with required badges", () => {
    const h = harness();
    open(h, "prompts", {
      name: "p",
      tokens: 1,
      arguments: [
        { name: "city", description: "Where", required: true },
        { name: "units" },
        { description: "no name" } as never,
        "junk" as never,
        null as never,
        { name: 5 } as never,
      ],
    });
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toEqual(["cityrequiredWhere", "units"]);
    expect(args().id).toBe("args-json");
    expect(args().rows).toBe(9);
    expect(args().value).toBe("{}");
  });

  it("has no Arguments card without usable arguments", () => {
    const h = harness();
    open(h, "prompts", { name: "p", tokens: 1, arguments: [{ description: "x" } as never] });
    expect(screen.queryByText("Arguments")).toBeNull();
  });

  it.each([['{"city":"Paris","n":9007199254740993}'], ["not json at all"]])(
    "sends %j exactly as typed",
    async (text) => {
      const h = harness();
      open(h, "prompts", { name: "p", tokens: 1 });
      fireEvent.change(args(), { target: { value: text } });
      expect(h.s().currentInput).toBe(text);
      expect(button("Get prompt").disabled).toBe(false);
      fireEvent.click(button("Get prompt"));
      await act(() => settle());
      expect(h.t.next("prompt_get").args).toEqual({ id: "a", name: "p", argsJson: text });
      expect(button("Running…").disabled).toBe(true);
    },
  );

  it("takes pending arguments for itself and drops others'", async () => {
    const h = harness();
    open(h, "prompts", { name: "p", tokens: 1 }, { pendingArgs: { serverId: "a", kind: "prompts", name: "p", argsJson: '{"x":1}' } });
    await act(() => settle());
    expect(args().value).toBe('{"x":1}');
    expect(h.s().pendingArgs).toBeNull();
    cleanup();
    const other = harness();
    open(other, "prompts", { name: "p", tokens: 1 }, { pendingArgs: { serverId: "a", kind: "tools", name: "p", argsJson: '{"x":1}' } });
    await act(() => settle());
    expect(args().value).toBe("{}");
    expect(other.s().pendingArgs).toBeNull();
  });

  it("saves valid JSON as typed, refuses invalid JSON, and recalls a saved text", async () => {
    const h = harness();
    const saved: SavedInput = { id: "i", serverId: "a", kind: "prompts", item: "p", name: "keep", argsJson: '{"r":2}', createdMs: 1 };
    h.t.answer("input_save", () => saved);
    open(h, "prompts", { name: "p", tokens: 1 }, { savedInputs: [saved] });
    h.t.answer("inputs_list", () => [saved]);
    await act(() => settle());
    fireEvent.change(args(), { target: { value: '{ "n": 1e999 }' } });
    fireEvent.click(screen.getByRole("button", { name: /Saved inputs/ }));
    fireEvent.change(screen.getByPlaceholderText("Name this input…"), { target: { value: "x" } });
    fireEvent.click(button("Save current"));
    await act(() => settle());
    expect(h.t.sent("input_save").map((c) => c.args.argsJson)).toEqual(['{ "n": 1e999 }']);
    fireEvent.change(args(), { target: { value: "{" } });
    expect(screen.getByPlaceholderText("Name this input…")).toHaveProperty("value", "");
    fireEvent.change(screen.getByPlaceholderText("Name this input…"), { target: { value: "y" } });
    fireEvent.click(button("Save current"));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("Invalid JSON — fix before saving");
    expect(h.t.count("input_save")).toBe(1);
    fireEvent.click(screen.getByText("keep"));
    expect(args().value).toBe('{"r":2}');
  });
});

describe("RunProgressBar", () => {
  it.each([
    [{ progress: 5, total: 10 }, "50%", false],
    [{ progress: 20, total: 10 }, "100%", false],
    [{ progress: 0, total: 3 }, "0%", false],
    [{ progress: -4, total: 3 }, "0%", false],
    [{ progress: 5, total: 0 }, "100%", true],
    [{ progress: 5, total: null }, "100%", true],
    [{ progress: 5 }, "100%", true],
    [{ progress: Number.NaN, total: 10 }, "0%", false],
    [{ progress: 1, total: Number.POSITIVE_INFINITY }, "100%", true],
  ])("%j fills %s, pulsing %s", (progress, width, pulsing) => {
    render(<RunProgressBar progress={progress} />);
    const fill = screen.getByTestId("run-progress-bar");
    expect(fill.style.width).toBe(width);
    expect(fill.classList.contains("indeterminate")).toBe(pulsing);
  });

  it("shows the message under the track", () => {
    render(<RunProgressBar progress={{ progress: 1, total: 2, message: "halfway 😀" }} />);
    expect(screen.getByText("halfway 😀").classList.contains("mono")).toBe(true);
  });
});
