// The item header's flag button: "Flag" makes a flag with an empty note, "Flagged" removes it.
import { findFlag } from "../../lib/flags";
import type { CatalogKind } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";

export function FlagToggle({ kind, name }: { kind: CatalogKind; name: string }) {
  const store = useStoreApi();
  const serverId = useStore((s) => s.selectedServerId);
  const flagged = useStore((s) => serverId !== null && findFlag(s.flags, serverId, kind, name) !== undefined);
  if (serverId === null) return null;

  const toggle = () => {
    const s = store.getState();
    if (flagged) void s.clearFlag(serverId, kind, name);
    else void s.setFlag(serverId, kind, name, "");
  };

  return (
    <button
      type="button"
      className={flagged ? "btn btn-small flag-toggle tone-warn" : "btn btn-small flag-toggle"}
      aria-pressed={flagged}
      onClick={toggle}
    >
      {flagged ? "Flagged" : "Flag"}
    </button>
  );
}
