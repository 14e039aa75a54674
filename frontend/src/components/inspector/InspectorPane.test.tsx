// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { catalog, flag, proxyStatus, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { Catalog } from "../../types";
import { InspectorPane } from "./InspectorPane";
import { ServerPicker } from "./ServerPicker";

afterEach(cleanup);

const CATALOG: Catalog = catalog({
  tools: [
    { name: "search", tokens: 120, description: "Find **documents**", inputSchema: { type: "object", properties: { q: { type: "string" } } } },
    { name: "__proto__", tokens: 3 },
  ],
  resources: [{ name: "readme", tokens: 7, uri: "file:///readme.md", mimeType: "text/markdown" }],
  prompts: [],
});

function open(h: Harness, extra: Record<string, unknown> = {}) {
  h.t.answer("inputs_list", () => []);
  h.t.answer("ui_set_prefs", () => null);
  h.store.setState({
    servers: [server("a", "Echo server"), { ...server("b", "Weather"), transport: "http", url: "http://x", auth: "none", headerNames: [], passthroughHeaders: [] }],
    statuses: { a: "connected", b: "error" },
    transportLabels: { a: "stdio (node)" },
    selectedServerId: "a",
    catalogs: { a: CATALOG },
    selectedItem: { kind: "tools", name: "search" },
    ...extra,
  });
  return renderWithStore(h.store, <InspectorPane />);
}

const crumb = (which: "server" | "kind" | "item") => screen.getByTestId(`crumb-${which}-btn`);
const expanded = () =>
  (["server", "kind", "item"] as const).filter((w) => crumb(w).getAttribute("aria-expanded") === "true");

