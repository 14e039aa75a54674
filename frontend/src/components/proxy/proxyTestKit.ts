// What the proxy view's tests share: endpoints as the back end lists them and a clipboard
// that records writes and can refuse them.
import type { EndpointInfo } from "../../types";

export const FULL_TOKEN = "mcp_zv_0123456789abcdef0123abcd";

export function aggregate(): EndpointInfo {
  return { serverId: null, name: "All servers", slug: "", path: "/mcp/", status: "connected", transportLabel: null };
}

export function endpoint(serverId: string, name: string, slug: string, transportLabel: string | null = "stdio"): EndpointInfo {
  return { serverId, name, slug, path: `/mcp/${slug}`, status: "connected", transportLabel };
}

export interface FakeClipboard {
  writes: string[];
  /** While set, each write is refused with this error. */
  refuse: Error | null;
}

export function installClipboard(): FakeClipboard {
  const board: FakeClipboard = { writes: [], refuse: null };
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text: string) => {
        if (board.refuse) return Promise.reject(board.refuse);
        board.writes.push(text);
        return Promise.resolve();
      },
    },
  });
  return board;
}

export interface ItemClipboard {
  /** The text of each write, as its promised blob gave it; the count grows when a write starts. */
  started: number;
  texts: Promise<string>[];
}

/** A clipboard of ClipboardItems, as WebKit has: a write must start while the click is handled. */
export function installItemClipboard(stubGlobal: (name: string, value: unknown) => void): ItemClipboard {
  const board: ItemClipboard = { started: 0, texts: [] };
  class FakeItem {
    constructor(readonly data: Record<string, Promise<Blob>>) {}
  }
  stubGlobal("ClipboardItem", FakeItem);
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      write: (items: FakeItem[]) => {
        board.started++;
        const text = items[0].data["text/plain"].then((b) => b.text());
        board.texts.push(text);
        return text.then(() => undefined);
      },
      writeText: () => Promise.reject(new Error("writeText is not how this clipboard is written")),
    },
  });
  return board;
}
