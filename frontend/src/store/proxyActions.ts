// The proxy view: status, settings, the bearer token and the flow list.
import { api } from "../api";
import { highestFlowId, isFlowHidden, mergeFlows } from "../lib/flows";
import { keptFullToken } from "../lib/proxyToken";
import type { FlowSummary, ProxyConfig, ProxyStatus } from "../types";
import type { Slice } from "./slice";
import { withEntry } from "./state";

export interface ProxyActions {
  openProxy(): Promise<void>;
  closeProxy(): void;
  loadProxyStatus(): Promise<void>;
  selectProxyScope(scope: string): void;
  selectFlow(id: number | null): void;
  appendFlow(flow: FlowSummary): void;
  /** The back end left flows out of its events: takes its count and re-reads the log. */
  flowsStale(notRecorded: number): Promise<void>;
  clearAllFlow(): void;
  clearServerFlow(key: string): void;
  startProxy(): Promise<void>;
  stopProxy(): Promise<void>;
  setProxyConfig(config: ProxyConfig): Promise<void>;
  regenerateToken(): Promise<string>;
  revealProxyToken(): Promise<string>;
  mergeProxyStatus(status: ProxyStatus): void;
}

export const proxyActions: Slice<ProxyActions> = (set, get) => {
  let reveal: Promise<string> | null = null;
  let configCalls = 0;
  // One re-read at a time; notices during it ask for one more after it, never one each.
  let reread: Promise<void> | null = null;
  let rereadAgain = false;

  const rereadFlows = (): Promise<void> => {
    if (reread) {
      rereadAgain = true;
      return reread;
    }
    const run = async () => {
      do {
        rereadAgain = false;
        try {
          const snapshot = await api.proxyFlows();
          if (Array.isArray(snapshot)) set((s) => ({ flows: mergeFlows(s.flows, snapshot) }));
        } catch {
          // The list stays as it was; the next notice reads again.
        }
      } while (rereadAgain);
    };
    const started = run().finally(() => {
      reread = null;
    });
    reread = started;
    return started;
  };

  // The selected flow goes when the view hides it; a flow no longer held stays selected.
  const dropHiddenSelection = () => {
    const { selectedFlowId, flows, flowClearedAllId, flowClearedServerId } = get();
    if (selectedFlowId === null) return;
    const flow = flows.find((f) => f.id === selectedFlowId);
    if (flow && isFlowHidden(flow, flowClearedAllId, flowClearedServerId)) set({ selectedFlowId: null });
  };

  return {
    async openProxy() {
      set({ proxyOpen: true });
      const [status, flows] = await Promise.allSettled([api.proxyStatus(), api.proxyFlows()]);
      // Each answer that came is used; the view opens with what it had for the other.
      if (status.status === "fulfilled") get().mergeProxyStatus(status.value);
      if (flows.status === "fulfilled" && Array.isArray(flows.value))
        set((s) => ({ flows: mergeFlows(s.flows, flows.value) }));
    },

    closeProxy() {
      set({ proxyOpen: false });
    },

    async loadProxyStatus() {
      const status = await api.proxyStatus();
      get().mergeProxyStatus(status);
    },

    selectProxyScope(scope) {
      set({ proxyScope: scope, selectedFlowId: null });
    },

    selectFlow(id) {
      set({ selectedFlowId: id });
    },

    appendFlow(flow) {
      set((s) => ({ flows: mergeFlows(s.flows, [flow]) }));
    },

    flowsStale(notRecorded) {
      // The count only rises; notices may overtake each other on the way.
      if (notRecorded > get().flowsNotRecorded) set({ flowsNotRecorded: notRecorded });
      return rereadFlows();
    },

    // The marks only rise: a flow hidden once stays hidden when an older snapshot brings
    // it back.
    clearAllFlow() {
      set((s) => ({ flowClearedAllId: Math.max(s.flowClearedAllId, highestFlowId(s.flows)) }));
      dropHiddenSelection();
    },

    clearServerFlow(key) {
      set((s) => {
        const before = Object.hasOwn(s.flowClearedServerId, key) ? s.flowClearedServerId[key] : 0;
        return { flowClearedServerId: withEntry(s.flowClearedServerId, key, Math.max(before, highestFlowId(s.flows))) };
      });
      dropHiddenSelection();
    },

    async startProxy() {
      const status = await api.proxyStart();
      get().mergeProxyStatus(status);
    },

    async stopProxy() {
      const status = await api.proxyStop();
      get().mergeProxyStatus(status);
    },

    async setProxyConfig(config) {
      const call = ++configCalls;
      const status = await api.proxySetConfig(config);
      // Answers may come in any order; only the newest call's status describes the settings.
      if (call === configCalls) get().mergeProxyStatus(status);
    },

    async regenerateToken() {
      const token = await api.proxyTokenRegenerate();
      set({ proxyFullToken: token });
      get()
        .loadProxyStatus()
        .catch(() => undefined);
      return token;
    },

    revealProxyToken() {
      const cached = get().proxyFullToken;
      if (cached !== null) return Promise.resolve(cached);
      if (reveal) return reveal;
      const call = api.proxyTokenReveal().then((token) => {
        // A token that arrived meanwhile (a regeneration) is newer than this answer.
        const meanwhile = get().proxyFullToken;
        if (meanwhile !== null) return meanwhile;
        set({ proxyFullToken: token });
        return token;
      });
      reveal = call;
      const forget = () => {
        if (reveal === call) reveal = null;
      };
      call.then(forget, forget);
      return call;
    },

    mergeProxyStatus(status) {
      // The status says how many flows the recorder dropped, so a page loaded anew shows the
      // count before any notice comes. Like the notices' count it only rises.
      const dropped = status.flowsNotRecorded;
      const counted = typeof dropped === "number" && dropped > 0 ? dropped : 0;
      set((s) => ({
        proxyStatus: status,
        proxyFullToken: keptFullToken(s.proxyStatus, status, s.proxyFullToken),
        flowsNotRecorded: Math.max(s.flowsNotRecorded, counted),
      }));
    },
  };
};