describe("InspectorPane", () => {
  it("shows only the flow region while the proxy view is open", () => {
    const h = harness();
    open(h, { proxyOpen: true });
    expect(screen.getByTestId("proxy-inspector")).toBeTruthy();
    expect(screen.queryByTestId("inspector")).toBeNull();
  });

  it.each([
    ["no server", { selectedServerId: null }, false],
    ["no item", { selectedItem: null }, true],
    ["no catalog", { catalogs: {} }, true],
    ["an item that left the catalog", { selectedItem: { kind: "tools", name: "gone" } }, true],
    ["a kind whose list holds no such name", { selectedItem: { kind: "prompts", name: "search" } }, true],
  ])("shows the empty state for %s, with breadcrumbs %s", (_name, extra, crumbs) => {
    const h = harness();
    open(h, extra);
    const main = screen.getByTestId("inspector");
    expect(within(main).getByText("Select an item to inspect it")).toBeTruthy();
    expect(within(main).queryByTestId("breadcrumbs") !== null).toBe(crumbs);
    expect(screen.queryByTestId("inspector-content")).toBeNull();
  });

  it("frames the item view in a reading column that Fit narrows and Full widens", async () => {
    const h = harness();
    open(h);
    const content = screen.getByTestId("inspector-content");
    expect(content.classList.contains("reading-surface")).toBe(true);
    expect(content.classList.contains("fit")).toBe(true);
    const full = screen.getByRole("button", { name: "Full" });
    expect(screen.getByRole("button", { name: "Fit" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(full);
    await act(() => settle());
    expect(h.s().uiPrefs.fitWidth).toBe(false);
    expect(h.t.sent("ui_set_prefs").at(-1)?.args).toMatchObject({ prefs: expect.objectContaining({ fitWidth: false }) });
    expect(content.classList.contains("fit")).toBe(false);
    expect(full.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Fit" }));
    expect(h.s().uiPrefs.fitWidth).toBe(true);
  });

  it("heads the view with the name, kind chip and token count", () => {
    const h = harness();
    open(h);
    const header = screen.getByTestId("item-header");
    expect(within(header).getByRole("heading").textContent).toBe("search");
    expect(within(header).getByText("Tool")).toBeTruthy();
    expect(within(header).getByTestId("item-tokens").textContent).toBe("~120 tok");
  });

  it("shows an item named __proto__ as any other", () => {
    const h = harness();
    open(h, { selectedItem: { kind: "tools", name: "__proto__" } });
    expect(within(screen.getByTestId("item-header")).getByRole("heading").textContent).toBe("__proto__");
    expect(crumb("item").textContent).toBe("__proto__▾");
  });

  it("labels the pickers, and — when nothing is chosen", () => {
    const h = harness();
    open(h, { selectedKind: "resources" });
    expect(crumb("server").textContent).toBe("Echo server▾");
    expect(crumb("kind").textContent).toBe("Resources▾");
    expect(crumb("item").textContent).toBe("search▾");
    act(() => h.store.setState({ selectedItem: null, servers: [] }));
    expect(crumb("server").textContent).toBe("—▾");
    expect(crumb("item").textContent).toBe("—▾");
  });
});

describe("Breadcrumbs: names from servers", () => {
  const OVERRIDE = "invoice\u202Egnp.exe";
  const HIDDEN = "ec\u200Bho";
  const hostile = catalog({ tools: [{ name: OVERRIDE, tokens: 1 }, { name: HIDDEN, tokens: 1 }, { name: "echo", tokens: 1 }], resources: [], prompts: [] });

  it.each([
    ["item", "Echo server", OVERRIDE, "invoice⟨U+202E⟩gnp.exe", "⟨U+202E⟩", OVERRIDE],
    ["server", "Echo\u200D", "echo", "Echo⟨U+200D⟩", "⟨U+200D⟩", "Echo\u200D"],
  ] as const)("the %s crumb shows hidden characters as marks, isolated, in its text, title and name", (which, serverName, item, shown, mark, raw) => {
    const h = harness();
    open(h, { catalogs: { a: hostile }, selectedItem: { kind: "tools", name: item }, servers: [server("a", serverName)] });
    const el = crumb(which);
    expect(el.textContent).toBe(`${shown}▾`);
    expect(el.getAttribute("title")).toBe(shown);
    expect(el.getAttribute("aria-label")).toBe(`${which === "item" ? "Item" : "Server"}: ${shown}`);
    expect(el.querySelector("bdi")?.textContent).toBe(shown);
    expect(el.querySelector(".name-mark")?.textContent).toBe(mark);
    expect(el.textContent).not.toContain(raw);
  });

  it("lists look-alike items apart and selects the one chosen by its raw name", async () => {
    const h = harness();
    open(h, { catalogs: { a: hostile }, selectedItem: { kind: "tools", name: "echo" }, servers: [server("a", "Echo\u202Eserver")] });
    fireEvent.click(crumb("item"));
    const entries = screen.getAllByTestId("crumb-item-entry");
    expect(entries.map((e) => e.textContent)).toEqual(["invoice⟨U+202E⟩gnp.exe", "ec⟨U+200B⟩ho", "echo✓"]);
    expect(entries.every((e) => e.querySelector("bdi") !== null)).toBe(true);
    fireEvent.click(entries[1]);
    await act(() => settle());
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: HIDDEN });

    fireEvent.click(crumb("server"));
    const entry = screen.getByTestId("crumb-server-a");
    expect(entry.querySelector("bdi")?.textContent).toBe("Echo⟨U+202E⟩server");
  });
});

describe("Breadcrumbs: pickers", () => {
  it("opens one picker at a time and closes it on its button, outside, Escape and a choice", () => {
    const h = harness();
    open(h);
    expect(expanded()).toEqual([]);
    fireEvent.click(crumb("server"));
    expect(expanded()).toEqual(["server"]);
    fireEvent.click(crumb("kind"));
    expect(expanded()).toEqual(["kind"]);
    fireEvent.click(crumb("kind"));
    expect(expanded()).toEqual([]);

    fireEvent.click(crumb("item"));
    // A press inside the bar leaves it open; outside it closes.
    fireEvent.mouseDown(screen.getByTestId("breadcrumbs"));
    expect(expanded()).toEqual(["item"]);
    fireEvent.mouseDown(screen.getByTestId("item-header"));
    expect(expanded()).toEqual([]);

    fireEvent.click(crumb("server"));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(expanded()).toEqual([]);

    fireEvent.click(crumb("kind"));
    fireEvent.click(screen.getByTestId("crumb-kind-prompts"));
    expect(expanded()).toEqual([]);
  });

  it("lists the kinds with their counts; choosing one keeps the inspected item", () => {
    const h = harness();
    open(h);
    fireEvent.click(crumb("kind"));
    const rows = (["tools", "resources", "templates", "prompts"] as const).map((k) => screen.getByTestId(`crumb-kind-${k}`).textContent);
    expect(rows).toEqual(["Tools2✓", "Resources1", "Templates0", "Prompts0"]);
    fireEvent.click(screen.getByTestId("crumb-kind-resources"));
    expect(h.s().selectedKind).toBe("resources");
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "search" });
    expect(within(screen.getByTestId("item-header")).getByRole("heading").textContent).toBe("search");
    expect(crumb("kind").textContent).toBe("Resources▾");
  });

  it("counts 0 of every kind without a catalog", () => {
    const h = harness();
    open(h, { catalogs: {} });
    fireEvent.click(crumb("kind"));
    expect(screen.getByTestId("crumb-kind-tools").textContent).toBe("Tools0✓");
  });

  it("lists the chosen kind's items in catalog order and selects one", async () => {
    const h = harness();
    open(h, { selectedKind: "resources" });
    fireEvent.click(crumb("item"));
    const menu = crumb("item").parentElement!;
    expect(within(menu).getByText("Resources")).toBeTruthy();
    expect(screen.getAllByTestId("crumb-item-entry").map((e) => e.textContent)).toEqual(["readme"]);
    fireEvent.click(screen.getByText("readme"));
    await act(() => settle());
    expect(h.s().selectedItem).toEqual({ kind: "resources", name: "readme" });
    expect(expanded()).toEqual([]);
    expect(screen.getByTestId("uri-text").textContent).toBe("file:///readme.md");
    // Resources have no saved inputs: nothing is asked for them.
    expect(h.t.count("inputs_list")).toBe(0);
  });

  it("says when the chosen kind has no items", () => {
    const h = harness();
    open(h, { selectedKind: "prompts" });
    fireEvent.click(crumb("item"));
    expect(screen.getByText("No prompts")).toBeTruthy();
  });

  it("lists tool items in order, the inspected one ticked, and reloads saved inputs on a choice", async () => {
    const h = harness();
    open(h);
    fireEvent.click(crumb("item"));
    expect(screen.getAllByTestId("crumb-item-entry").map((e) => e.textContent)).toEqual(["search✓", "__proto__"]);
    fireEvent.click(screen.getAllByTestId("crumb-item-entry")[1]);
    await act(() => settle());
    expect(h.t.sent("inputs_list").map((c) => c.args)).toEqual([{ serverId: "a", kind: "tools", item: "__proto__" }]);
  });
});

