// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { flow, proxyStatus, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { FlowSummary, ProxyStatus } from "../../types";
import { ConnectionFlowPage, RATE_TICK_MS } from "./ConnectionFlowPage";
import { aggregate, endpoint, FULL_TOKEN, installClipboard, installItemClipboard } from "./proxyTestKit";

// The flow detail is a view of its own; here only its place and its flow matter.
vi.mock("../flowDetail/FlowDetailView", () => ({
  FlowDetailView: ({ flowId }: { flowId: number }) => <div data-testid="flow-detail-slot">{flowId}</div>,
}));

const NOW = new Date(2026, 0, 2, 9, 5, 7).getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  // The page is in sight unless a test says otherwise (jsdom's window never has the focus).
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const ENDPOINTS = [aggregate(), endpoint("a", "Alpha", "alpha", "stdio"), endpoint("b", "Alpha 2", "alpha-2", "HTTP (streamable)")];

function page(h: Harness, extra: Partial<ProxyStatus> = {}, state: Record<string, unknown> = {}) {
  h.store.setState({
    proxyOpen: true,
    servers: [server("a", "Alpha"), server("b", "Alpha 2")],
    statuses: { a: "connected", b: "error" },
    proxyStatus: proxyStatus({ running: true, endpoints: ENDPOINTS, ...extra }),
    ...state,
  });
  renderWithStore(h.store, <ConnectionFlowPage />);
}

const A = (id: number, extra: Partial<FlowSummary> = {}) => flow(id, { serverId: "a", serverName: "Alpha", slug: "alpha", tsMs: NOW - 1000, ...extra });
const B = (id: number, extra: Partial<FlowSummary> = {}) => flow(id, { serverId: "b", serverName: "Alpha 2", slug: "alpha-2", tsMs: NOW - 1000, ...extra });
const flush = () => act(() => settle());
const rowIds = () => screen.queryAllByTestId(/^flow-row-/).map((r) => Number(r.dataset.flowId));
const text = (id: string) => screen.getByTestId(id).textContent;
const key = (el: Element, k: string) => fireEvent.keyDown(el, { key: k });

describe("the page", () => {
  it("shows only the crumb until a status is loaded", () => {
    const h = harness();
    h.store.setState({ proxyOpen: true });
    renderWithStore(h.store, <ConnectionFlowPage />);
    const main = screen.getByTestId("proxy-inspector");
    expect(main.tagName).toBe("MAIN");
    expect(screen.getByTestId("proxy-crumb")).toBeTruthy();
    expect(screen.queryByTestId("proxy-content")).toBeNull();
  });

  it.each([
    ["all", "127.0.0.1", "http://127.0.0.1:8787/mcp/", "All servers"],
    ["a", "127.0.0.1", "http://127.0.0.1:8787/mcp/alpha", "Alpha"],
    ["all", "::1", "http://[::1]:8787/mcp/", "All servers"],
    ["b", "fe80::2", "http://[fe80::2]:8787/mcp/alpha-2", "Alpha 2"],
  ])("scope %s on host %s reads %s", async (scope, host, url, name) => {
    const h = harness();
    const board = installClipboard();
    page(h, { host }, { proxyScope: scope });
    expect(text("scope-url")).toBe(url);
    expect(screen.getByTestId("proxy-crumb-scope").textContent).toContain(name);
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy address/ }));
    await flush();
    expect(board.writes).toEqual([url]);
    expect(screen.queryByTestId("copy-menu")).toBeNull();
  });

  it.each([
    [0, null],
    [1, "1 flow not recorded: the recorder fell behind"],
    [37, "37 flows not recorded: the recorder fell behind"],
  ])("with %i flows the recorder dropped the status line says %s", (n, line) => {
    page(harness(), {}, { flowsNotRecorded: n });
    expect(screen.queryByTestId("flows-not-recorded")?.textContent ?? null).toBe(line);
  });

  it("a page opened anew shows the count its first status read brought, before any notice", async () => {
    const h = harness();
    h.t.answer("proxy_status", () => proxyStatus({ running: true, endpoints: ENDPOINTS, flowsNotRecorded: 4 }))
      .answer("proxy_flows", () => []);
    page(h, {}, { proxyStatus: null });
    await act(async () => {
      await h.store.getState().openProxy();
    });
    expect(screen.getByTestId("flows-not-recorded").textContent).toBe("4 flows not recorded: the recorder fell behind");
  });

  it("keeps the content column to 940 px only when fitted", () => {
    const h = harness();
    page(h, {}, { uiPrefs: { ...h.store.getState().uiPrefs, fitWidth: true } });
    expect(screen.getByTestId("proxy-content").className).toBe("proxy-content fit");
    act(() => h.store.setState({ uiPrefs: { ...h.store.getState().uiPrefs, fitWidth: false } }));
    expect(screen.getByTestId("proxy-content").className).toBe("proxy-content");
  });

  it("while stopped: no list, no detail, rate 0 and a way to start", async () => {
    const h = harness();
    page(h, { running: false }, { flows: [A(1)], selectedFlowId: 1 });
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.queryByTestId("live-flow")).toBeNull();
    expect(screen.queryByTestId("flow-detail-slot")).toBeNull();
    expect(screen.getByTestId("flow-rate").textContent).toBe("0req/ min");
    expect(screen.getByText("Proxy is stopped — enable it to route traffic and capture flow.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start proxy" }));
    await flush();
    h.t.next("proxy_start").reject("io: address in use");
    await flush();
    expect(text("topology-error")).toBe("io: address in use");
    fireEvent.click(screen.getByRole("button", { name: "Start proxy" }));
    expect(screen.queryByTestId("topology-error")).toBeNull();
    h.t.next("proxy_start").resolve(proxyStatus({ running: true, endpoints: ENDPOINTS }));
    await flush();
    expect(screen.getByTestId("live-flow")).toBeTruthy();
    expect(text("flow-detail-slot")).toBe("1");
    expect(screen.queryByRole("button", { name: "Start proxy" })).toBeNull();
  });
});

