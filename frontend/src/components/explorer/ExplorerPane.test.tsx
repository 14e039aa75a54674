// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { catalog, flag, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import type { Catalog } from "../../types";
import { ExplorerPane } from "./ExplorerPane";

afterEach(cleanup);

const tools = [
  { name: "search", tokens: 120, description: "Find documents" },
  { name: "echo", tokens: 30 },
  { name: "weather", tokens: 50, description: "Forecast SEARCH" },
];

function withServer(h: Harness, extra: Record<string, unknown> = {}, cat: Catalog | null = catalog({ tools })) {
  h.store.setState({
    servers: [server("a", "Echo server")],
    selectedServerId: "a",
    statuses: { a: "connected" },
    ...(cat ? { catalogs: { a: cat } } : {}),
    ...extra,
  });
  renderWithStore(h.store, <ExplorerPane />);
}

const listButtons = () => within(screen.getByRole("list")).queryAllByRole("button");
const names = () => listButtons().map((b) => b.querySelector(".item-name")!.textContent);

describe("ExplorerPane", () => {
  it("asks for a server when none is selected", () => {
    const h = harness();
    renderWithStore(h.store, <ExplorerPane />);
    expect(screen.getByTestId("explorer").textContent).toBe("Add a server to begin");
  });

  it("shows the header, badges, the health line and the kind counts", () => {
    const h = harness();
    withServer(h, { transportLabels: { a: "stdio (node)" }, health: { a: { latencyMs: 12, lastSyncedMs: Date.now() } } });
    expect(screen.getByRole("heading", { name: "Echo server" })).toBeTruthy();
    expect(screen.getByTestId("transport-badge").textContent).toBe("STDIO (NODE)");
    expect(screen.getByTestId("status-pill").textContent).toBe("connected");
    expect(screen.getByTestId("health-line").textContent).toBe("latency 12ms · synced just now");
    expect(screen.getByRole("button", { name: "Tools 3", pressed: true })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Prompts 0" })).toBeTruthy();
    expect(screen.getByText("3 items")).toBeTruthy();
  });

  // The stylesheet cuts only the label of a narrow tab; that needs label and number apart.
  it("keeps each kind tab's label and number in elements of their own, the name unchanged", () => {
    const h = harness();
    withServer(h, {});
    const tabs = within(screen.getByRole("group", { name: "Catalog kinds" })).getAllByRole("button");
    expect(tabs.map((t) => [t.querySelector(".kind-label")?.textContent, t.querySelector(".count")?.textContent])).toEqual([
      ["Tools", "3"],
      ["Resources", expect.stringMatching(/^\d+$/)],
      ["Templates", expect.stringMatching(/^\d+$/)],
      ["Prompts", "0"],
    ]);
    expect(screen.getByRole("button", { name: "Tools 3", pressed: true })).toBeTruthy();
  });

  it.each([
    ["error", "transport: gone", false, true, "STDIO"],
    ["degraded", "slow pings", true, true, "STDIO"],
    ["disconnected", undefined, false, false, "STDIO"],
  ])("status %s: health %s, error shown %s", (status, error, healthShown, errorShown, badge) => {
    const h = harness();
    withServer(h, {
      statuses: { a: status },
      serverErrors: error ? { a: error } : {},
      transportLabels: { a: "stdio (node)" },
      health: { a: { latencyMs: 5, lastSyncedMs: Date.now() } },
    });
    expect(screen.queryByTestId("health-line") !== null).toBe(healthShown);
    expect(screen.queryByTestId("server-error")?.textContent ?? null).toBe(errorShown ? error : null);
    expect(screen.getByTestId("transport-badge").textContent).toBe(badge);
    expect((screen.getByRole("button", { name: "Disconnect" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("filters by name and description, and says when nothing matches", () => {
    const h = harness();
    withServer(h);
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter" }), { target: { value: "  Search " } });
    expect(names()).toEqual(["search", "weather"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Filter" }), { target: { value: "zzz" } });
    expect(names()).toEqual([]);
    expect(screen.getByText("No tools match")).toBeTruthy();
    expect(screen.getByText("0 items")).toBeTruthy();
  });

  it("says a kind is empty only for a connected server", () => {
    const h = harness();
    withServer(h, { selectedKind: "prompts" });
    expect(screen.getByText("No prompts reported")).toBeTruthy();
    act(() => h.store.setState({ statuses: { a: "disconnected" }, catalogs: {} }));
    expect(screen.queryByText("No prompts reported")).toBeNull();
    expect(screen.queryByText(/match$/)).toBeNull();
  });

  it("moves the selection with the arrow keys without wrapping", () => {
    const h = harness();
    withServer(h);
    const filter = screen.getByRole("searchbox", { name: "Filter" });
    fireEvent.keyDown(filter, { key: "ArrowUp" });
    expect(h.s().selectedItem).toBeNull();
    fireEvent.keyDown(filter, { key: "ArrowDown" });
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "search" });
    expect(document.activeElement).toBe(listButtons()[0]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(h.s().selectedItem?.name).toBe("search");
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(h.s().selectedItem?.name).toBe("weather");
    expect(document.activeElement).toBe(listButtons()[2]);
  });

  it("with an item of another kind selected, Down takes the first and Up the last", () => {
    const h = harness();
    withServer(h, { selectedItem: { kind: "prompts", name: "search" } });
    fireEvent.keyDown(listButtons()[1], { key: "ArrowUp" });
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "weather" });
    act(() => h.store.setState({ selectedItem: { kind: "prompts", name: "search" } }));
    fireEvent.keyDown(listButtons()[1], { key: "ArrowDown" });
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "search" });
  });

  it("marks flagged items with their note's preview, and the selected one", () => {
    const h = harness();
    withServer(h, { flags: [flag("a", "tools", "echo", { note: "  " })], selectedItem: { kind: "tools", name: "echo" } });
    const echo = listButtons()[1];
    expect(echo.textContent).toContain("Flagged · needs changes");
    expect(echo.getAttribute("aria-current")).toBe("true");
    expect(echo.textContent).toContain("~30");
  });

  it("shows the catalog's warnings and the exposed context per kind", () => {
    const h = harness();
    const cat: Catalog = {
      ...catalog({ tools }),
      totalTokens: 400,
      perKindTokens: { tools: 300, resources: 0, templates: 0, prompts: 100 },
      warnings: [{ kind: "resources", message: "Method not found" }],
    };
    withServer(h, {}, cat);
    expect(screen.getByTestId("catalog-warnings").textContent).toBe("resources unavailable: Method not found");
    expect(screen.getByTestId("context-exposed").textContent).toContain("~400 tok");
    expect((screen.getByTestId("exposed-seg-tools") as HTMLElement).style.width).toBe("75%");
    expect((screen.getByTestId("exposed-seg-prompts") as HTMLElement).style.width).toBe("25%");
    expect(screen.queryByTestId("exposed-seg-resources")).toBeNull();
  });

  it("hides the exposed bar for a catalog of no tokens", () => {
    const h = harness();
    withServer(h);
    expect(screen.queryByTestId("context-exposed")).toBeNull();
  });

  it("collapses into marks and initials, keeping the selection", () => {
    const h = harness();
    h.t.answer("ui_set_prefs", () => null);
    withServer(h, { flags: [flag("a", "tools", "echo")], selectedItem: { kind: "tools", name: "search" } });
    fireEvent.click(screen.getByRole("button", { name: "Collapse explorer" }));
    expect(screen.getByRole("button", { name: "T" }).getAttribute("title")).toBe("Tools (3)");
    expect(screen.getByRole("button", { name: "search" }).textContent).toBe("SE");
    expect(screen.getByRole("button", { name: "search" }).getAttribute("aria-current")).toBe("true");
    expect(screen.getByTestId("mini-flag-echo")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "weather" }));
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "weather" });
    fireEvent.click(screen.getByRole("button", { name: "Expand explorer" }));
    expect(screen.getByRole("heading", { name: "Echo server" })).toBeTruthy();
  });

  it("gives way to the proxy's column while the proxy view is open", () => {
    const h = harness();
    withServer(h, { proxyOpen: true });
    expect(screen.queryByTestId("explorer")).toBeNull();
    expect(screen.getByTestId("proxy-panel")).toBeTruthy();
  });

  it("refreshes, disconnects and opens the edit dialog", async () => {
    const h = harness();
    withServer(h);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(h.t.sent("server_connect").map((c) => c.args)).toEqual([{ id: "a" }]);
    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    expect(h.t.sent("server_disconnect").map((c) => c.args)).toEqual([{ id: "a" }]);
    fireEvent.click(screen.getByRole("button", { name: "Edit server" }));
    expect(screen.getByRole("dialog", { name: "Edit server" })).toBeTruthy();
    expect(h.t.sent("server_secrets").map((c) => c.args)).toEqual([{ id: "a" }]);
  });

  it("lives with hostile server data: a long name, empty names and unknown status words", () => {
    const h = harness();
    h.store.setState({
      servers: [server("a", "x".repeat(5000))],
      selectedServerId: "a",
      statuses: { a: "weird" },
      catalogs: { a: catalog({ tools: [{ name: "", tokens: 0 }, { name: "dup", tokens: 1 }] }) },
    });
    renderWithStore(h.store, <ExplorerPane />);
    expect(screen.getByTestId("status-pill").className).toContain("tone-dim");
    expect(screen.getByText("2 items")).toBeTruthy();
  });
});
