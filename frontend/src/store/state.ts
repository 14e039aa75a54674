// The fields of the page's store and their values when the page loads.
import type {
  Catalog,
  CatalogKind,
  Flag,
  FlowSummary,
  ProxyStatus,
  RunProgress,
  SavedInput,
  ServerConfig,
  ServerHealth,
  UiPrefs,
} from "../types";
import { DEFAULT_UI_PREFS } from "../types";

export type UpdatePhase = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "installed" | "error";

export interface UpdateStatus {
  phase: UpdatePhase;
  version: string | null;
  /** A fraction from 0 to 1, or null when the download's size is not known. */
  progress: number | null;
}

export interface SelectedItem {
  kind: CatalogKind;
  name: string;
}

export interface PendingArgs {
  serverId: string;
  kind: CatalogKind;
  name: string;
  argsJson: string;
}

export interface AppFields {
  servers: ServerConfig[];
  statuses: Record<string, string>;
  serverErrors: Record<string, string>;
  catalogs: Record<string, Catalog>;
  transportLabels: Record<string, string>;
  health: Record<string, ServerHealth>;
  selectedServerId: string | null;
  selectedKind: CatalogKind;
  filter: string;
  selectedItem: SelectedItem | null;
  uiPrefs: UiPrefs;
  updateStatus: UpdateStatus;
  dismissedUpdateVersion: string | null;
  savedInputs: SavedInput[];
  flags: Flag[];
  currentInput: string | null;
  settingsOpen: boolean;
  settingsTab: string | null;
  result: unknown;
  /** The last run's answer as JSON text, as it came; shown and snapshotted from this. */
  resultText: string | null;
  resultError: string | null;
  running: boolean;
  activeRunToken: string | null;
  progress: Record<string, RunProgress>;
  proxyOpen: boolean;
  proxyStatus: ProxyStatus | null;
  proxyFullToken: string | null;
  proxyScope: string;
  flows: FlowSummary[];
  flowClearedAllId: number;
  flowClearedServerId: Record<string, number>;
  selectedFlowId: number | null;
  /** Flows the proxy's recorder dropped, as the back end last told. */
  flowsNotRecorded: number;
  pendingArgs: PendingArgs | null;
}

export function initialFields(): AppFields {
  return {
    servers: [],
    statuses: {},
    serverErrors: {},
    catalogs: {},
    transportLabels: {},
    health: {},
    selectedServerId: null,
    selectedKind: "tools",
    filter: "",
    selectedItem: null,
    uiPrefs: { ...DEFAULT_UI_PREFS },
    updateStatus: { phase: "idle", version: null, progress: null },
    dismissedUpdateVersion: null,
    savedInputs: [],
    flags: [],
    currentInput: null,
    settingsOpen: false,
    settingsTab: null,
    result: null,
    resultText: null,
    resultError: null,
    running: false,
    activeRunToken: null,
    progress: {},
    proxyOpen: false,
    proxyStatus: null,
    proxyFullToken: null,
    proxyScope: "all",
    flows: [],
    flowClearedAllId: 0,
    flowClearedServerId: {},
    selectedFlowId: null,
    flowsNotRecorded: 0,
    pendingArgs: null,
  };
}

/** What an item view shows: it belongs to the selected item and goes when another item or
 * server is selected, or the selected server is replaced or removed. */
export function clearedItemView(): Pick<AppFields, "selectedItem" | "savedInputs" | "result" | "resultText" | "resultError" | "currentInput"> {
  return { selectedItem: null, savedInputs: [], result: null, resultText: null, resultError: null, currentInput: null };
}

/** A copy of a map without one key. */
export function without<T>(map: Readonly<Record<string, T>>, key: string): Record<string, T> {
  if (!Object.hasOwn(map, key)) return map as Record<string, T>;
  const copy = { ...map };
  delete copy[key];
  return copy;
}

/** A copy of a map with one key set; defined, so that no id can reach the prototype. */
export function withEntry<T>(map: Readonly<Record<string, T>>, key: string, value: T): Record<string, T> {
  const copy = { ...map };
  Object.defineProperty(copy, key, { value, writable: true, enumerable: true, configurable: true });
  return copy;
}

export function entryOf<T>(map: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}
