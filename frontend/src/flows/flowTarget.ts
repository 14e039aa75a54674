// Which catalog item a recorded flow addressed, and the arguments it sent, for "Open in
// inspector →" and "Save to inputs". Request texts are read without rounding, so what is
// saved or recalled holds the digits that passed the proxy.
import { parseLossless } from "../lib/losslessJson";
import { compactJson, member, textMember } from "../result/json";
import type { Catalog, CatalogItem, FlowSummary } from "../types";

export interface FlowTarget {
  serverId: string;
  kind: "tools" | "prompts" | "resources";
  name: string;
  /** The call's arguments as compact JSON; null for a resource read. */
  argsJson: string | null;
}

/** The log's mark at the end of a body it cut short. */
export const FLOW_CUT_MARK = "… (truncated)";

/** The "arguments" of a request as compact JSON; "{}" when missing, null or not JSON. */
export function flowArguments(reqJson: string): string {
  const root = parseLossless(reqJson);
  if (root?.t !== "obj") return "{}";
  const args = member(root, "arguments");
  if (args === undefined || (args.t === "lit" && args.raw === "null")) return "{}";
  return compactJson(args);
}

/** A request the log cut short: its arguments are gone, so there is nothing to save. */
export function flowRequestCut(reqJson: string): boolean {
  return reqJson.endsWith(FLOW_CUT_MARK) && parseLossless(reqJson) === null;
}

function items(catalog: Catalog, kind: "tools" | "prompts" | "resources"): CatalogItem[] {
  const list: unknown = catalog[kind];
  return Array.isArray(list) ? (list as CatalogItem[]) : [];
}

/**
 * The item a call names. On the aggregate endpoint names carry their server's slug
 * ("alpha__search"); the prefix is taken off only when it is this flow's own slug, so
 * alpha's and alpha-2's items never mix.
 */
function listedName(list: CatalogItem[], name: string, slug: string): string | null {
  if (list.some((i) => i.name === name)) return name;
  const prefix = `${slug}__`;
  if (slug !== "" && name.startsWith(prefix)) {
    const rest = name.slice(prefix.length);
    if (list.some((i) => i.name === rest)) return rest;
  }
  return null;
}

export function flowTarget(flow: FlowSummary & { reqJson: string }, catalogs: Readonly<Record<string, Catalog>>): FlowTarget | null {
  const { serverId } = flow;
  if (serverId === null || !Object.hasOwn(catalogs, serverId)) return null;
  const catalog = catalogs[serverId];
  for (const [label, kind] of [
    ["tools/call ", "tools"],
    ["prompts/get ", "prompts"],
  ] as const) {
    if (!flow.method.startsWith(label)) continue;
    const name = listedName(items(catalog, kind), flow.method.slice(label.length), flow.slug ?? "");
    return name === null ? null : { serverId, kind, name, argsJson: flowArguments(flow.reqJson) };
  }
  if (flow.method.startsWith("resources/read")) {
    const root = parseLossless(flow.reqJson);
    if (root?.t !== "obj") return null;
    const uri = textMember(root, "uri");
    if (uri === undefined) return null;
    const resource = items(catalog, "resources").find((r) => r.uri === uri);
    return resource ? { serverId, kind: "resources", name: resource.name, argsJson: null } : null;
  }
  return null;
}
