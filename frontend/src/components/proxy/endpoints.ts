// How the proxy view names, marks and addresses an endpoint and the scope it stands for.
import { formatHostPort } from "../../lib/hostPort";
import { statusTone, type Tone } from "../../lib/tones";
import { entryOf } from "../../store/state";
import type { EndpointInfo, ProxyStatus } from "../../types";

/** The key of an endpoint in test ids and copied marks: "aggregate" for the endpoint of all servers. */
export function endpointKey(endpoint: EndpointInfo): string {
  return endpoint.serverId === null ? "aggregate" : endpoint.slug;
}

/**
 * The text of an endpoint's square: "∗" for the aggregate, else the first two characters of
 * the name in capitals. Characters are code points, so an emoji is never cut in half.
 */
export function endpointMark(endpoint: EndpointInfo): string {
  if (endpoint.serverId === null) return "∗";
  return Array.from(endpoint.name).slice(0, 2).join("").toUpperCase();
}

/** The scope a press on the endpoint chooses. */
export function endpointScope(endpoint: EndpointInfo): string {
  return endpoint.serverId ?? "all";
}

/** "http://host:port" and a path; an IPv6 host is bracketed. */
export function proxyUrl(host: string, port: number, path: string): string {
  return `http://${formatHostPort(host, port)}${path}`;
}

/** The endpoint of the scope's server; none for "all" or a server the proxy no longer lists. */
export function scopeEndpoint(status: ProxyStatus | null, scope: string): EndpointInfo | undefined {
  if (scope === "all" || !status) return undefined;
  return status.endpoints.find((e) => e.serverId !== null && e.serverId === scope);
}

export function scopeUrl(status: ProxyStatus, endpoint: EndpointInfo | undefined): string {
  return proxyUrl(status.host, status.port, endpoint ? endpoint.path : "/mcp/");
}

/** The transport shown beside a server in the diagram: every HTTP flavour reads "HTTP". */
export function transportText(label: string | null): string | null {
  if (label === null) return null;
  return /^http/i.test(label) ? "HTTP" : label;
}

/** The server endpoints, without the aggregate. */
export function serverEndpoints(status: ProxyStatus | null): EndpointInfo[] {
  return status ? status.endpoints.filter((e) => e.serverId !== null) : [];
}

/** An endpoint's dot: dim while stopped; the aggregate is ok while running, a server shows its status. */
export function endpointTone(endpoint: EndpointInfo, running: boolean, statuses: Readonly<Record<string, string>>): Tone {
  if (!running) return "dim";
  if (endpoint.serverId === null) return "ok";
  return statusTone(entryOf(statuses, endpoint.serverId) ?? "disconnected");
}