describe("the bearer part and the copy menu", () => {
  const pageHas = (t: string) => document.body.innerHTML.includes(t);

  it("with auth none shows no bearer part and offers only the address", () => {
    const h = harness();
    installClipboard();
    page(h, { config: { hostMode: "loopback", customHost: "", port: 8787, auth: "none" } });
    expect(screen.queryByTestId("scope-bearer")).toBeNull();
    expect(screen.queryByRole("button", { name: "Show / hide bearer token" })).toBeNull();
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    expect(within(screen.getByTestId("copy-menu")).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(["Copy addressURL"]);
  });

  it("reveals and hides the token; the full token is in the page only while shown", async () => {
    const h = harness();
    page(h);
    expect(text("scope-bearer")).toBe("Bearer mcp_zv_••••••••");
    const eye = screen.getByRole("button", { name: "Show / hide bearer token" });
    fireEvent.click(eye);
    await flush();
    h.t.next("proxy_token_reveal").resolve(FULL_TOKEN);
    await flush();
    expect(text("scope-bearer")).toBe(`Bearer ${FULL_TOKEN}`);
    fireEvent.click(eye);
    expect(text("scope-bearer")).toBe("Bearer mcp_zv_••••••••");
    expect(pageHas(FULL_TOKEN)).toBe(false);
    fireEvent.click(eye);
    expect(text("scope-bearer")).toBe(`Bearer ${FULL_TOKEN}`);
    expect(h.t.count("proxy_token_reveal")).toBe(1);
  });

  it("a failed reveal shows its text in the page's error line", async () => {
    const h = harness();
    page(h);
    fireEvent.click(screen.getByRole("button", { name: "Show / hide bearer token" }));
    await flush();
    h.t.next("proxy_token_reveal").reject("crypto: bad key");
    await flush();
    expect(text("flow-page-error")).toBe("crypto: bad key");
    expect(text("scope-bearer")).toBe("Bearer mcp_zv_••••••••");
  });

  it.each([
    ["Copy header name", "Authorization"],
    ["Copy header value", `Bearer ${FULL_TOKEN}`],
    ["Copy bearer token", FULL_TOKEN],
  ])("%s copies %s without drawing the token", async (label, copied) => {
    const h = harness();
    const board = installClipboard();
    h.t.answer("proxy_token_reveal", () => FULL_TOKEN);
    page(h);
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    expect(within(screen.getByTestId("copy-menu")).getAllByRole("menuitem").map((b) => b.textContent)).toEqual([
      "Copy addressURL",
      "Copy header namename",
      "Copy header valuevalue",
      "Copy bearer tokentoken",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: new RegExp(label) }));
    await flush();
    expect(board.writes).toEqual([copied]);
    expect(screen.queryByTestId("copy-menu")).toBeNull();
    expect(pageHas(FULL_TOKEN)).toBe(false);
  });

  it("starts the header value's write inside the click, and a failed fetch reports its own text", async () => {
    const h = harness();
    const board = installItemClipboard(vi.stubGlobal);
    page(h);
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy header value/ }));
    expect(board.started).toBe(1);
    await flush();
    h.t.next("proxy_token_reveal").resolve(FULL_TOKEN);
    expect(await board.texts[0]).toBe(`Bearer ${FULL_TOKEN}`);
    await flush();
    expect(screen.queryByTestId("copy-menu")).toBeNull();
    act(() => h.store.setState({ proxyFullToken: null }));
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy bearer token/ }));
    expect(board.started).toBe(2);
    await flush();
    h.t.next("proxy_token_reveal").reject("crypto: bad key");
    await flush();
    await flush();
    expect(text("flow-page-error")).toBe("crypto: bad key");
    expect(screen.getByTestId("copy-menu")).toBeTruthy();
    vi.unstubAllGlobals();
  });

  it("a failed copy keeps the menu and shows its text; Escape and an outside press close it", async () => {
    const h = harness();
    const board = installClipboard();
    page(h);
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy bearer token/ }));
    await flush();
    h.t.next("proxy_token_reveal").reject("crypto: bad key");
    await flush();
    expect(text("flow-page-error")).toBe("crypto: bad key");
    board.refuse = new Error("Write permission denied.");
    fireEvent.click(screen.getByRole("menuitem", { name: /Copy address/ }));
    await flush();
    expect(text("flow-page-error")).toBe("Write permission denied.");
    expect(screen.getByTestId("copy-menu")).toBeTruthy();
    key(document.body, "Escape");
    expect(screen.queryByTestId("copy-menu")).toBeNull();
    fireEvent.click(screen.getByTestId("copy-menu-button"));
    fireEvent.mouseDown(screen.getByTestId("topology"));
    expect(screen.queryByTestId("copy-menu")).toBeNull();
  });
});

