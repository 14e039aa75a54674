import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { harness } from "./test/harness";
import { catalog, flow, proxyStatus } from "./test/records";
import { settle } from "./test/scriptedTransport";
import { subscribeBackendEvents } from "./subscriptions";

const EVENTS = ["server-status", "server-health", "server-progress", "proxy-status", "proxy-flow", "proxy-flows-stale", "server-catalog-changed"];

describe("event subscriptions", () => {
  it("subscribes the seven events and applies each to the store", async () => {
    const { t, s, store } = harness();
    const stop = subscribeBackendEvents(store);
    await settle();
    for (const e of EVENTS) expect(t.listenerCount(e), e).toBe(1);

    t.emit("server-status", { id: "a", status: "error", detail: "boom", transport: "http" });
    expect(s()).toMatchObject({ statuses: { a: "error" }, serverErrors: { a: "boom" }, transportLabels: { a: "http" } });
    t.emit("server-status", { id: "a", status: "error" });
    expect(s().serverErrors.a).toBe("boom");
    t.emit("server-health", { id: "a", latencyMs: 12, lastSyncedMs: 1700 });
    expect(s().health.a).toEqual({ latencyMs: 12, lastSyncedMs: 1700 });
    t.emit("proxy-flow", flow(3));
    t.emit("proxy-flow", flow(3));
    expect(s().flows).toEqual([flow(3)]);
    t.emit("proxy-flows-stale", { notRecorded: 4 });
    await settle();
    t.next("proxy_flows").resolve([flow(3), flow(9)]);
    await settle();
    expect(s().flows).toEqual([flow(3), flow(9)]);
    expect(s().flowsNotRecorded).toBe(4);

    store.setState({ activeRunToken: "run-1" });
    t.emit("server-progress", { id: "a", token: "other", progress: 1 });
    t.emit("server-progress", { id: "a", token: "run-1", progress: 2, total: 5, message: "two" });
    expect(s().progress).toEqual({ "run-1": { progress: 2, total: 5, message: "two" } });

    t.emit("proxy-status", { host: "127.0.0.1", port: 8787, running: true });
    await settle();
    t.next("proxy_status").resolve(proxyStatus({ running: true }));
    await settle();
    expect(s().proxyStatus?.running).toBe(true);
    t.emit("proxy-status", { running: false });
    await settle();
    t.next("proxy_status").reject("ignored");
    await settle();
    expect(s().proxyStatus?.running).toBe(true);
    stop();
  });

  it("ignores payloads that are not what the back end sends", async () => {
    const { t, s, store } = harness();
    const stop = subscribeBackendEvents(store);
    await settle();
    const before = s();
    t.emit("server-status", { status: "connected" });
    t.emit("server-status", "text");
    t.emit("proxy-flow", { id: "1" });
    t.emit("server-progress", { progress: 1 });
    expect(s()).toBe(before);
    stop();
  });

  it("drops every subscription on leaving, also those not yet confirmed, so a remount applies events once", async () => {
    const { t, s, store } = harness();
    t.holdListens = true;
    const stop = subscribeBackendEvents(store);
    await settle();
    stop();
    // Events that reach the page before the subscriptions are confirmed do nothing.
    t.emit("proxy-flow", flow(1));
    expect(s().flows).toEqual([]);
    for (const call of t.pending("plugin:event|listen")) call.resolve(0);
    await settle();
    for (const e of EVENTS) expect(t.listenerCount(e), e).toBe(0);

    t.holdListens = false;
    const again = subscribeBackendEvents(store);
    await settle();
    let changes = 0;
    const unwatch = store.subscribe(() => changes++);
    t.emit("server-health", { id: "a", latencyMs: 1, lastSyncedMs: 2 });
    unwatch();
    expect(changes).toBe(1);
    expect(s().health.a).toEqual({ latencyMs: 1, lastSyncedMs: 2 });
    expect(t.listenerCount("proxy-flow")).toBe(1);
    again();
    await settle();
    expect(t.listenerCount("proxy-flow")).toBe(0);
    expect(t.count("plugin:event|unlisten")).toBe(14);
  });

  describe("catalog changes", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("three changes within 500 ms give one refetch, 500 ms after the last", async () => {
      const { t, s, store } = harness();
      t.answer("server_catalog", () => catalog({ tools: [{ name: "new", tokens: 3 }] }));
      const stop = subscribeBackendEvents(store);
      await vi.advanceTimersByTimeAsync(0);
      t.emit("server-catalog-changed", { id: "a", kind: "tools" });
      await vi.advanceTimersByTimeAsync(200);
      t.emit("server-catalog-changed", { id: "a", kind: "prompts" });
      t.emit("server-catalog-changed", { id: "b", kind: "tools" });
      await vi.advanceTimersByTimeAsync(200);
      t.emit("server-catalog-changed", { id: "a", kind: "resources" });
      await vi.advanceTimersByTimeAsync(499);
      expect(t.sent("server_catalog").map((c) => c.args.id)).toEqual(["b"]);
      await vi.advanceTimersByTimeAsync(1);
      expect(t.sent("server_catalog").map((c) => c.args.id)).toEqual(["b", "a"]);
      expect(s().catalogs.a.tools[0].name).toBe("new");
      stop();
    });

    it("leaving cancels the refetches still waiting", async () => {
      const { t, store } = harness();
      const stop = subscribeBackendEvents(store);
      await vi.advanceTimersByTimeAsync(0);
      t.emit("server-catalog-changed", { id: "a", kind: "tools" });
      stop();
      await vi.advanceTimersByTimeAsync(5000);
      expect(t.count("server_catalog")).toBe(0);
    });
  });
});
