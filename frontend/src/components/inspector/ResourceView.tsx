// A resource: its URI, the read, and what it returned.
import type { CatalogItem } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { ItemHeader } from "./ItemHeader";
import { ResultSlot } from "./ResultSlot";
import { UriLine } from "./UriLine";

export function ResourceView({ item }: { item: CatalogItem }) {
  const store = useStoreApi();
  const running = useStore((s) => s.running);
  return (
    <div className="item-view resource-view" data-testid="resource-view">
      <ItemHeader item={item} kind="resources" />
      <UriLine label="URI" uri={typeof item.uri === "string" ? item.uri : ""} mimeType={item.mimeType} />
      <div className="action-row run-row">
        {/* The store reads the catalog item's own URI; no text goes with the call. */}
        <button type="button" className="btn btn-primary" disabled={running} onClick={() => void store.getState().runSelected("")}>
          {running ? "Reading…" : "Read resource"}
        </button>
      </div>
      <ResultSlot />
    </div>
  );
}
