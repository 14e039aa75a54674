import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, invokeRaw, listen, NOT_IN_WINDOW } from "./transport";

// A stand-in for the shell's script message handler: it records every posted text and
// answers through `answer`, which a test sets, as WebKit does: a promise of JSON text, or
// a rejection with an Error carrying the back end's message.
type Answer = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
let posted: string[] = [];
let answer: Answer;

const g = globalThis as unknown as {
  webkit?: unknown;
  __zarvo_deliver?: (text: string) => void;
};

function deliver(value: unknown): void {
  g.__zarvo_deliver!(typeof value === "string" ? value : JSON.stringify(value));
}

function lastPosted(): { cmd: string; args: Record<string, unknown> } {
  return JSON.parse(posted[posted.length - 1]);
}

beforeEach(() => {
  posted = [];
  answer = async () => "null";
  g.webkit = {
    messageHandlers: {
      zarvo: {
        postMessage(text: string): Promise<unknown> {
          posted.push(text);
          const { cmd, args } = JSON.parse(text);
          return answer(cmd, args);
        },
      },
    },
  };
});

afterEach(() => {
  delete g.webkit;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("posts the command and its arguments as one JSON text and parses the reply", async () => {
    answer = async () => '{"name":"MCP Zarvo","list":[1,2]}';
    const result = await invoke<{ name: string; list: number[] }>("app_info", { id: "a\u00e9" });
    expect(result).toEqual({ name: "MCP Zarvo", list: [1, 2] });
    expect(posted).toEqual(['{"cmd":"app_info","args":{"id":"a\u00e9"}}']);
  });

  it("sends an empty object when no arguments are given", async () => {
    await invoke("servers_list");
    expect(posted).toEqual(['{"cmd":"servers_list","args":{}}']);
  });

  it("rejects with the back end's error text as a string, not an Error", async () => {
    answer = async () => {
      throw new Error("Server abc not found");
    };
    const failure = await invoke("server_connect", { id: "abc" }).catch((e: unknown) => e);
    expect(failure).toBe("Server abc not found");
  });

  it("takes the text of any rejection, whatever its shape", async () => {
    const rows: [unknown, string][] = [
      [new TypeError("Missing field `id`"), "Missing field `id`"],
      [{ name: "Error", message: "from another world" }, "from another world"],
      ["a bare string", "a bare string"],
      [undefined, "undefined"],
    ];
    for (const [reason, text] of rows) {
      answer = () => Promise.reject(reason);
      await expect(invoke("x")).rejects.toBe(text);
    }
  });

  it("rejects with a clear text when the reply is not JSON text", async () => {
    for (const reply of [42, "{not json"]) {
      answer = async () => reply;
      await expect(invoke("app_info")).rejects.toBe("The reply to app_info is not JSON text");
    }
  });

  it("rejects without posting when the arguments have no JSON form", async () => {
    const failure = await invoke("tool_call", { n: 1n }).catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
    expect(posted).toEqual([]);
  });

  it("rejects with a clear text outside the window", async () => {
    delete g.webkit;
    await expect(invoke("app_info")).rejects.toBe(NOT_IN_WINDOW);
    await expect(invokeRaw("app_info", {})).rejects.toBe(NOT_IN_WINDOW);
  });
});

describe("invokeRaw", () => {
  it("resolves with the result's JSON text unchanged, so big integers keep their digits", async () => {
    const text = '{"total": 123456789012345678901234567890, "x": 1.50}';
    answer = async () => text;
    await expect(invokeRaw("server_catalog", { id: "s" })).resolves.toBe(text);
    expect(lastPosted()).toEqual({ cmd: "server_catalog", args: { id: "s" } });
  });

  it("rejects with the error text", async () => {
    answer = () => Promise.reject(new Error("Transport closed"));
    await expect(invokeRaw("resource_read", {})).rejects.toBe("Transport closed");
  });
});