describe("scopes", () => {
  it("the crumb lists the servers, marks the scope and chooses one at a time", () => {
    const h = harness();
    page(h, {}, { flows: [A(1)], selectedFlowId: 1 });
    fireEvent.click(screen.getByTestId("proxy-crumb-scope"));
    expect(screen.getByText("Scope")).toBeTruthy();
    expect(screen.getByTestId("crumb-scope-all").textContent).toBe("All servers✓");
    expect(screen.getByTestId("crumb-scope-alpha").textContent).toBe("Alpha");
    expect(screen.getByTestId("crumb-scope-alpha-2").querySelector(".dot")!.className).toContain("tone-bg-danger");
    expect(screen.queryByTestId("crumb-scope-aggregate")).toBeNull();
    fireEvent.click(screen.getByTestId("crumb-scope-alpha"));
    expect(h.store.getState()).toMatchObject({ proxyScope: "a", selectedFlowId: null });
    expect(screen.queryByTestId("crumb-scope-all")).toBeNull();
    expect(screen.getByTestId("proxy-crumb-scope").textContent).toContain("Alpha");
    fireEvent.click(screen.getByTestId("proxy-crumb-scope"));
    expect(screen.getByTestId("crumb-scope-alpha").textContent).toBe("Alpha✓");
    // The other picker replaces it: the server menu with the proxy chosen.
    fireEvent.click(screen.getByTestId("proxy-crumb-server"));
    expect(screen.queryByTestId("crumb-scope-all")).toBeNull();
    expect(screen.getByTestId("crumb-proxy").textContent).toContain("✓");
    key(document.body, "Escape");
    expect(screen.queryByTestId("crumb-proxy")).toBeNull();
  });

  it("lists a server's flows alone, counts only them, and never a refused flow", () => {
    const h = harness();
    const refused = flow(4, { serverId: null, serverName: "", slug: "", status: 401, tsMs: NOW - 10 });
    page(h, {}, { flows: [A(1), B(2), A(3, { tsMs: NOW - 60000 }), refused, A(5, { tsMs: NOW - 59999 })] });
    expect(rowIds()).toEqual([5, 4, 3, 2, 1]);
    expect(screen.getByTestId("flow-rate").textContent).toBe("4req/ min");
    fireEvent.click(screen.getByTestId("topology-server-alpha"));
    expect(rowIds()).toEqual([5, 3, 1]);
    expect(screen.getByTestId("flow-rate").textContent).toBe("2req/ min");
    expect(screen.getByTestId("live-flow").textContent).toContain("alpha");
    fireEvent.click(screen.getByTestId("topology-server-alpha-2"));
    expect(rowIds()).toEqual([2]);
    fireEvent.click(screen.getByTestId("topology-all"));
    expect(rowIds()).toEqual([5, 4, 3, 2, 1]);
    expect(screen.getByTestId("live-flow").textContent).toContain("all servers");
  });

  it("redraws the rate every 5 seconds while running", async () => {
    const h = harness();
    page(h, {}, { flows: [A(1, { tsMs: NOW - 56000 }), A(2, { tsMs: NOW - 1000 })] });
    expect(screen.getByTestId("flow-rate").textContent).toBe("2req/ min");
    await act(async () => {
      vi.advanceTimersByTime(5000);
    });
    expect(screen.getByTestId("flow-rate").textContent).toBe("1req/ min");
  });
});

