// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { proxyStatus } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { ProxyConfig, ProxyStatus } from "../../types";
import { ProxyConfigColumn } from "./ProxyConfigColumn";
import { aggregate, endpoint, FULL_TOKEN, installClipboard, installItemClipboard } from "./proxyTestKit";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const ENDPOINTS = [aggregate(), endpoint("a", "Alpha", "alpha"), endpoint("b", "Alpha 2", "alpha-2")];

function open(h: Harness, extra: Partial<ProxyStatus> = {}, state: Record<string, unknown> = {}) {
  h.store.setState({ proxyOpen: true, proxyStatus: proxyStatus({ endpoints: ENDPOINTS, ...extra }), ...state });
  renderWithStore(h.store, <ProxyConfigColumn />);
}

const flush = () => act(() => settle());
const wait = (ms: number) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
  });
const sentConfigs = (h: Harness) => h.t.sent("proxy_set_config").map((c) => (c.args as { config: ProxyConfig }).config);
const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const BASE: ProxyConfig = { hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" };

describe("the proxy switch", () => {
  it("starts and stops the proxy and shows where it listens", async () => {
    const h = harness();
    open(h);
    const toggle = screen.getByRole("switch", { name: "Proxy" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText("Proxy is stopped")).toBeTruthy();
    expect(screen.getByText("Start to expose your servers locally")).toBeTruthy();
    fireEvent.click(toggle);
    await flush();
    h.t.next("proxy_start").resolve(proxyStatus({ running: true, host: "127.0.0.1", port: 8788, endpoints: ENDPOINTS }));
    await flush();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Running")).toBeTruthy();
    expect(screen.getByText("Proxy is running")).toBeTruthy();
    expect(screen.getByText("127.0.0.1:8788").className).toContain("mono");
    fireEvent.click(toggle);
    await flush();
    expect(h.t.count("proxy_stop")).toBe(1);
  });

  it("shows a failed start, keeps the switch as the status says, and clears the line on the next try", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("proxy-toggle"));
    await flush();
    h.t.next("proxy_start").reject("io: address in use");
    await flush();
    expect(screen.getByTestId("proxy-error").textContent).toBe("io: address in use");
    expect(screen.getByTestId("proxy-toggle").getAttribute("aria-checked")).toBe("false");
    fireEvent.click(screen.getByTestId("proxy-toggle"));
    expect(screen.queryByTestId("proxy-error")).toBeNull();
  });

  it("shows only the card until a status is loaded", () => {
    const h = harness();
    h.store.setState({ proxyOpen: true });
    renderWithStore(h.store, <ProxyConfigColumn />);
    expect(screen.getByText("Proxy is stopped")).toBeTruthy();
    expect(screen.queryByTestId("bind-segment-any")).toBeNull();
    expect(screen.queryByTestId("proxy-port")).toBeNull();
  });
});

