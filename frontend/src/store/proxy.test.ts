import { describe, expect, it } from "vitest";
import { harness } from "../test/harness";
import { flow, proxyStatus } from "../test/records";
import { settle } from "../test/scriptedTransport";
import { flowHidden } from "./appStore";

const ids = (list: { id: number }[]) => list.map((f) => f.id);
const FULL = "mcp_zv_0123456789abcdef0123abcd";

describe("openProxy", () => {
  it("opens at once and merges the snapshot with flows that arrived meanwhile", async () => {
    const { t, s, store } = harness();
    store.setState({ flows: [flow(1), flow(2)] });
    const done = s().openProxy();
    expect(s().proxyOpen).toBe(true);
    await settle();
    // Events come while the two answers are on their way, and not in order.
    s().appendFlow(flow(6));
    t.next("proxy_flows").resolve([flow(2), flow(3), flow(4)]);
    await settle();
    s().appendFlow(flow(5));
    s().appendFlow(flow(4));
    t.next("proxy_status").resolve(proxyStatus({ running: true }));
    await done;
    expect(ids(s().flows)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(s().proxyStatus?.running).toBe(true);
  });

  it("opens with what it had when either answer fails", async () => {
    const { t, s, store } = harness();
    store.setState({ flows: [flow(1)] });
    t.answer("proxy_status", () => {
      throw "x";
    }).answer("proxy_flows", () => [flow(2)]);
    await s().openProxy();
    expect(s()).toMatchObject({ proxyOpen: true, proxyStatus: null });
    expect(ids(s().flows)).toEqual([1, 2]);
    t.answer("proxy_status", () => proxyStatus()).answer("proxy_flows", () => {
      throw "y";
    });
    await s().openProxy();
    expect(ids(s().flows)).toEqual([1, 2]);
    expect(s().proxyStatus).toEqual(proxyStatus());
    s().closeProxy();
    expect(s().proxyOpen).toBe(false);
  });
});

describe("flows", () => {
  it("keeps events in id order, once each, whatever order they come in", () => {
    const { s } = harness();
    for (const i of [2, 1, 3, 3, 2]) s().appendFlow(flow(i));
    expect(ids(s().flows)).toEqual([1, 2, 3]);
  });

  it("the 501st flow pushes out the oldest", () => {
    const { s } = harness();
    for (let i = 1; i <= 501; i++) s().appendFlow(flow(i));
    expect(s().flows.length).toBe(500);
    expect(s().flows[0].id).toBe(2);
  });

  it("clearing all on an empty list hides nothing", () => {
    const { s } = harness();
    s().clearAllFlow();
    expect(s().flowClearedAllId).toBe(0);
    s().appendFlow(flow(1));
    expect(s().flows.length).toBe(1);
  });

  it("clearing all hides every flow held and drops a hidden selection", () => {
    const { s } = harness();
    for (const i of [3, 4, 9]) s().appendFlow(flow(i));
    s().selectFlow(4);
    s().clearAllFlow();
    expect(s()).toMatchObject({ flowClearedAllId: 9, selectedFlowId: null });
    s().appendFlow(flow(10));
    expect(s().flows.filter((f) => !flowHidden(s(), f)).map((f) => f.id)).toEqual([10]);
  });

  it("clearing a scope marks it at the highest id of all flows, and keeps a selection it does not hide", () => {
    const { s } = harness();
    s().appendFlow(flow(1, { serverId: "a" }));
    s().appendFlow(flow(2, { serverId: null }));
    s().appendFlow(flow(7, { serverId: "b" }));
    s().selectFlow(2);
    s().clearServerFlow("a");
    expect(s().flowClearedServerId).toEqual({ a: 7 });
    expect(s().selectedFlowId).toBe(2);
    s().clearServerFlow("");
    expect(s().flowClearedServerId).toEqual({ a: 7, "": 7 });
    expect(s().selectedFlowId).toBeNull();
  });

  it("a clear mark never falls back", () => {
    const { s, store } = harness();
    store.setState({ flowClearedAllId: 40, flowClearedServerId: { a: 40 } });
    s().appendFlow(flow(3));
    s().clearAllFlow();
    s().clearServerFlow("a");
    expect(s().flowClearedAllId).toBe(40);
    expect(s().flowClearedServerId.a).toBe(40);
  });

  it("choosing a scope closes the open flow", () => {
    const { s } = harness();
    s().selectFlow(3);
    s().selectProxyScope("a");
    expect(s()).toMatchObject({ proxyScope: "a", selectedFlowId: null });
  });
});

describe("the recorder's count", () => {
  it("comes with the status a page reads as it opens the flows, and never falls back", async () => {
    const { t, s } = harness();
    t.answer("proxy_status", () => proxyStatus({ flowsNotRecorded: 12 })).answer("proxy_flows", () => [flow(1)]);
    await s().openProxy();
    expect(s().flowsNotRecorded).toBe(12);
    // A later notice raises it; an older status does not lower it.
    t.answer("proxy_flows", () => []);
    await s().flowsStale(15);
    t.answer("proxy_status", () => proxyStatus({ flowsNotRecorded: 12 }));
    await s().loadProxyStatus();
    expect(s().flowsNotRecorded).toBe(15);
  });
});

describe("a stale flow list", () => {
  it("re-reads the log once per notice at most, one read at a time, and keeps the newest count", async () => {
    const { t, s } = harness();
    s().appendFlow(flow(1));
    const first = s().flowsStale(3);
    // Notices during the read ask for one more read, not one each.
    const during = [s().flowsStale(5), s().flowsStale(4), s().flowsStale(5)];
    await settle();
    expect(t.pending("proxy_flows").length).toBe(1);
    t.next("proxy_flows").resolve([flow(7), flow(8)]);
    await settle();
    expect(t.pending("proxy_flows").length).toBe(1);
    t.next("proxy_flows").resolve([flow(8), flow(9)]);
    await Promise.all([first, ...during]);
    expect(t.count("proxy_flows")).toBe(2);
    expect(ids(s().flows)).toEqual([1, 7, 8, 9]);
    expect(s().flowsNotRecorded).toBe(5);

    // A failed read changes nothing and the next notice reads again.
    t.answer("proxy_flows", () => {
      throw "gone";
    });
    await s().flowsStale(2);
    expect(t.count("proxy_flows")).toBe(3);
    expect(ids(s().flows)).toEqual([1, 7, 8, 9]);
    expect(s().flowsNotRecorded).toBe(5);
  });
});

describe("proxy commands", () => {
  it.each([
    ["startProxy", "proxy_start"],
    ["stopProxy", "proxy_stop"],
    ["loadProxyStatus", "proxy_status"],
  ] as const)("%s merges the status it gets and passes a failure on", async (action, cmd) => {
    const { t, s } = harness();
    t.answer(cmd, () => proxyStatus({ running: cmd === "proxy_start" }));
    await s()[action]();
    expect(s().proxyStatus).toEqual(proxyStatus({ running: cmd === "proxy_start" }));
    t.answer(cmd, () => {
      throw "io: address in use";
    });
    await expect(s()[action]()).rejects.toBe("io: address in use");
  });

  it("keeps the status of the newest settings when answers come in reverse order", async () => {
    const { t, s } = harness();
    const first = s().setProxyConfig({ hostMode: "loopback", customHost: "", port: 9001, auth: "bearer" });
    const second = s().setProxyConfig({ hostMode: "loopback", customHost: "", port: 9002, auth: "bearer" });
    await settle();
    const [a, b] = t.pending("proxy_set_config");
    expect([a.args, b.args]).toEqual([
      { config: { hostMode: "loopback", customHost: "", port: 9001, auth: "bearer" } },
      { config: { hostMode: "loopback", customHost: "", port: 9002, auth: "bearer" } },
    ]);
    b.resolve(proxyStatus({ port: 9002 }));
    await second;
    a.resolve(proxyStatus({ port: 9001 }));
    await first;
    expect(s().proxyStatus?.port).toBe(9002);
  });

  it("passes on a refused setting", async () => {
    const { t, s } = harness();
    t.answer("proxy_set_config", () => {
      throw "Port must be between 1024 and 65535";
    });
    await expect(s().setProxyConfig({ hostMode: "custom", customHost: "", port: 1, auth: "none" })).rejects.toBe(
      "Port must be between 1024 and 65535",
    );
  });
});

describe("the proxy token", () => {
  it("shares one reveal among its callers and then answers from the cache", async () => {
    const { t, s } = harness();
    const a = s().revealProxyToken();
    const b = s().revealProxyToken();
    await settle();
    expect(t.count("proxy_token_reveal")).toBe(1);
    t.next("proxy_token_reveal").resolve(FULL);
    expect(await a).toBe(FULL);
    expect(await b).toBe(FULL);
    expect(await s().revealProxyToken()).toBe(FULL);
    expect(t.count("proxy_token_reveal")).toBe(1);
  });

  it("gives a failed reveal to every waiting caller, and asks again next time", async () => {
    const { t, s } = harness();
    const a = s().revealProxyToken();
    const b = s().revealProxyToken();
    await settle();
    t.next("proxy_token_reveal").reject("crypto: bad key");
    await expect(a).rejects.toBe("crypto: bad key");
    await expect(b).rejects.toBe("crypto: bad key");
    const c = s().revealProxyToken();
    await settle();
    t.next("proxy_token_reveal").resolve(FULL);
    expect(await c).toBe(FULL);
  });

  it("keeps a token regenerated while a reveal was on its way", async () => {
    const { t, s } = harness();
    const reveal = s().revealProxyToken();
    await settle();
    t.answer("proxy_token_regenerate", () => "mcp_zv_ffffffffffffffffffff9999");
    const fresh = await s().regenerateToken();
    t.next("proxy_token_reveal").resolve(FULL);
    expect(await reveal).toBe(fresh);
    expect(s().proxyFullToken).toBe(fresh);
    // Its status is reloaded after a regeneration; a failure there is not the caller's.
    t.next("proxy_status").reject("x");
    await settle();
    expect(s().proxyFullToken).toBe(fresh);
  });

  it("passes on a refused regeneration and keeps the token it had", async () => {
    const { t, s, store } = harness();
    store.setState({ proxyFullToken: FULL });
    t.answer("proxy_token_regenerate", () => {
      throw "io: secrets file unwritable";
    });
    await expect(s().regenerateToken()).rejects.toBe("io: secrets file unwritable");
    expect(s().proxyFullToken).toBe(FULL);
    expect(t.count("proxy_status")).toBe(0);
  });

  it("drops the cached token once a status shows another token, and asks the back end again", async () => {
    const { t, s } = harness();
    s().mergeProxyStatus(proxyStatus({ tokenMasked: "mcp_zv_…abcd" }));
    t.answer("proxy_token_reveal", () => FULL);
    await s().revealProxyToken();
    s().mergeProxyStatus(proxyStatus({ tokenMasked: "mcp_zv_…abcd", running: true }));
    expect(s().proxyFullToken).toBe(FULL);
    s().mergeProxyStatus(proxyStatus({ tokenMasked: "mcp_zv_…7777" }));
    expect(s().proxyFullToken).toBeNull();
    await s().revealProxyToken();
    expect(t.count("proxy_token_reveal")).toBe(2);
  });
});