describe("the topology", () => {
  it("follows clients that come and go while the proxy runs, on the page's tick", async () => {
    const h = harness();
    let clients: string[] = ["claude-code"];
    h.t.answer("proxy_status", () => proxyStatus({ running: true, endpoints: ENDPOINTS, clients }));
    page(h);
    expect(text("topology-clients")).toBe("0 connected");
    await act(() => vi.advanceTimersByTimeAsync(RATE_TICK_MS));
    await flush();
    expect(text("topology-clients")).toBe("1 connected · claude-code");
    clients = [];
    h.t.answer("proxy_status", () => {
      throw "proxy state unavailable";
    });
    await act(() => vi.advanceTimersByTimeAsync(RATE_TICK_MS));
    await flush();
    // A failed reload keeps what the last one said.
    expect(text("topology-clients")).toBe("1 connected · claude-code");
  });

  it("skips the tick while the page is unseen, and catches up at once when it is seen again", async () => {
    const h = harness();
    page(h, {}, { flows: [A(1, { tsMs: NOW - 56000 })] });
    expect(screen.getByTestId("flow-rate").textContent).toBe("1req/ min");
    const focused = vi.mocked(document.hasFocus);
    focused.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event("blur")));
    await act(() => vi.advanceTimersByTimeAsync(3 * RATE_TICK_MS));
    expect(h.t.count("proxy_status")).toBe(0);
    expect(screen.getByTestId("flow-rate").textContent).toBe("1req/ min");
    focused.mockReturnValue(true);
    act(() => void window.dispatchEvent(new Event("focus")));
    await flush();
    expect(h.t.count("proxy_status")).toBe(1);
    expect(screen.getByTestId("flow-rate").textContent).toBe("0req/ min");
    await act(() => vi.advanceTimersByTimeAsync(RATE_TICK_MS));
    expect(h.t.count("proxy_status")).toBe(2);
  });

  it("reloads nothing while the proxy is stopped", async () => {
    const h = harness();
    page(h, { running: false });
    await act(() => vi.advanceTimersByTimeAsync(3 * RATE_TICK_MS));
    expect(h.t.count("proxy_status")).toBe(0);
  });

  it.each([
    [true, [], "0 connected"],
    [true, ["claude-code", "cursor"], "2 connected · claude-code, cursor"],
    [false, ["claude-code"], "none"],
  ])("running %s with clients %j reads %s", (running, clients, line) => {
    const h = harness();
    page(h, { running, clients });
    expect(text("topology-clients")).toBe(line);
    expect(screen.queryAllByTestId("topology-travelling-dot")).toHaveLength(running ? 3 : 0);
  });

  it("shows the proxy box, the servers' transports and tones, and dims the others of a single scope", () => {
    const h = harness();
    const eps = [...ENDPOINTS, endpoint("c", "Gamma", "gamma", null), endpoint("d", "Delta", "delta", "Https")];
    page(h, { host: "::1", endpoints: eps });
    const topo = screen.getByTestId("topology");
    expect(topo.textContent).toContain("MCP Zarvo proxy");
    expect(topo.textContent).toContain("[::1]:8787");
    expect(topo.textContent).toContain("bearer auth");
    expect(screen.getByTestId("brand-tile").style.width).toBe("18px");
    expect(screen.getByTestId("topology-server-alpha").textContent).toBe("Alphastdio");
    expect(screen.getByTestId("topology-server-alpha-2").textContent).toBe("Alpha 2HTTP");
    expect(screen.getByTestId("topology-server-gamma").textContent).toBe("Gamma");
    expect(screen.getByTestId("topology-server-delta").textContent).toBe("DeltaHTTP");
    expect(screen.getByTestId("topology-server-alpha").title).toBe("Scope flow to Alpha");
    expect(screen.getByTestId("topology-all").title).toBe("Scope to all servers · /mcp/");
    expect(screen.getByTestId("dot-all").className).toContain("tone-bg-accent");
    expect(screen.getByTestId("dot-alpha").className).toContain("tone-bg-ok");
    expect(screen.getByTestId("dot-alpha-2").className).toContain("tone-bg-danger");
    expect(screen.getByTestId("dot-gamma").className).toContain("tone-bg-dim");
    fireEvent.click(screen.getByTestId("topology-server-alpha"));
    expect(screen.getByTestId("topology-server-alpha").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("topology-all").getAttribute("aria-pressed")).toBe("false");
    expect(screen.getByTestId("dot-all").className).toContain("tone-bg-ok");
    expect(screen.getByTestId("topology-server-alpha").className).not.toContain("dimmed");
    expect(screen.getByTestId("topology-server-gamma").className).toContain("dimmed");
    expect(screen.getByTestId("topology-all").className).toContain("dimmed");
  });

  it("stopped and open: dim dots and the warning chip", () => {
    const h = harness();
    page(h, { running: false, config: { hostMode: "any", customHost: "", port: 8787, auth: "none" } });
    expect(screen.getByTestId("topology").textContent).toContain("open · no auth");
    expect(screen.getByText("open · no auth").className).toContain("tone-warn");
    for (const id of ["dot-alpha", "dot-alpha-2"]) expect(screen.getByTestId(id).className).toContain("tone-bg-dim");
    // The "all" dot marks the scope whether or not the proxy runs.
    expect(screen.getByTestId("dot-all").className).toContain("tone-bg-accent");
    fireEvent.click(screen.getByTestId("topology-server-alpha"));
    expect(screen.getByTestId("dot-all").className).toContain("tone-bg-dim");
  });
});

