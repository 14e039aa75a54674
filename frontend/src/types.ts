// The records the back end sends and takes, as their JSON forms name them.

export const CATALOG_KINDS = ["tools", "resources", "templates", "prompts"] as const;
export type CatalogKind = (typeof CATALOG_KINDS)[number];

/** Status words of a server; any other word the back end sends is kept as it came. */
export const STATUS_WORDS = ["connecting", "connected", "degraded", "error", "disconnected"] as const;
export type StatusWord = (typeof STATUS_WORDS)[number];

export interface StdioTransport {
  transport: "stdio";
  command: string;
  args: string[];
  envKeys: string[];
}

export interface HttpTransport {
  transport: "http";
  url: string;
  auth: "none" | "bearer" | "oauth";
  headerNames: string[];
  passthroughHeaders: string[];
}

export type TransportConfig = StdioTransport | HttpTransport;

export type ServerConfig = { id: string; name: string } & TransportConfig;

/** Secret values of one server as the server dialog sends and receives them. */
export interface SecretsInput {
  bearerToken?: string | null;
  headers: Record<string, string>;
  env: Record<string, string>;
  oauthFlowId?: string | null;
}

export interface UiPrefs {
  contextBudgetTokens: number;
  railCollapsed: boolean;
  explorerCollapsed: boolean;
  fitWidth: boolean;
  theme: string;
  textScale: number;
  lineSpacing: string;
  autoUpdate: boolean;
  reconnectOnLaunch: boolean;
  crashReports: boolean;
  analytics: boolean;
}

export const DEFAULT_UI_PREFS: Readonly<UiPrefs> = Object.freeze({
  contextBudgetTokens: 200000,
  railCollapsed: false,
  explorerCollapsed: false,
  fitWidth: true,
  theme: "auto",
  textScale: 100,
  lineSpacing: "normal",
  autoUpdate: true,
  reconnectOnLaunch: true,
  crashReports: true,
  analytics: false,
});

export interface SavedInput {
  id: string;
  serverId: string;
  kind: "tools" | "prompts";
  item: string;
  name: string;
  argsJson: string;
  createdMs: number;
}

export interface FlagIncludes {
  description: boolean;
  schema: boolean;
  input: boolean;
  response: boolean;
}

export interface Flag {
  serverId: string;
  kind: CatalogKind;
  item: string;
  note: string;
  includes: FlagIncludes;
  inputSnapshot: string | null;
  responseSnapshot: string | null;
}

export interface PromptArgument {
  name: string;
  description?: string | null;
  required?: boolean | null;
}

export interface CatalogItem {
  name: string;
  tokens: number;
  description?: string;
  inputSchema?: unknown;
  uri?: string;
  mimeType?: string;
  uriTemplate?: string;
  arguments?: PromptArgument[];
}

export interface CatalogWarning {
  kind: string;
  message: string;
}

export interface Catalog {
  tools: CatalogItem[];
  resources: CatalogItem[];
  templates: CatalogItem[];
  prompts: CatalogItem[];
  totalTokens: number;
  warnings: CatalogWarning[];
  perKindTokens: Record<CatalogKind, number>;
}

export interface AutoRestoreConfig {
  autoConnectServers: string[];
  autoStartProxy: boolean;
}

export interface ProxyConfig {
  hostMode: "loopback" | "any" | "custom" | string;
  customHost: string;
  port: number;
  auth: "bearer" | "none" | string;
}

export interface EndpointInfo {
  serverId: string | null;
  name: string;
  slug: string;
  path: string;
  status: string;
  transportLabel: string | null;
}

export interface ProxyStatus {
  running: boolean;
  host: string;
  port: number;
  config: ProxyConfig;
  endpoints: EndpointInfo[];
  tokenMasked: string | null;
  clients: string[];
  // Flows the recorder dropped since the program started.
  flowsNotRecorded: number;
}

export interface FlowSummary {
  id: number;
  tsMs: number;
  serverId: string | null;
  serverName: string;
  slug: string;
  client: string;
  method: string;
  status: number;
  ms: number;
  timing: [number, number, number];
  tokens: number;
  direction: "in" | "out" | string;
}

/** The flow log holds flows the page was not sent one by one; re-read it. */
export interface FlowsStaleEvent {
  /** Flows the back end dropped before storing them, since it started. */
  notRecorded: number;
}

export interface FlowDetail extends FlowSummary {
  reqJson: string;
  resJson: string;
}

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
  arch: string;
}

export interface OAuthStart {
  flowId: string;
  authUrl: string;
}

export interface ServerHealth {
  latencyMs: number;
  lastSyncedMs: number;
}

export interface RunProgress {
  progress: number | null;
  total?: number | null;
  message?: string | null;
}

// Event payloads (the keys the pumps and the server commands write).
export interface ServerStatusEvent {
  id: string;
  status: string;
  transport?: string;
  detail?: string;
}

export interface ServerHealthEvent extends ServerHealth {
  id: string;
}

export interface ServerProgressEvent extends RunProgress {
  id: string;
  token: string;
}

export interface CatalogChangedEvent {
  id: string;
  kind: string;
}

export interface ProxyStatusEvent {
  host: string;
  port: number;
  running: boolean;
}