describe("ServerPicker", () => {
  function picker(h: Harness, current: string, extra: Record<string, unknown> = {}) {
    let closed = 0;
    h.t.answer("server_connect", () => null);
    h.t.answer("proxy_status", () => proxyStatus({ running: true }));
    h.t.answer("proxy_flows", () => []);
    h.store.setState({
      servers: [server("a", "Echo"), server("b", "Weather"), server("__proto__", "Odd")],
      statuses: { a: "connected", b: "error" },
      transportLabels: { a: "stdio (node)" },
      selectedServerId: current === "proxy" || current === "" ? null : current,
      ...extra,
    });
    renderWithStore(h.store, <ServerPicker current={current} onClose={() => closed++} />);
    return () => closed;
  }

  it("lists the proxy, then every server with its tone, transport and tick", () => {
    const h = harness();
    picker(h, "a", { proxyStatus: proxyStatus({ running: true }) });
    expect(screen.getByTestId("crumb-proxy").textContent).toBe("Proxy");
    expect(screen.getByTestId("crumb-proxy").querySelector(".dot")!.classList.contains("tone-bg-ok")).toBe(true);
    expect(screen.getByText("Servers")).toBeTruthy();
    const rows = ["a", "b", "__proto__"].map((id) => screen.getByTestId(`crumb-server-${id}`));
    expect(rows.map((r) => r.textContent)).toEqual(["Echostdio (node)✓", "Weatherstdio", "Oddstdio"]);
    expect(rows.map((r) => r.querySelector(".dot")!.className)).toEqual(["dot tone-bg-ok", "dot tone-bg-danger", "dot tone-bg-dim"]);
  });

  it("ticks the proxy when it is current and dims its dot when it is not running", () => {
    const h = harness();
    picker(h, "proxy");
    expect(screen.getByTestId("crumb-proxy").textContent).toBe("Proxy✓");
    expect(screen.getByTestId("crumb-proxy").querySelector(".dot")!.classList.contains("tone-bg-dim")).toBe(true);
  });

  it.each([
    ["a connected server that is not current is selected, not connected", "b", "a", "a", 0],
    ["a server that is not connected is selected and connected", "a", "b", "b", 1],
    ["the current server when not connected is connected again", "b", "b", "b", 1],
    ["the current connected server changes nothing", "a", "a", "a", 0],
    ["a server with no known status is connected", "a", "__proto__", "__proto__", 1],
  ])("%s", async (_name, current, chosen, selectedAfter, connects) => {
    const h = harness();
    const closed = picker(h, current);
    act(() => h.store.setState({ selectedItem: { kind: "tools", name: "x" } }));
    fireEvent.click(screen.getByTestId(`crumb-server-${chosen}`));
    await act(() => settle());
    expect(h.s().selectedServerId).toBe(selectedAfter);
    expect(h.t.sent("server_connect").map((c) => c.args.id)).toEqual(connects ? [chosen] : []);
    // Choosing another server leaves the item; the current one keeps it.
    expect(h.s().selectedItem === null).toBe(current !== chosen);
    expect(closed()).toBe(1);
  });

  it.each([
    ["opens the proxy view from a server", "a", true, 1],
    ["leaves the proxy view alone when it is current", "proxy", false, 0],
  ])("%s", async (_name, current, opened, statusCalls) => {
    const h = harness();
    const closed = picker(h, current);
    fireEvent.click(screen.getByTestId("crumb-proxy"));
    await act(() => settle());
    expect(h.s().proxyOpen).toBe(opened);
    expect(h.t.count("proxy_status")).toBe(statusCalls);
    expect(closed()).toBe(1);
  });

  it("says when no server is configured", () => {
    const h = harness();
    picker(h, "", { servers: [] });
    expect(screen.getByText("No servers configured")).toBeTruthy();
  });

  it("closes the breadcrumb menu after a choice there", async () => {
    const h = harness();
    open(h);
    h.t.answer("server_connect", () => null);
    fireEvent.click(crumb("server"));
    fireEvent.click(screen.getByTestId("crumb-server-b"));
    await act(() => settle());
    expect(h.s().selectedServerId).toBe("b");
    expect(h.t.sent("server_connect").map((c) => c.args.id)).toEqual(["b"]);
    expect(screen.getByText("Select an item to inspect it")).toBeTruthy();
    expect(expanded()).toEqual([]);
  });
});

