// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { harness } from "../../test/harness";
import { server } from "../../test/records";
import { settle } from "../../test/scriptedTransport";
import { StoreContext } from "../common/storeContext";
import type { AppStoreHook } from "../../store/appStore";
import { AppFrame } from "./AppFrame";
import "../../test/dialogPolyfill";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  document.documentElement.className = "";
});

const EVENTS = ["server-status", "server-health", "server-progress", "proxy-status", "proxy-flow", "server-catalog-changed"];

function frame(store: AppStoreHook, strict: boolean) {
  const ui = (
    <StoreContext.Provider value={store}>
      <AppFrame />
    </StoreContext.Provider>
  );
  return render(strict ? <StrictMode>{ui}</StrictMode> : ui);
}

describe("AppFrame", () => {
  it("starts up once under StrictMode, and its first mount's subscriptions are dropped even when confirmed late", async () => {
    const { t, store } = harness();
    t.holdListens = true;
    t.answer("flags_list", () => []);
    frame(store, true);
    await act(() => settle());
    // StrictMode mounted twice: both asked to listen, neither confirmed yet.
    for (const e of EVENTS) expect(t.listenerCount(e)).toBe(2);
    expect(t.count("servers_list")).toBe(1);
    expect(t.count("ui_prefs")).toBe(1);
    expect(t.count("flags_list")).toBe(1);

    await act(async () => {
      for (const c of t.pending("plugin:event|listen")) c.resolve(null);
      await settle();
    });
    for (const e of EVENTS) expect(t.listenerCount(e)).toBe(1);

    // One event, applied once.
    t.next("servers_list").resolve([server("a", "Echo")]);
    await act(() => settle());
    act(() => t.emit("server-status", { id: "a", status: "connected" }));
    expect(store.getState().statuses).toEqual({ a: "connected" });
  });

  it("drops every subscription on unmount, including ones still on their way", async () => {
    const { t, store } = harness();
    t.holdListens = true;
    const view = frame(store, false);
    await act(() => settle());
    view.unmount();
    await act(async () => {
      for (const c of t.pending("plugin:event|listen")) c.resolve(null);
      await settle();
    });
    for (const e of EVENTS) expect(t.listenerCount(e)).toBe(0);
  });

  it("reports window errors and unhandled rejections", async () => {
    const { t, store } = harness();
    t.answer("report_frontend_error", () => null);
    frame(store, false);
    await act(() => settle());
    const err = new Error("boom");
    err.stack = "at view.tsx:3";
    window.dispatchEvent(new ErrorEvent("error", { message: "Uncaught Error: boom", error: err, filename: "app.js", lineno: 12 }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = "plain text";
    window.dispatchEvent(rejection);
    await act(() => settle());
    expect(t.sent("report_frontend_error").map((c) => c.args)).toEqual([
      { message: "Uncaught Error: boom\nat view.tsx:3", source: "app.js", line: 12 },
      { message: "Unhandled rejection: plain text", source: null, line: null },
    ]);
  });

  it("applies the theme and the reading variables from the preferences", async () => {
    const { store } = harness();
    const listeners: ((e: { matches: boolean }) => void)[] = [];
    window.matchMedia = ((q: string) => ({
      matches: false,
      media: q,
      addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.push(fn),
      removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.splice(listeners.indexOf(fn), 1),
    })) as unknown as typeof window.matchMedia;
    frame(store, false);
    const root = document.documentElement;
    expect(root.classList.contains("dark")).toBe(false);
    act(() => listeners.forEach((fn) => fn({ matches: true })));
    expect(root.classList.contains("dark")).toBe(true);

    act(() => store.setState({ uiPrefs: { ...store.getState().uiPrefs, theme: "light", textScale: 115, lineSpacing: "relaxed" } }));
    act(() => listeners.forEach((fn) => fn({ matches: true })));
    expect(root.classList.contains("dark")).toBe(false);
    expect(root.style.getPropertyValue("--reading-scale")).toBe("1.15");
    expect(root.style.getPropertyValue("--reading-leading")).toBe("1.8");

    act(() => store.setState({ uiPrefs: { ...store.getState().uiPrefs, theme: "dark", lineSpacing: "odd" } }));
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.style.getPropertyValue("--reading-leading")).toBe("1.55");
  });

  it("shows the inspector in the main area, and the flow region in its place while the proxy view is open", async () => {
    const { store } = harness();
    frame(store, false);
    await act(() => settle());
    expect(screen.getByTestId("inspector").textContent).toContain("Select an item to inspect it");
    expect(screen.queryByTestId("proxy-inspector")).toBeNull();
    act(() => store.setState({ proxyOpen: true }));
    expect(screen.getByTestId("proxy-inspector")).toBeTruthy();
    expect(screen.queryByTestId("inspector")).toBeNull();
  });

  it("runs the periodic update check every 6 hours", async () => {
    vi.useFakeTimers();
    const { t, store } = harness();
    frame(store, false);
    await act(() => settle());
    const before = t.count("plugin:updater|check");
    await act(async () => {
      vi.advanceTimersByTime(6 * 60 * 60 * 1000);
      await settle();
    });
    expect(t.count("plugin:updater|check")).toBe(before + 1);
  });
  it("marks the root while its window is in the background, and no longer once unmounted", async () => {
    const { store } = harness();
    const focused = vi.spyOn(document, "hasFocus").mockReturnValue(true);
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("visible");
    const view = frame(store, false);
    await act(() => settle());
    const root = document.documentElement.classList;
    expect(root.contains("unwatched")).toBe(false);
    focused.mockReturnValue(false);
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(root.contains("unwatched")).toBe(true);
    view.unmount();
    expect(root.contains("unwatched")).toBe(false);
    vi.restoreAllMocks();
  });
});