describe("the live flow list", () => {
  it("draws each row: time, method, route, status chip, ms and tokens", () => {
    const h = harness();
    page(h, {}, {
      flows: [
        A(1, { tsMs: NOW, method: "tools/call search", status: 200, ms: 42, tokens: 0 }),
        A(2, { tsMs: NOW + 3_600_000, method: "sampling/createMessage", direction: "out", status: 404, ms: 7, tokens: 1500 }),
        B(3, { status: 502, tokens: 999 }),
      ],
    });
    const row = (id: number) => screen.getByTestId(`flow-row-${id}`);
    expect(row(1).querySelector(".flow-time")!.textContent).toBe("09:05:07");
    expect(row(2).querySelector(".flow-time")!.textContent).toBe("10:05:07");
    expect(row(1).querySelector(".flow-route")!.textContent).toBe("claude-code → Alpha");
    expect(row(2).querySelector(".flow-route")!.textContent).toBe("Alpha → claude-code");
    expect([...row(1).querySelectorAll(".flow-num")].map((c) => c.textContent)).toEqual(["42", "—"]);
    expect([...row(2).querySelectorAll(".flow-num")].map((c) => c.textContent)).toEqual(["7", "1.5K"]);
    expect(row(3).querySelectorAll(".flow-num")[1].textContent).toBe("999");
    expect([1, 2, 3].map((id) => row(id).querySelector(".pill")!.className)).toEqual([
      "pill mono tone-ok",
      "pill mono tone-warn",
      "pill mono tone-danger",
    ]);
    expect(screen.getByTestId("live-flow").textContent).toContain("TimeRoute · methodStatusmstokens");
  });

  it("filter 40 keeps statuses 401 and 404 and any method, client or server holding 40, with the count", () => {
    const h = harness();
    page(h, {}, {
      flows: [
        A(1, { status: 401 }),
        A(2, { status: 404 }),
        A(3, { status: 200 }),
        A(4, { method: "tools/call get_404_page" }),
        A(5, { client: "Agent40" }),
        flow(6, { serverId: "x", serverName: "Box 40", tsMs: NOW }),
        A(7, { status: 500, ms: 40, tokens: 40 }),
      ],
    });
    const filter = screen.getByTestId("flow-filter") as HTMLInputElement;
    expect(filter.placeholder).toBe("Filter flow — method, server, status…");
    fireEvent.change(filter, { target: { value: " 40 " } });
    expect(rowIds()).toEqual([6, 5, 4, 2, 1]);
    expect(text("flow-count")).toBe("5/7");
    fireEvent.change(filter, { target: { value: "agent" } });
    expect(rowIds()).toEqual([5]);
    fireEvent.change(filter, { target: { value: "<b>nope" } });
    expect(rowIds()).toEqual([]);
    expect(text("flow-empty")).toBe('No flow matches "<b>nope"');
    fireEvent.change(filter, { target: { value: "  " } });
    expect(screen.queryByTestId("flow-count")).toBeNull();
    expect(rowIds()).toHaveLength(7);
  });

  it("clearing all empties the list, says so, and lists new flows again", async () => {
    const h = harness();
    page(h, {}, { flows: [A(1), B(2)], selectedFlowId: 2 });
    expect(text("flow-detail-slot")).toBe("2");
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    expect(screen.queryByTestId("flow-clear-server")).toBeNull();
    fireEvent.click(screen.getByTestId("flow-clear-all"));
    expect(screen.queryByTestId("flow-clear-menu")).toBeNull();
    expect(rowIds()).toEqual([]);
    expect(text("flow-cleared")).toBe("Captured flow clearedNew requests through the proxy will appear here.");
    expect(screen.queryByTestId("flow-detail-slot")).toBeNull();
    expect((screen.getByTestId("flow-clear-button") as HTMLButtonElement).disabled).toBe(true);
    act(() => h.store.getState().appendFlow(B(3)));
    expect(rowIds()).toEqual([3]);
    expect(screen.queryByTestId("flow-cleared")).toBeNull();
    // The back end's log is the proxy's own: clearing asks it nothing.
    expect(h.t.count("proxy_clear_flows")).toBe(0);
  });

  it("clearing one server hides its flows while the others stay", () => {
    const h = harness();
    page(h, {}, { flows: [A(1), B(2), A(3)], proxyScope: "a" });
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    const menu = screen.getByTestId("flow-clear-menu");
    expect(menu.textContent).toBe("Clear all captured flowEvery serverClear Alpha onlyJust this server's flow");
    fireEvent.click(screen.getByTestId("flow-clear-server"));
    expect(rowIds()).toEqual([]);
    expect(screen.getByTestId("flow-cleared")).toBeTruthy();
    fireEvent.click(screen.getByTestId("topology-all"));
    expect(rowIds()).toEqual([2]);
    expect(screen.queryByTestId("flow-cleared")).toBeNull();
    act(() => h.store.getState().appendFlow(A(4)));
    expect(rowIds()).toEqual([4, 2]);
  });

  it("the clear menu closes on Escape and an outside press", () => {
    const h = harness();
    page(h, {}, { flows: [A(1)] });
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    key(document.body, "Escape");
    expect(screen.queryByTestId("flow-clear-menu")).toBeNull();
    fireEvent.click(screen.getByTestId("flow-clear-button"));
    fireEvent.mouseDown(screen.getByTestId("flow-filter"));
    expect(screen.queryByTestId("flow-clear-menu")).toBeNull();
    expect(rowIds()).toEqual([1]);
  });

  it("a press selects a row and shows its detail; a second press deselects it", () => {
    const h = harness();
    page(h, {}, { flows: [A(1), A(2)] });
    const row = screen.getByTestId("flow-row-1");
    fireEvent.click(row);
    expect(h.store.getState().selectedFlowId).toBe(1);
    expect(row.getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement).toBe(row);
    expect(text("flow-detail-slot")).toBe("1");
    fireEvent.click(screen.getByTestId("flow-row-2"));
    expect(text("flow-detail-slot")).toBe("2");
    fireEvent.click(screen.getByTestId("flow-row-2"));
    expect(h.store.getState().selectedFlowId).toBeNull();
    expect(screen.queryByTestId("flow-detail-slot")).toBeNull();
  });

  it("arrow keys move the selection among the rows shown and stop at the ends", () => {
    const h = harness();
    page(h, {}, { flows: [A(1), A(2, { status: 404 }), A(3), A(4, { status: 401 })] });
    const rows = screen.getByTestId("flow-rows");
    const sel = () => h.store.getState().selectedFlowId;
    const press = (k: string) => {
      const target = document.activeElement && rows.contains(document.activeElement) ? document.activeElement : rows;
      return key(target, k);
    };
    expect(press("ArrowUp")).toBe(false);
    expect(sel()).toBe(1);
    act(() => h.store.getState().selectFlow(null));
    // Newest first: Down from nothing is the newest.
    expect(press("ArrowDown")).toBe(false);
    expect(sel()).toBe(4);
    expect(document.activeElement).toBe(screen.getByTestId("flow-row-4"));
    press("ArrowDown");
    press("ArrowDown");
    press("ArrowDown");
    expect(sel()).toBe(1);
    press("ArrowDown");
    expect(sel()).toBe(1);
    press("ArrowUp");
    expect(sel()).toBe(2);
    expect(document.activeElement).toBe(screen.getByTestId("flow-row-2"));
    // Other keys pass on untouched.
    expect(press("a")).toBe(true);
    // With a filter, the keys walk the rows shown; Down in the field takes the first.
    const filter = screen.getByTestId("flow-filter");
    fireEvent.change(filter, { target: { value: "40" } });
    expect(rowIds()).toEqual([4, 2]);
    act(() => h.store.getState().selectFlow(3));
    key(filter, "ArrowDown");
    expect(sel()).toBe(4);
    expect(document.activeElement).toBe(screen.getByTestId("flow-row-4"));
    press("ArrowDown");
    expect(sel()).toBe(2);
    press("ArrowDown");
    expect(sel()).toBe(2);
  });

  it("holds names with markup, emoji and prototype words as text", () => {
    const h = harness();
    page(h, {}, {
      flows: [
        A(1, { method: "<img src=x onerror=alert(1)>", client: "__proto__", serverName: "A0😀" }),
        A(2, { method: "constructor", client: "toString" }),
      ],
    });
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByTestId("flow-row-1").querySelector(".flow-method")!.textContent).toBe("<img src=x onerror=alert(1)>");
    expect(screen.getByTestId("flow-row-1").querySelector(".flow-route")!.textContent).toBe("__proto__ → A0😀");
    fireEvent.change(screen.getByTestId("flow-filter"), { target: { value: "😀" } });
    expect(rowIds()).toEqual([1]);
    fireEvent.change(screen.getByTestId("flow-filter"), { target: { value: "tostring" } });
    expect(rowIds()).toEqual([2]);
  });
});

describe("a scope the proxy no longer lists", () => {
  it("still names its server and lists only its flows", () => {
    const h = harness();
    page(h, { endpoints: [aggregate(), endpoint("b", "Alpha 2", "alpha-2")] }, { proxyScope: "a", flows: [A(1), B(2)] });
    expect(screen.getByTestId("proxy-crumb-scope").textContent).toContain("Alpha");
    expect(screen.getByTestId("proxy-crumb-scope").textContent).not.toContain("All servers");
    expect(rowIds()).toEqual([1]);
  });
});