describe("InspectorPane and flags", () => {
  it("draws the toggle in the header and the panel after the view, a new panel per item", async () => {
    const h = harness();
    h.t.answer("flag_set", () => null);
    open(h, { flags: [flag("a", "tools", "search"), flag("a", "tools", "__proto__")] });
    const header = screen.getByTestId("item-header");
    expect(within(header).getByRole("button", { name: "Flagged" })).toBeTruthy();
    const content = screen.getByTestId("inspector-content");
    expect(content.lastElementChild?.getAttribute("data-testid")).toBe("flag-note");
    // A note typed under one item and left within its delay is stored for that item,
    // and the next item's panel starts from its own note.
    fireEvent.change(screen.getByRole("textbox", { name: "Flag note" }), { target: { value: "narrow it" } });
    await act(() => h.store.getState().selectItem("tools", "__proto__"));
    await settle();
    expect(h.t.sent("flag_set").map((c) => c.args)).toEqual([{ serverId: "a", kind: "tools", item: "search", note: "narrow it" }]);
    expect((screen.getByRole("textbox", { name: "Flag note" }) as HTMLTextAreaElement).value).toBe("");
  });

  it("has no panel for an item without a flag", () => {
    const h = harness();
    open(h);
    expect(screen.getByRole("button", { name: "Flag" })).toBeTruthy();
    expect(screen.queryByTestId("flag-note")).toBeNull();
  });
});