describe("listen", () => {
  it("subscribes, receives the events addressed to it, and stops after unlisten", async () => {
    answer = async (cmd) => (cmd === "plugin:event|listen" ? "7" : "null");
    const seen: unknown[] = [];
    const unlisten = await listen<{ id: string }>("server-status", (e) => seen.push(e));

    const subscribe = lastPosted();
    expect(subscribe.cmd).toBe("plugin:event|listen");
    expect(subscribe.args.event).toBe("server-status");
    const handler = subscribe.args.handler as number;
    expect(Number.isInteger(handler) && handler > 0).toBe(true);

    const first = { event: "server-status", id: 7, payload: { id: "s1" } };
    deliver({ handler, message: first });
    expect(seen).toEqual([first]);

    await unlisten();
    expect(lastPosted()).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "server-status", eventId: 7 },
    });
    deliver({ handler, message: first });
    expect(seen).toHaveLength(1);

    // A second call does not unsubscribe again.
    const count = posted.length;
    await unlisten();
    expect(posted).toHaveLength(count);
  });

  it("delivers each event only to the listener it is addressed to", async () => {
    let next = 10;
    answer = async () => String(next++);
    const a: unknown[] = [];
    const b: unknown[] = [];
    await listen("x", (e) => a.push(e.payload));
    const ha = lastPosted().args.handler;
    await listen("x", (e) => b.push(e.payload));
    const hb = lastPosted().args.handler;
    expect(ha).not.toBe(hb);
    deliver({ handler: hb, message: { event: "x", id: 11, payload: "to b" } });
    deliver({ handler: ha, message: { event: "x", id: 10, payload: "to a" } });
    expect(a).toEqual(["to a"]);
    expect(b).toEqual(["to b"]);
  });

  it("rejects with the text and drops its callback when the subscription fails", async () => {
    answer = async () => {
      throw new Error("Command plugin:event|listen not allowed");
    };
    const seen: unknown[] = [];
    await expect(listen("x", (e) => seen.push(e))).rejects.toBe(
      "Command plugin:event|listen not allowed",
    );
    deliver({ handler: lastPosted().args.handler, message: { event: "x", id: 1, payload: 1 } });
    expect(seen).toEqual([]);
  });
});

describe("Channel", () => {
  it("serialises as its id and receives the messages addressed to that id", async () => {
    const got: unknown[] = [];
    const channel = new Channel<{ progress: number }>();
    channel.onmessage = (m) => got.push(m);
    const other = new Channel<unknown>(() => got.push("wrong channel"));
    expect(other.id).not.toBe(channel.id);

    await invoke("tool_call", { runToken: "t", onProgress: channel });
    expect(lastPosted().args).toEqual({ runToken: "t", onProgress: channel.id });

    deliver({ handler: channel.id, message: { progress: 1 } });
    deliver({ handler: channel.id, message: { progress: 2 } });
    expect(got).toEqual([{ progress: 1 }, { progress: 2 }]);

    channel.close();
    deliver({ handler: channel.id, message: { progress: 3 } });
    expect(got).toHaveLength(2);
  });
});

describe("__zarvo_deliver", () => {
  it("ignores texts that are not a delivery, without throwing", () => {
    const got: unknown[] = [];
    const channel = new Channel<unknown>((m) => got.push(m));
    const id = channel.id;
    const bad = [
      "",
      "not json",
      "[1]",
      "null",
      "42",
      `"${id}"`,
      JSON.stringify({ message: 1 }),
      JSON.stringify({ handler: String(id), message: 1 }),
      JSON.stringify({ handler: id + 0.5, message: 1 }),
      JSON.stringify({ handler: -id, message: 1 }),
      JSON.stringify({ handler: 0, message: 1 }),
      JSON.stringify({ handler: id + 1000, message: 1 }),
      JSON.stringify({ handler: id }),
      `{"handler": ${id}, "message": `,
    ];
    for (const text of bad) {
      expect(() => g.__zarvo_deliver!(text), text).not.toThrow();
    }
    expect(() => g.__zarvo_deliver!(undefined as unknown as string)).not.toThrow();
    expect(got).toEqual([]);

    // The same channel still receives a well-formed delivery, a null message included.
    deliver({ handler: id, message: null });
    expect(got).toEqual([null]);
  });

  it("does not pass a handler's exception on to the shell", () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const channel = new Channel<unknown>(() => {
      throw new Error("handler bug");
    });
    expect(() => deliver({ handler: channel.id, message: 1 })).not.toThrow();
    expect(logged).toHaveBeenCalledTimes(1);
  });
});
