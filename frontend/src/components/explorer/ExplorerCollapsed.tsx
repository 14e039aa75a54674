// The explorer as a narrow column: the kinds and the current kind's items by initials.
import { findFlag } from "../../lib/flags";
import { displayName } from "../../lib/nameDisplay";
import { entryOf } from "../../store/state";
import { CATALOG_KINDS } from "../../types";
import { initials } from "../common/initials";
import { useStore, useStoreApi } from "../common/storeContext";
import { itemsOf, KIND_LABELS, KIND_MARKS } from "./kinds";

export function ExplorerCollapsed() {
  const store = useStoreApi();
  const id = useStore((s) => s.selectedServerId);
  const catalog = useStore((s) => (s.selectedServerId === null ? undefined : entryOf(s.catalogs, s.selectedServerId)));
  const kind = useStore((s) => s.selectedKind);
  const selected = useStore((s) => s.selectedItem);
  const flags = useStore((s) => s.flags);
  const actions = store.getState();
  return (
    <section className="explorer collapsed" data-testid="explorer" aria-label="Explorer">
      <button
        type="button"
        className="btn-icon"
        title="Expand explorer"
        aria-label="Expand explorer"
        onClick={() => void actions.setUiPrefs({ explorerCollapsed: false })}
      >
        ›
      </button>
      {id !== null && (
        <>
          {CATALOG_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              className={k === kind ? "mini active" : "mini"}
              aria-pressed={k === kind}
              title={`${KIND_LABELS[k]} (${itemsOf(catalog, k).length})`}
              onClick={() => actions.setKind(k)}
            >
              {KIND_MARKS[k]}
            </button>
          ))}
          <hr className="rail-sep" />
          {itemsOf(catalog, kind).map((item, index) => {
            const isSelected = selected?.kind === kind && selected.name === item.name;
            return (
              <button
                key={`${index}:${item.name}`}
                type="button"
                className={isSelected ? "mini item-mini active" : "mini item-mini"}
                aria-current={isSelected ? "true" : undefined}
                title={displayName(item.name)}
                aria-label={displayName(item.name)}
                onClick={() => void actions.selectItem(kind, item.name)}
              >
                {initials(displayName(item.name))}
                {findFlag(flags, id, kind, item.name) && (
                  <span className="mini-flag tone-bg-warn" data-testid={`mini-flag-${item.name}`} />
                )}
              </button>
            );
          })}
        </>
      )}
    </section>
  );
}
