// What the explorer and the inspector show, and the saved inputs of the shown item.
import { api } from "../api";
import type { CatalogKind } from "../types";
import type { Slice } from "./slice";
import { clearedItemView, type PendingArgs } from "./state";

export interface SelectionActions {
  selectServer(id: string): void;
  setKind(kind: CatalogKind): void;
  setFilter(text: string): void;
  selectItem(kind: CatalogKind, name: string): Promise<void>;
  loadSavedInputs(): Promise<void>;
  saveInput(name: string, argsJson: string): Promise<void>;
  renameInput(id: string, name: string): Promise<void>;
  deleteInput(id: string): Promise<void>;
  setCurrentInput(text: string | null): void;
  setPendingArgs(value: PendingArgs | null): void;
}

export const selectionActions: Slice<SelectionActions> = (set, get) => ({
  selectServer(id) {
    set({
      selectedServerId: id,
      selectedKind: "tools",
      filter: "",
      ...clearedItemView(),
      proxyOpen: false,
    });
  },

  setKind(kind) {
    set({ selectedKind: kind, filter: "" });
  },

  setFilter(text) {
    set({ filter: text });
  },

  async selectItem(kind, name) {
    set({ ...clearedItemView(), selectedItem: { kind, name } });
    await get()
      .loadSavedInputs()
      .catch(() => undefined);
  },

  async loadSavedInputs() {
    const { selectedServerId: serverId, selectedItem: item } = get();
    if (serverId === null || item === null || (item.kind !== "tools" && item.kind !== "prompts")) {
      set({ savedInputs: [] });
      return;
    }
    const inputs = await api.inputsList(serverId, item.kind, item.name);
    // The user may have moved on while the list was on its way.
    const now = get();
    if (now.selectedServerId === serverId && now.selectedItem?.kind === item.kind && now.selectedItem.name === item.name)
      set({ savedInputs: inputs });
  },

  async saveInput(name, argsJson) {
    const { selectedServerId: serverId, selectedItem: item } = get();
    if (serverId === null || item === null) return;
    await api.inputSave(serverId, item.kind, item.name, name, argsJson);
    await get().loadSavedInputs();
  },

  async renameInput(id, name) {
    await api.inputRename(id, name);
    await get().loadSavedInputs();
  },

  async deleteInput(id) {
    await api.inputDelete(id);
    await get().loadSavedInputs();
  },

  setCurrentInput(text) {
    set({ currentInput: text });
  },

  setPendingArgs(value) {
    set({ pendingArgs: value });
  },
});
