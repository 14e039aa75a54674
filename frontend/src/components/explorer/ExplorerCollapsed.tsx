// The explorer as a narrow column: the kinds and the current kind's items by initials.
import { findFlag } from "../../lib/flags";
import { displayName } from "../../lib/nameDisplay";
import { entryOf } from "../../store/state";
import { useMemo } from "react";
import { CATALOG_KINDS, type CatalogItem } from "../../types";
import { initials } from "../common/initials";
import { useStore, useStoreActions } from "../common/storeContext";
import { itemsOf, KIND_LABELS, KIND_MARKS } from "./kinds";
import { useScrollWindow } from "../../lib/useScrollWindow";
import { offsetsOf } from "../../lib/windowRange";

export function ExplorerCollapsed() {
  const id = useStore((s) => s.selectedServerId);
  const catalog = useStore((s) => (s.selectedServerId === null ? undefined : entryOf(s.catalogs, s.selectedServerId)));
  const kind = useStore((s) => s.selectedKind);
  const selected = useStore((s) => s.selectedItem);
  const flags = useStore((s) => s.flags);
  const actions = useStoreActions();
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
          <MiniItems
            items={itemsOf(catalog, kind)}
            isSelected={(name) => selected?.kind === kind && selected.name === name}
            isFlagged={(name) => findFlag(flags, id, kind, name) !== undefined}
            onSelect={(name) => void actions.selectItem(kind, name)}
          />
        </>
      )}
    </section>
  );
}

// One button and the gap under it, in pixels: the style sheet's `.mini` is 26 high inside a
// border of 1.
const MINI_ROW = 32;

interface MiniItemsProps {
  items: CatalogItem[];
  isSelected(name: string): boolean;
  isFlagged(name: string): boolean;
  onSelect(name: string): void;
}

// The current kind's items by initials, windowed as the full list is.
function MiniItems({ items, isSelected, isFlagged, onSelect }: MiniItemsProps) {
  const offsets = useMemo(() => offsetsOf(items.map(() => MINI_ROW)), [items]);
  const { scroller, drawn: [first, end], place } = useScrollWindow(offsets);
  const buttons = [];
  for (let index = first; index < end; index++) {
    const item = items[index];
    const selected = isSelected(item.name);
    buttons.push(
      <button
        key={`${index}:${item.name}`}
        type="button"
        className={selected ? "mini item-mini active" : "mini item-mini"}
        style={{ top: offsets[index] }}
        aria-current={selected ? "true" : undefined}
        title={displayName(item.name)}
        aria-label={displayName(item.name)}
        onClick={() => onSelect(item.name)}
      >
        {initials(displayName(item.name))}
        {isFlagged(item.name) && <span className="mini-flag tone-bg-warn" data-testid={`mini-flag-${item.name}`} />}
      </button>,
    );
  }
  return (
    <div className="mini-scroll" ref={scroller} onScroll={() => place()}>
      <div className="mini-list" style={{ height: offsets[items.length] }}>
        {buttons}
      </div>
    </div>
  );
}
