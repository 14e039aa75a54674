// Small builders of the records the back end sends, with only what a test cares about
// given.
import type { Catalog, CatalogItem, Flag, FlowSummary, ProxyStatus, ServerConfig } from "../types";

export function flow(id: number, extra: Partial<FlowSummary> = {}): FlowSummary {
  return {
    id,
    tsMs: 1_700_000_000_000 + id,
    serverId: "s1",
    serverName: "Echo",
    slug: "echo",
    client: "claude-code",
    method: "tools/call echo",
    status: 200,
    ms: 3,
    timing: [1, 1, 1],
    tokens: 10,
    direction: "in",
    ...extra,
  };
}

export function server(id: string, name = id): ServerConfig {
  return { id, name, transport: "stdio", command: "node", args: ["server.js"], envKeys: [] };
}

export function catalog(items: Partial<Record<"tools" | "resources" | "templates" | "prompts", CatalogItem[]>> = {}): Catalog {
  return {
    tools: items.tools ?? [],
    resources: items.resources ?? [],
    templates: items.templates ?? [],
    prompts: items.prompts ?? [],
    totalTokens: 0,
    warnings: [],
    perKindTokens: { tools: 0, resources: 0, templates: 0, prompts: 0 },
  };
}

export function flag(serverId: string, kind: Flag["kind"], item: string, extra: Partial<Flag> = {}): Flag {
  return {
    serverId,
    kind,
    item,
    note: "",
    includes: { description: false, schema: false, input: false, response: false },
    inputSnapshot: null,
    responseSnapshot: null,
    ...extra,
  };
}

export function proxyStatus(extra: Partial<ProxyStatus> = {}): ProxyStatus {
  return {
    running: false,
    host: "127.0.0.1",
    port: 8787,
    config: { hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" },
    endpoints: [],
    tokenMasked: "mcp_zv_…abcd",
    clients: [],
    flowsNotRecorded: 0,
    ...extra,
  };
}
