// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FLOW_CUT_MARK } from "../../flows/flowTarget";
import { harness, type Harness } from "../../test/harness";
import { server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { FlowDetail } from "../../types";
import { FlowDetailView } from "./FlowDetailView";
import { alphaCatalog, detail } from "./testFlows";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const RUN_COMMANDS = ["tool_call", "prompt_get", "resource_read"];

async function shown(h: Harness, d: FlowDetail | null, extra: Record<string, unknown> = {}) {
  h.store.setState({ servers: [server("s1", "Alpha")], catalogs: { s1: alphaCatalog }, proxyOpen: true, ...extra });
  const view = renderWithStore(h.store, <FlowDetailView flowId={d?.id ?? 7} />);
  await act(() => settle());
  h.t.next("proxy_flow_detail").resolve(d);
  await act(() => settle());
  return view;
}

const pane = (which: "rr-request" | "rr-response") => screen.getByTestId(which).querySelector("pre")!;

describe("FlowDetailView loading", () => {
  it("asks for the flow by id and shows nothing until the answer comes", async () => {
    const h = harness();
    renderWithStore(h.store, <FlowDetailView flowId={12} />);
    await act(() => settle());
    expect(h.t.next("proxy_flow_detail").args).toEqual({ id: 12 });
    expect(screen.getByTestId("flow-detail").textContent).toBe("");
  });

  it.each([
    ["a null answer", (h: Harness) => h.t.next("proxy_flow_detail").resolve(null)],
    ["a failure", (h: Harness) => h.t.next("proxy_flow_detail").reject("not found")],
  ])("shows that the flow left the log on %s", async (_, answer) => {
    const h = harness();
    renderWithStore(h.store, <FlowDetailView flowId={3} />);
    await act(() => settle());
    answer(h);
    await act(() => settle());
    expect(screen.getByTestId("flow-detail").textContent).toBe("Flow no longer in the log.");
  });

  it("drops an answer for a flow no longer selected, in either order", async () => {
    const h = harness();
    h.store.setState({ catalogs: { s1: alphaCatalog } });
    const view = renderWithStore(h.store, <FlowDetailView flowId={1} />);
    await act(() => settle());
    view.rerender(<FlowDetailView flowId={2} />);
    await act(() => settle());
    const [first, second] = h.t.pending("proxy_flow_detail");
    expect([first.args.id, second.args.id]).toEqual([1, 2]);

    first.resolve(detail(1, { method: "tools/call first" }));
    await act(() => settle());
    expect(screen.getByTestId("flow-detail").textContent).toBe("");

    second.resolve(detail(2, { method: "tools/call second" }));
    await act(() => settle());
    expect(screen.getByTestId("flow-detail-method").textContent).toBe("tools/call second");

    // Back to the first flow: the second's late answer of a new request must not replace it.
    view.rerender(<FlowDetailView flowId={1} />);
    await act(() => settle());
    view.rerender(<FlowDetailView flowId={2} />);
    await act(() => settle());
    const [again1, again2] = h.t.pending("proxy_flow_detail");
    again2.resolve(null);
    await act(() => settle());
    again1.resolve(detail(1, { method: "tools/call first" }));
    await act(() => settle());
    expect(screen.getByTestId("flow-detail").textContent).toBe("Flow no longer in the log.");
  });

  it("drops an answer that arrives after the view went away", async () => {
    const h = harness();
    const errors = vi.spyOn(console, "error");
    const view = renderWithStore(h.store, <FlowDetailView flowId={5} />);
    await act(() => settle());
    view.unmount();
    h.t.next("proxy_flow_detail").resolve(detail(5));
    await act(() => settle());
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("starts the find, layout and nesting afresh for another flow", async () => {
    const h = harness();
    const view = await shown(h, detail(1));
    fireEvent.change(screen.getByTestId("flow-find"), { target: { value: "cats" } });
    fireEvent.click(screen.getByTestId("rr-mode-res"));
    fireEvent.click(screen.getByTestId("rr-nested"));
    view.rerender(<FlowDetailView flowId={2} />);
    await act(() => settle());
    h.t.next("proxy_flow_detail").resolve(detail(2));
    await act(() => settle());
    expect((screen.getByTestId("flow-find") as HTMLInputElement).value).toBe("");
    expect(screen.getByTestId("rr-mode-split").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("rr-nested").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("FlowDetailView head", () => {
  it.each([
    [200, "tone-ok"],
    [399, "tone-ok"],
    [400, "tone-warn"],
    [499, "tone-warn"],
    [500, "tone-danger"],
  ])("draws status %i in %s", async (status, tone) => {
    const h = harness();
    await shown(h, detail(1, { status }));
    const chip = within(screen.getByTestId("flow-detail")).getByText(String(status));
    expect(chip.classList.contains(tone)).toBe(true);
  });

  it.each([
    ["in", "claude-code → proxy → Alpha"],
    ["out", "Alpha → proxy → claude-code"],
  ])("writes the route of direction %s", async (direction, route) => {
    const h = harness();
    await shown(h, detail(1, { direction }));
    expect(screen.getByTestId("flow-detail-method").textContent).toBe("tools/call search");
    expect(screen.getByTestId("flow-detail-route").textContent).toBe(route);
  });

  it("opens a tool call in the inspector with its arguments, digits kept, and runs nothing", async () => {
    const h = harness();
    await shown(h, detail(1));
    const open = screen.getByTestId("open-in-inspector");
    expect(open.textContent).toBe("Open in inspector →");
    expect(open.getAttribute("title")).toBe("Open search · Alpha in the inspector");
    fireEvent.click(open);
    await act(() => settle());
    const s = h.s();
    expect(s.pendingArgs).toEqual({ serverId: "s1", kind: "tools", name: "search", argsJson: '{"q":"cats","limit":9007199254740993}' });
    expect(s.selectedServerId).toBe("s1");
    expect(s.selectedItem).toEqual({ kind: "tools", name: "search" });
    expect(s.proxyOpen).toBe(false);
    for (const cmd of RUN_COMMANDS) expect(h.t.count(cmd)).toBe(0);
  });

  it("saves the call's arguments, digits kept, under the default name of the flow's time", async () => {
    const h = harness();
    const tsMs = new Date(2026, 1, 3, 14, 5, 6).getTime();
    await shown(h, detail(1, { tsMs, method: "tools/call alpha__search" }));
    fireEvent.click(screen.getByTestId("save-to-inputs"));
    await act(() => settle());
    h.t.next("inputs_list").resolve([]);
    await act(() => settle());
    fireEvent.click(within(screen.getByTestId("save-popover")).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.t.next("input_save").args).toEqual({
      serverId: "s1",
      kind: "tools",
      item: "search",
      name: "From flow · 14:05:06",
      argsJson: '{"q":"cats","limit":9007199254740993}',
    });
    for (const cmd of RUN_COMMANDS) expect(h.t.count(cmd)).toBe(0);
  });

  it("opens an aggregate prompt request under its own name", async () => {
    const h = harness();
    await shown(h, detail(1, { method: "prompts/get alpha__greet", reqJson: '{"name":"alpha__greet","arguments":{"who":"Ann"}}' }));
    fireEvent.click(screen.getByTestId("open-in-inspector"));
    await act(() => settle());
    expect(h.s().pendingArgs).toEqual({ serverId: "s1", kind: "prompts", name: "greet", argsJson: '{"who":"Ann"}' });
    expect(h.s().selectedItem).toEqual({ kind: "prompts", name: "greet" });
    expect(screen.getByTestId("save-to-inputs")).toBeTruthy();
  });

  it("offers a resource read only the inspector and sets no pending arguments", async () => {
    const h = harness();
    await shown(h, detail(1, { method: "resources/read", reqJson: '{"uri":"file:///readme.md"}' }), {
      pendingArgs: { serverId: "s1", kind: "tools", name: "search", argsJson: "{}" },
    });
    expect(screen.queryByTestId("save-to-inputs")).toBeNull();
    fireEvent.click(screen.getByTestId("open-in-inspector"));
    await act(() => settle());
    expect(h.s().pendingArgs).toBeNull();
    expect(h.s().selectedItem).toEqual({ kind: "resources", name: "readme" });
    for (const cmd of RUN_COMMANDS) expect(h.t.count(cmd)).toBe(0);
  });

  it.each([
    ["a tool no longer listed", detail(1, { method: "tools/call gone" }), { s1: alphaCatalog }],
    ["a server without a loaded catalog", detail(1), {}],
    ["a flow refused before any server", detail(1, { serverId: null }), { s1: alphaCatalog }],
    ["another method", detail(1, { method: "tools/list" }), { s1: alphaCatalog }],
  ])("offers neither button for %s", async (_, d, catalogs) => {
    const h = harness();
    await shown(h, d, { catalogs });
    expect(screen.queryByTestId("open-in-inspector")).toBeNull();
    expect(screen.queryByTestId("save-to-inputs")).toBeNull();
  });

  it("offers no saving of a request the log cut short, but still the inspector", async () => {
    const h = harness();
    const cut = '{"name":"search","arguments":{"q":"' + "x".repeat(300) + FLOW_CUT_MARK;
    await shown(h, detail(1, { reqJson: cut }));
    expect(screen.queryByTestId("save-to-inputs")).toBeNull();
    expect(screen.getByTestId("open-in-inspector")).toBeTruthy();
    expect(pane("rr-request").textContent).toBe(cut);
  });
});

describe("Waterfall", () => {
  it("draws an empty bar and a legend of zeros when nothing was timed", async () => {
    const h = harness();
    await shown(h, detail(1, { timing: [0, 0, 0], ms: 0 }));
    const wf = screen.getByTestId("waterfall");
    expect(wf.querySelectorAll("[data-testid^='waterfall-seg-']")).toHaveLength(0);
    expect(wf.textContent).toBe("Round trip0 msproxy in 0 msserver processing 0 msreturn 0 ms");
  });

  it("draws one segment per timed part, as wide as its share", async () => {
    const h = harness();
    await shown(h, detail(1, { timing: [2, 0, 6], ms: 9 }));
    const wf = screen.getByTestId("waterfall");
    const segs = [...wf.querySelectorAll<HTMLElement>("[data-testid^='waterfall-seg-']")];
    expect(segs.map((s) => [s.dataset.testid, s.title, s.style.width])).toEqual([
      ["waterfall-seg-0", "proxy in 2ms", "25%"],
      ["waterfall-seg-2", "return 6ms", "75%"],
    ]);
    expect(wf.querySelector(".waterfall-head")!.textContent).toBe("Round trip9 ms");
  });
});

describe("FlowDetailView bodies", () => {
  const inner = JSON.stringify({ rows: [1, 2], note: "a\nb" });
  const withEmbedded = detail(1, { resJson: JSON.stringify({ content: [{ type: "text", text: inner }] }) });

  it("opens JSON held in strings while nested is on and shows it escaped while off", async () => {
    const h = harness();
    await shown(h, withEmbedded);
    const toggle = screen.getByTestId("rr-nested");
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.getAttribute("title")).toBe("Expand JSON embedded in strings");
    const opened = pane("rr-response").textContent!;
    expect(opened).toContain('"text": {\n');
    expect(opened).toContain('"note": "a\nb"');
    expect([...pane("rr-response").querySelectorAll(".jt-key")].map((k) => k.textContent)).toContain('"rows"');

    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    const escaped = pane("rr-response").textContent!;
    expect(escaped).toContain('"text": "{\\"rows\\":[1,2],\\"note\\":\\"a\\\\nb\\"}"');
    expect(pane("rr-request").textContent).toBe(
      '{\n  "name": "search",\n  "arguments": {\n    "q": "cats",\n    "limit": 9007199254740993\n  }\n}',
    );
  });

  it("counts matches over both bodies whatever the layout, and marks instead of colouring", async () => {
    const h = harness();
    await shown(h, detail(1, { reqJson: '{"q":"Cat"}', resJson: '{"a":"cat cat","b":"CAT"}' }));
    fireEvent.click(screen.getByTestId("rr-mode-req"));
    expect(screen.queryByTestId("rr-response")).toBeNull();
    const find = screen.getByTestId("flow-find");
    expect(find.getAttribute("placeholder")).toBe("Find in request & response…");
    expect(screen.queryByTestId("flow-find-count")).toBeNull();

    fireEvent.change(find, { target: { value: "  cat " } });
    expect(screen.getByTestId("flow-find-count").textContent).toBe("4 matches");
    expect([...pane("rr-request").querySelectorAll("mark.hit")].map((m) => m.textContent)).toEqual(["Cat"]);
    expect(pane("rr-request").querySelector("[class^='jt-']")).toBeNull();

    fireEvent.change(find, { target: { value: '"q"' } });
    expect(screen.getByTestId("flow-find-count").textContent).toBe("1 match");
    fireEvent.change(find, { target: { value: "dog" } });
    expect(screen.getByTestId("flow-find-count").textContent).toBe("0 matches");
    fireEvent.change(find, { target: { value: "   " } });
    expect(screen.queryByTestId("flow-find-count")).toBeNull();
    expect(pane("rr-request").querySelector(".jt-key")!.textContent).toBe('"q"');
  });

  it.each([
    ["split", true, true, "Side by side"],
    ["stack", true, true, "Request above response"],
    ["req", true, false, "Request only"],
    ["res", false, true, "Response only"],
  ])("lays the panes out %s", async (layout, req, res, title) => {
    const h = harness();
    await shown(h, detail(1));
    const button = screen.getByTestId(`rr-mode-${layout}`);
    expect(button.getAttribute("title")).toBe(title);
    expect(button.querySelector("svg")).toBeTruthy();
    fireEvent.click(button);
    expect(button.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByRole("button", { pressed: true }).filter((b) => b.dataset.testid?.startsWith("rr-mode-"))).toHaveLength(1);
    expect(screen.queryByTestId("rr-request") !== null).toBe(req);
    expect(screen.queryByTestId("rr-response") !== null).toBe(res);
    expect(screen.getByTestId("flow-detail").querySelector(".rr-panes")!.classList.contains(`rr-${layout}`)).toBe(true);
  });

  const deep = (levels: number): string => {
    // Written by hand: a number literal beyond 2^53 would already be rounded here.
    let s = '{"leaf":9007199254740993}';
    for (let i = 0; i < levels; i++) s = JSON.stringify({ inner: s });
    return s;
  };

  // Each body with a fragment of text the pane must show with nesting on and off.
  it.each([
    ["cut short", '{"content":[{"type":"text","text":"abc' + FLOW_CUT_MARK, FLOW_CUT_MARK],
    ["not JSON", "<html>502 Bad Gateway</html>", "<html>502 Bad Gateway</html>"],
    ["escaped JSON 8 levels deep", deep(8), "9007199254740993"],
    ["nested 20000 arrays deep", "[".repeat(20000) + "]".repeat(20000), "[".repeat(20000)],
    ["with lone surrogates", '{"t":"\\ud800 and \udc00","k":1}', '"k": 1'],
  ])("shows a body %s without error", async (_, resJson, fragment) => {
    const errors = vi.spyOn(console, "error");
    const h = harness();
    await shown(h, detail(1, { resJson }));
    expect(pane("rr-response").textContent).toContain(fragment);
    fireEvent.click(screen.getByTestId("rr-nested"));
    expect(pane("rr-response").textContent).toContain(fragment);
    fireEvent.change(screen.getByTestId("flow-find"), { target: { value: fragment.slice(0, 40) } });
    expect(Number(screen.getByTestId("flow-find-count").textContent!.split(" ")[0])).toBeGreaterThanOrEqual(1);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it("leaves a body that is not JSON exactly as it came", async () => {
    const h = harness();
    const body = '{"oops": 1,,}\n\tnot json "unclosed';
    await shown(h, detail(1, { resJson: body }));
    expect(pane("rr-response").textContent).toBe(body);
  });

  it("opens escaped JSON five levels deep and leaves the sixth as a string", async () => {
    const h = harness();
    await shown(h, detail(1, { resJson: deep(6) }));
    const text = pane("rr-response").textContent!;
    expect(text.match(/"inner": \{/g)).toHaveLength(5);
    expect(text).toContain('"inner": "{\\"leaf\\":9007199254740993}"');
  });
});

describe("FlowBodyPane copy", () => {
  function stubClipboard(fail: boolean) {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (t: string) => (writes.push(t), fail ? Promise.reject(new Error("denied")) : Promise.resolve()) },
    });
    return writes;
  }

  it("copies the pane's text as shown and marks the button for 1200 ms", async () => {
    vi.useFakeTimers();
    const writes = stubClipboard(false);
    const h = harness();
    await shown(h, detail(1));
    const copy = screen.getByTestId("rr-copy-req");
    expect(copy.getAttribute("title")).toBe("Copy request");
    expect(screen.getByTestId("rr-copy-res").getAttribute("title")).toBe("Copy response");
    expect(screen.getByTestId("rr-request").textContent!.startsWith("REQUEST⧉")).toBe(true);
    expect(screen.getByTestId("rr-response").textContent!.startsWith("RESPONSE⧉")).toBe(true);

    fireEvent.click(copy);
    await act(() => settle());
    expect(writes).toEqual([pane("rr-request").textContent]);
    expect(writes[0]).toContain("9007199254740993");
    expect(copy.textContent).toBe("✓");
    expect(screen.getByTestId("rr-copy-res").textContent).toBe("⧉");
    await act(async () => {
      vi.advanceTimersByTime(1199);
    });
    expect(copy.textContent).toBe("✓");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(copy.textContent).toBe("⧉");
  });

  it("ignores a refused copy", async () => {
    const writes = stubClipboard(true);
    const h = harness();
    await shown(h, detail(1));
    fireEvent.click(screen.getByTestId("rr-copy-res"));
    await act(() => settle());
    expect(writes).toHaveLength(1);
    expect(screen.getByTestId("rr-copy-res").textContent).toBe("⧉");
  });
});