describe("bind address and authentication", () => {
  it.each([
    ["bind-segment-loopback", { hostMode: "loopback" }],
    ["bind-segment-any", { hostMode: "any" }],
    ["bind-segment-custom", { hostMode: "custom" }],
    ["auth-segment-none", { auth: "none" }],
    ["auth-segment-bearer", { auth: "bearer" }],
  ])("%s sends the whole configuration with its change", async (id, change) => {
    const h = harness();
    open(h, { config: { ...BASE, customHost: "10.0.0.9", port: 9001 } });
    fireEvent.click(screen.getByTestId(id));
    await flush();
    expect(sentConfigs(h)).toEqual([{ ...BASE, customHost: "10.0.0.9", port: 9001, ...change }]);
  });

  it.each([
    ["loopback", "", null],
    ["any", "", "0.0.0.0"],
    ["custom", "  10.0.0.4 ", "10.0.0.4"],
    ["custom", "   ", "0.0.0.0"],
  ])("bound to %s with custom host %j warns of %s", (hostMode, customHost, address) => {
    const h = harness();
    open(h, { config: { ...BASE, hostMode, customHost } });
    expect(screen.getByTestId(`bind-segment-${hostMode}`).getAttribute("aria-pressed")).toBe("true");
    const warning = screen.queryByTestId("exposure-warning");
    if (address === null) return expect(warning).toBeNull();
    expect(warning!.textContent).toBe(`Bound to ${address} — reachable from your network. Use bearer auth.`);
    expect(warning!.querySelector(".mono")!.textContent).toBe(address);
  });

  it("merges two quick changes, so the second send keeps the first", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("bind-segment-any"));
    fireEvent.click(screen.getByTestId("auth-segment-none"));
    await flush();
    expect(sentConfigs(h)).toEqual([
      { ...BASE, hostMode: "any" },
      { ...BASE, hostMode: "any", auth: "none" },
    ]);
    // The answers bring the merged settings; the next change starts from them.
    const [first, second] = h.t.pending("proxy_set_config");
    second.resolve(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, hostMode: "any", auth: "none" } }));
    first.resolve(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, hostMode: "any" } }));
    await flush();
    expect(screen.getByTestId("auth-segment-none").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByTestId("bind-segment-loopback"));
    await flush();
    expect(sentConfigs(h)[2]).toEqual({ ...BASE, auth: "none" });
  });

  it("drops the pending settings once a status shows them, so later statuses are the base again", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("bind-segment-any"));
    await flush();
    // The call stays unanswered; statuses reach the page by other ways meanwhile.
    act(() => h.store.getState().mergeProxyStatus(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, hostMode: "any" } })));
    act(() => h.store.getState().mergeProxyStatus(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, hostMode: "any", port: 9100 } })));
    fireEvent.click(screen.getByTestId("auth-segment-none"));
    await flush();
    expect(sentConfigs(h)[1]).toEqual({ ...BASE, hostMode: "any", port: 9100, auth: "none" });
  });

  it("once its call has answered, the settings the back end kept are the base, even when they differ", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("bind-segment-any"));
    await flush();
    h.t.next("proxy_set_config").resolve(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, port: 9000 } }));
    await flush();
    fireEvent.click(screen.getByTestId("auth-segment-none"));
    await flush();
    expect(sentConfigs(h)[1]).toEqual({ ...BASE, port: 9000, auth: "none" });
  });

  it("a refused change shows its text and the next change starts from the loaded settings", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("bind-segment-any"));
    await flush();
    h.t.next("proxy_set_config").reject("Port must be between 1024 and 65535");
    await flush();
    expect(screen.getByTestId("proxy-error").textContent).toBe("Port must be between 1024 and 65535");
    expect(screen.getByTestId("bind-segment-loopback").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByTestId("auth-segment-none"));
    expect(screen.queryByTestId("proxy-error")).toBeNull();
    await flush();
    expect(sentConfigs(h)[1]).toEqual({ ...BASE, auth: "none" });
  });

  it("sends the trimmed custom host 500 ms after the last key", async () => {
    const h = harness();
    open(h, { config: { ...BASE, hostMode: "custom" } });
    const host = field("proxy-custom-host");
    expect(host.placeholder).toBe("10.0.0.4");
    fireEvent.change(host, { target: { value: " :" } });
    await wait(400);
    fireEvent.change(host, { target: { value: " ::1 " } });
    await wait(499);
    expect(h.t.count("proxy_set_config")).toBe(0);
    await wait(1);
    expect(sentConfigs(h)).toEqual([{ ...BASE, hostMode: "custom", customHost: "::1" }]);
  });
});

