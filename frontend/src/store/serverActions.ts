// Configured servers and their connections.
import { api } from "../api";
import type { SecretsInput, ServerConfig, ServerHealth, TransportConfig } from "../types";
import type { Slice } from "./slice";
import { clearedItemView, without, withEntry } from "./state";

export interface ServerActions {
  loadServers(): Promise<void>;
  restoreSession(): Promise<void>;
  addServer(name: string, transport: TransportConfig, secrets: SecretsInput): Promise<ServerConfig>;
  updateServer(config: ServerConfig, secrets: SecretsInput): Promise<void>;
  deleteServer(id: string): Promise<void>;
  connect(id: string): Promise<void>;
  disconnect(id: string): Promise<void>;
  refetchCatalog(id: string): Promise<void>;
  setStatus(id: string, status: string, transport?: string | null, detail?: string | null): void;
  setHealth(id: string, health: ServerHealth): void;
}

export const serverActions: Slice<ServerActions> = (set, get) => ({
  async loadServers() {
    const servers = await api.serversList();
    set({ servers });
  },

  async restoreSession() {
    try {
      const restore = await api.autoRestoreGet();
      const configured = new Set(get().servers.map((s) => s.id));
      const ids = (restore.autoConnectServers ?? []).filter((id) => configured.has(id));
      // connect never rejects: each outcome lands in that server's status.
      await Promise.all(ids.map((id) => get().connect(id)));
      if (restore.autoStartProxy === true) await get().startProxy().catch(() => undefined);
    } catch {
      // A restore that cannot run leaves the servers as they are.
    }
  },

  async addServer(name, transport, secrets) {
    const config = await api.serverAdd(name, transport, secrets);
    // The item view of the previous server closes: an item of the same name on the new
    // server must not show the old server's result.
    set((s) => ({ servers: [...s.servers, config], selectedServerId: config.id, ...clearedItemView() }));
    void get().connect(config.id);
    return config;
  },

  async updateServer(config, secrets) {
    await api.serverUpdate(config, secrets);
    set((s) => ({
      catalogs: without(s.catalogs, config.id),
      transportLabels: without(s.transportLabels, config.id),
      health: without(s.health, config.id),
      servers: s.servers.map((old) => (old.id === config.id ? config : old)),
      ...(s.selectedServerId === config.id ? clearedItemView() : {}),
    }));
    get().setStatus(config.id, "disconnected");
    void get().connect(config.id);
  },

  async deleteServer(id) {
    await api.serverDelete(id);
    const noted = get().flags.filter((f) => f.serverId === id);
    set((s) => ({
      servers: s.servers.filter((server) => server.id !== id),
      statuses: without(s.statuses, id),
      serverErrors: without(s.serverErrors, id),
      catalogs: without(s.catalogs, id),
      transportLabels: without(s.transportLabels, id),
      health: without(s.health, id),
      flags: s.flags.filter((f) => f.serverId !== id),
      ...(s.selectedServerId === id ? { selectedServerId: null, ...clearedItemView() } : {}),
    }));
    await Promise.all(noted.map((f) => api.flagClear(f.serverId, f.kind, f.item).catch(() => undefined)));
  },

  async connect(id) {
    try {
      await api.serverConnect(id);
    } catch (e) {
      get().setStatus(id, "error", null, String(e));
      return;
    }
    try {
      const catalog = await api.serverCatalog(id);
      set((s) => ({ catalogs: withEntry(s.catalogs, id, catalog) }));
    } catch (e) {
      get().setStatus(id, "error", null, String(e));
    }
  },

  async disconnect(id) {
    await api.serverDisconnect(id);
    get().setStatus(id, "disconnected");
  },

  async refetchCatalog(id) {
    try {
      const catalog = await api.serverCatalog(id);
      set((s) => ({ catalogs: withEntry(s.catalogs, id, catalog) }));
    } catch {
      // The catalog shown stays; the next change notification tries again.
    }
  },

  setStatus(id, status, transport, detail) {
    set((s) => {
      const keepsError = status === "error" || status === "degraded";
      const serverErrors = keepsError
        ? detail != null
          ? withEntry(s.serverErrors, id, detail)
          : s.serverErrors
        : without(s.serverErrors, id);
      return {
        statuses: withEntry(s.statuses, id, status),
        serverErrors,
        ...(transport != null ? { transportLabels: withEntry(s.transportLabels, id, transport) } : {}),
      };
    });
  },

  setHealth(id, health) {
    set((s) => ({ health: withEntry(s.health, id, { latencyMs: health.latencyMs, lastSyncedMs: health.lastSyncedMs }) }));
  },
});