describe("the port field", () => {
  it("keeps only digits and sends the port 500 ms after the last edit", async () => {
    const h = harness();
    open(h);
    fireEvent.change(field("proxy-port"), { target: { value: "8a0b9x1" } });
    expect(field("proxy-port").value).toBe("8091");
    await wait(499);
    expect(h.t.count("proxy_set_config")).toBe(0);
    await wait(1);
    expect(sentConfigs(h)).toEqual([{ ...BASE, port: 8091 }]);
  });

  it.each([
    ["0", "0"],
    ["70000", "70000"],
    ["", ""],
    ["123456", "12345"],
    ["٣٠٠٠", ""],
  ])("%j leaves %j", async (typed, shown) => {
    const h = harness();
    open(h);
    fireEvent.change(field("proxy-port"), { target: { value: typed } });
    expect(field("proxy-port").value).toBe(shown);
    await wait(2000);
    const valid = shown !== "" && Number(shown) >= 1 && Number(shown) <= 65535;
    expect(screen.queryByText("Port must be 1–65535.") !== null).toBe(!valid);
    expect(sentConfigs(h)).toEqual(valid ? [{ ...BASE, port: Number(shown) }] : []);
  });

  it("an invalid edit cancels the waiting send", async () => {
    const h = harness();
    open(h);
    fireEvent.change(field("proxy-port"), { target: { value: "9000" } });
    await wait(300);
    fireEvent.change(field("proxy-port"), { target: { value: "90000" } });
    await wait(1000);
    expect(h.t.count("proxy_set_config")).toBe(0);
    expect(screen.getByText("Port must be 1–65535.")).toBeTruthy();
  });

  it("follows the loaded port unless its own send is waiting", async () => {
    const h = harness();
    open(h);
    act(() => h.store.getState().mergeProxyStatus(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, port: 9100 } })));
    expect(field("proxy-port").value).toBe("9100");
    fireEvent.change(field("proxy-port"), { target: { value: "9200" } });
    act(() => h.store.getState().mergeProxyStatus(proxyStatus({ endpoints: ENDPOINTS, config: { ...BASE, port: 9300 } })));
    expect(field("proxy-port").value).toBe("9200");
    await wait(500);
    expect(sentConfigs(h)).toEqual([{ ...BASE, port: 9200 }]);
    // Refused: the field shows the loaded port again.
    h.t.next("proxy_set_config").reject("io: port taken");
    await flush();
    expect(field("proxy-port").value).toBe("9300");
    expect(screen.getByTestId("proxy-error").textContent).toBe("io: port taken");
  });

  it("sends nothing once the column is gone", async () => {
    const h = harness();
    open(h);
    fireEvent.change(field("proxy-port"), { target: { value: "9001" } });
    cleanup();
    await wait(1000);
    expect(h.t.count("proxy_set_config")).toBe(0);
  });
});

describe("the bearer token", () => {
  const pageHas = (text: string) =>
    document.body.innerHTML.includes(text) || [...document.querySelectorAll("input")].some((i) => i.value.includes(text));

  it("reveals, hides, copies and regenerates; the full token is in the page only while revealed", async () => {
    const h = harness();
    const board = installClipboard();
    open(h);
    const tokenField = field("proxy-token-field");
    expect(tokenField.value).toBe("mcp_zv_…abcd");
    expect(tokenField.readOnly).toBe(true);
    expect(tokenField.placeholder).toBe("Generated when the proxy starts");

    fireEvent.click(screen.getByTestId("token-copy"));
    await flush();
    h.t.next("proxy_token_reveal").resolve(FULL_TOKEN);
    await flush();
    expect(board.writes).toEqual([FULL_TOKEN]);
    expect(screen.getByTestId("token-copy").textContent).toBe("✓");
    expect(pageHas(FULL_TOKEN)).toBe(false);
    await wait(1200);
    expect(screen.getByTestId("token-copy").textContent).toBe("⧉");

    // Known now: revealing asks nothing more.
    fireEvent.click(screen.getByTestId("token-reveal"));
    expect(tokenField.value).toBe(FULL_TOKEN);
    fireEvent.click(screen.getByTestId("token-reveal"));
    expect(tokenField.value).toBe("mcp_zv_…abcd");
    expect(pageHas(FULL_TOKEN)).toBe(false);
    expect(h.t.count("proxy_token_reveal")).toBe(1);

    fireEvent.click(screen.getByTestId("token-regenerate"));
    await flush();
    h.t.next("proxy_token_regenerate").resolve("mcp_zv_ffffffffffffffffffff9999");
    await flush();
    expect(tokenField.value).toBe("mcp_zv_ffffffffffffffffffff9999");
    h.t.next("proxy_status").resolve(proxyStatus({ endpoints: ENDPOINTS, tokenMasked: "mcp_zv_…9999" }));
    await flush();
    expect(tokenField.value).toBe("mcp_zv_ffffffffffffffffffff9999");
  });

  it("starts the clipboard write inside the click, before the token has come", async () => {
    const h = harness();
    const board = installItemClipboard(vi.stubGlobal);
    open(h);
    fireEvent.click(screen.getByTestId("token-copy"));
    expect(board.started).toBe(1);
    await flush();
    h.t.next("proxy_token_reveal").resolve(FULL_TOKEN);
    await flush();
    expect(await board.texts[0]).toBe(FULL_TOKEN);
    await flush();
    expect(screen.getByTestId("token-copy").textContent).toBe("✓");
    vi.unstubAllGlobals();
  });

  it("reveals a token it does not know by asking for it", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByTestId("token-reveal"));
    await flush();
    h.t.next("proxy_token_reveal").resolve(FULL_TOKEN);
    await flush();
    expect(field("proxy-token-field").value).toBe(FULL_TOKEN);
  });

  it.each([
    ["token-reveal", "proxy_token_reveal", "crypto: bad key"],
    ["token-copy", "proxy_token_reveal", "crypto: bad key"],
    ["token-regenerate", "proxy_token_regenerate", "io: secrets file unwritable"],
  ])("%s shows a failure's text and no token", async (button, cmd, text) => {
    const h = harness();
    const board = installClipboard();
    open(h);
    fireEvent.click(screen.getByTestId(button));
    await flush();
    h.t.next(cmd).reject(text);
    await flush();
    expect(screen.getByTestId("proxy-error").textContent).toBe(text);
    expect(field("proxy-token-field").value).toBe("mcp_zv_…abcd");
    expect(board.writes).toEqual([]);
  });

  it("a refused clipboard write shows its text", async () => {
    const h = harness();
    const board = installClipboard();
    board.refuse = new Error("Write permission denied.");
    open(h, {}, { proxyFullToken: FULL_TOKEN });
    fireEvent.click(screen.getByTestId("token-copy"));
    await flush();
    expect(screen.getByTestId("proxy-error").textContent).toBe("Write permission denied.");
    expect(screen.getByTestId("token-copy").textContent).toBe("⧉");
  });

  it("has no token field with auth none, and an empty one without a token", () => {
    const h = harness();
    open(h, { config: { ...BASE, auth: "none" } });
    expect(screen.queryByTestId("proxy-token-field")).toBeNull();
    cleanup();
    const h2 = harness();
    open(h2, { tokenMasked: null });
    expect(field("proxy-token-field").value).toBe("");
  });
});

describe("endpoints", () => {
  it("lists each endpoint with its address and chooses the scope by press, Enter or Space", async () => {
    const h = harness();
    open(h, { running: true });
    const row = screen.getByTestId("endpoint-row-alpha");
    expect(screen.getByTestId("endpoint-row-aggregate").textContent).toContain("aggregate");
    expect(screen.getByTestId("endpoint-row-aggregate").getAttribute("aria-pressed")).toBe("true");
    expect(row.textContent).toContain("127.0.0.1:8787/mcp/alpha");
    fireEvent.click(row);
    expect(h.store.getState().proxyScope).toBe("a");
    expect(row.getAttribute("aria-pressed")).toBe("true");
    fireEvent.keyDown(screen.getByTestId("endpoint-row-aggregate"), { key: "Enter" });
    expect(h.store.getState().proxyScope).toBe("all");
    fireEvent.keyDown(screen.getByTestId("endpoint-row-alpha-2"), { key: " " });
    expect(h.store.getState().proxyScope).toBe("b");
    fireEvent.keyDown(screen.getByTestId("endpoint-row-alpha"), { key: "x" });
    expect(h.store.getState().proxyScope).toBe("b");
    // Keys on the copy button are the button's.
    fireEvent.keyDown(screen.getByRole("button", { name: "Copy URL for Alpha" }), { key: "Enter" });
    expect(h.store.getState().proxyScope).toBe("b");
  });

  it("copies an endpoint's URL without choosing it, and an IPv6 host in brackets", async () => {
    const h = harness();
    const board = installClipboard();
    open(h, { running: true, host: "::1", config: { ...BASE, hostMode: "custom", customHost: "::1" } });
    expect(screen.getByTestId("endpoint-row-aggregate").textContent).toContain("[::1]:8787/mcp/");
    fireEvent.click(screen.getByRole("button", { name: "Copy URL for All servers" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy URL for Alpha 2" }));
    await flush();
    expect(board.writes).toEqual(["http://[::1]:8787/mcp/", "http://[::1]:8787/mcp/alpha-2"]);
    expect(h.store.getState().proxyScope).toBe("all");
    const copyA2 = screen.getByRole("button", { name: "Copy URL for Alpha 2" });
    expect(copyA2.textContent).toBe("✓");
    expect(screen.getByRole("button", { name: "Copy URL for All servers" }).textContent).toBe("⧉");
    await wait(1200);
    expect(copyA2.textContent).toBe("⧉");
    // A refused write is ignored.
    board.refuse = new Error("denied");
    fireEvent.click(copyA2);
    await flush();
    expect(copyA2.textContent).toBe("⧉");
    expect(screen.queryByTestId("proxy-error")).toBeNull();
  });

  it.each([
    [false, { a: "connected" }, { aggregate: "dim", alpha: "dim", "alpha-2": "dim" }],
    [true, { a: "connected", b: "error" }, { aggregate: "ok", alpha: "ok", "alpha-2": "danger" }],
    [true, { a: "connecting" }, { aggregate: "ok", alpha: "warn", "alpha-2": "dim" }],
  ])("running %s with statuses %j gives dots %j", (running, statuses, tones) => {
    const h = harness();
    open(h, { running }, { statuses });
    for (const [key, tone] of Object.entries(tones))
      expect(screen.getByTestId(`dot-${key}`).className).toBe(`dot tone-bg-${tone}`);
  });
});

it("draws endpoint names holding markup as text", () => {
  const h = harness();
  open(h, { endpoints: [aggregate(), endpoint("x", "<b>bold</b>", "b"), endpoint("y", "constructor", "constructor")] });
  expect(document.querySelector("b")).toBeNull();
  expect(screen.getByTestId("endpoint-row-b").textContent).toContain("<b>bold</b>");
  expect(screen.getByRole("button", { name: "Copy URL for <b>bold</b>" })).toBeTruthy();
  fireEvent.click(screen.getByTestId("endpoint-row-constructor"));
  expect(h.store.getState().proxyScope).toBe("y");
});

describe("the narrow column", () => {
  const names = [
    ["alpha", "AL"],
    ["A0😀", "A0"],
    ["A😀b", "A😀"],
    ["😀😀x", "😀😀"],
    ["x", "X"],
    ["__proto__", "__"],
  ];

  it("draws one square per endpoint, two whole characters each, and chooses scopes", () => {
    const h = harness();
    const eps = [aggregate(), ...names.map(([name], i) => endpoint(`s${i}`, name, `slug-${i}`))];
    open(h, { running: true, endpoints: eps }, { uiPrefs: { ...h.store.getState().uiPrefs, explorerCollapsed: true }, statuses: { s0: "connected" } });
    expect(screen.getByTestId("proxy-panel").className).toContain("collapsed");
    expect(screen.getByTestId("endpoint-row-aggregate").firstChild!.textContent).toBe("∗");
    names.forEach(([name, mark], i) => {
      const square = screen.getByTestId(`endpoint-row-slug-${i}`);
      expect(square.title).toBe(name);
      expect(square.firstChild!.textContent).toBe(mark);
      expect(square.textContent).not.toMatch(LONE_SURROGATE);
    });
    expect(screen.getByTestId("dot-slug-0").className).toContain("tone-bg-ok");
    expect(screen.getByTestId("dot-slug-1").className).toContain("tone-bg-dim");
    expect(screen.getByTestId("proxy-glyph").querySelector(".corner-dot")!.className).toContain("tone-bg-ok");
    fireEvent.click(screen.getByTestId("endpoint-row-slug-2"));
    expect(h.store.getState().proxyScope).toBe("s2");
    expect(screen.getByTestId("endpoint-row-slug-2").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByTestId("endpoint-row-aggregate").getAttribute("aria-pressed")).toBe("false");
  });

  it("expands and collapses through the explorer preference", async () => {
    const h = harness();
    open(h);
    fireEvent.click(screen.getByRole("button", { name: "Collapse explorer" }));
    expect(h.store.getState().uiPrefs.explorerCollapsed).toBe(true);
    expect(screen.getByTestId("proxy-glyph").querySelector(".corner-dot")!.className).toContain("tone-bg-dim");
    fireEvent.click(screen.getByRole("button", { name: "Expand explorer" }));
    expect(h.store.getState().uiPrefs.explorerCollapsed).toBe(false);
    expect(screen.getByTestId("proxy-port")).toBeTruthy();
  });
});
