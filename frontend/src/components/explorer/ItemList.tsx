// The filtered items of the current kind, with arrow-key selection. Only the rows in sight
// (a chunk beyond on each side) are drawn, placed at their offsets in a list as tall as all
// rows, so a catalog of any size costs a keystroke or an arrow press the same. The selected
// row is drawn wherever it is, so the focus it holds survives scrolling it out of sight.
import { useLayoutEffect, useMemo, useRef, type KeyboardEvent, type MutableRefObject, type ReactNode } from "react";
import type { CatalogItem, CatalogKind, Flag } from "../../types";
import type { SelectedItem } from "../../store/state";
import { findFlag } from "../../lib/flags";
import { displayName } from "../../lib/nameDisplay";
import { DisplayName } from "../common/DisplayName";
import { notePreview } from "./notePreview";
import { useScrollWindow } from "../../lib/useScrollWindow";
import { offsetsOf, scrollToShow } from "../../lib/windowRange";
import { rowHeight } from "./rowHeights";

/** What the filter field may ask of the list. */
export interface ItemListControls {
  /** Selects the row, scrolls it into sight and moves the focus to it. */
  choose(index: number): void;
}

interface Props {
  serverId: string;
  kind: CatalogKind;
  items: CatalogItem[];
  selected: SelectedItem | null;
  flags: Flag[];
  onSelect(name: string): void;
  /** Filled by the list so that the filter field can move the focus into it. */
  controls: MutableRefObject<ItemListControls | null>;
  /** Shown under the rows, inside the scrolling region (the empty states). */
  children?: ReactNode;
}

/** The position of the selected item in the list, when it is of the listed kind. */
export function currentIndex(items: readonly CatalogItem[], kind: CatalogKind, selected: SelectedItem | null): number | null {
  if (!selected || selected.kind !== kind) return null;
  const i = items.findIndex((item) => item.name === selected.name);
  return i < 0 ? null : i;
}

/**
 * Keys that stay with an item while the filter changes, so a keystroke re-uses the rows
 * that remain instead of rebuilding the whole list. A name listed more than once is told
 * apart by its occurrence.
 */
export function itemKeys(items: readonly CatalogItem[]): string[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const n = seen.get(item.name) ?? 0;
    seen.set(item.name, n + 1);
    return `${n}:${item.name}`;
  });
}

/** The item an arrow key moves to: the first or last without a position, else the neighbour, stopping at the ends. */
export function arrowTarget(count: number, current: number | null, key: "ArrowDown" | "ArrowUp"): number {
  if (current === null) return key === "ArrowDown" ? 0 : count - 1;
  return key === "ArrowDown" ? Math.min(count - 1, current + 1) : Math.max(0, current - 1);
}

const hasDescription = (item: CatalogItem) => typeof item.description === "string" && item.description.length > 0;

export function ItemList({ serverId, kind, items, selected, flags, onSelect, controls, children }: Props) {
  const buttons = useRef(new Map<number, HTMLButtonElement>());
  const pendingFocus = useRef<number | null>(null);

  const flagged = useMemo(() => {
    const names = new Set<string>();
    for (const f of flags) if (f.serverId === serverId && f.kind === kind) names.add(f.item);
    return names;
  }, [flags, serverId, kind]);
  const offsets = useMemo(() => offsetsOf(items.map((i) => rowHeight(hasDescription(i), flagged.has(i.name)))), [items, flagged]);
  const keys = useMemo(() => itemKeys(items), [items]);

  const { scroller, drawn: [first, end], place } = useScrollWindow(offsets);

  const focusPending = () => {
    const index = pendingFocus.current;
    if (index === null) return;
    const button = buttons.current.get(index);
    if (!button) return;
    pendingFocus.current = null;
    button.focus({ preventScroll: true });
  };
  // The row to focus may only be drawn by the render its selection causes.
  useLayoutEffect(focusPending);

  const choose = (index: number) => {
    const el = scroller.current;
    if (el && el.clientHeight > 0) {
      const top = scrollToShow(offsets, index, el.scrollTop, el.clientHeight);
      if (top !== el.scrollTop) el.scrollTop = top;
      place();
    }
    pendingFocus.current = index;
    onSelect(items[index].name);
    focusPending();
  };
  controls.current = { choose };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.key !== "ArrowDown" && e.key !== "ArrowUp") || items.length === 0) return;
    e.preventDefault();
    e.stopPropagation();
    choose(arrowTarget(items.length, currentIndex(items, kind, selected), e.key));
  };

  const drawn: number[] = [];
  const sel = currentIndex(items, kind, selected);
  if (sel !== null && sel < first) drawn.push(sel);
  for (let i = first; i < end; i++) drawn.push(i);
  if (sel !== null && sel >= end) drawn.push(sel);

  return (
    <div className="item-scroll" ref={scroller} onScroll={() => place()}>
      <ul className="item-list" onKeyDown={onKeyDown} aria-label={`${kind} list`} style={{ height: offsets[items.length] }}>
        {drawn.map((index) => {
          const item = items[index];
          const isSelected = index === sel;
          const flag = flagged.has(item.name) ? findFlag(flags, serverId, kind, item.name) : undefined;
          return (
            <li
              key={keys[index]}
              className="item-row"
              style={{ top: offsets[index], height: offsets[index + 1] - offsets[index] }}
              aria-setsize={items.length}
              aria-posinset={index + 1}
            >
              <button
                type="button"
                ref={(el) => {
                  if (!el) return;
                  buttons.current.set(index, el);
                  return () => {
                    if (buttons.current.get(index) === el) buttons.current.delete(index);
                  };
                }}
                className={isSelected ? "item active" : "item"}
                aria-current={isSelected ? "true" : undefined}
                onClick={() => choose(index)}
              >
                <span className="item-main">
                  <span className="item-name" title={displayName(item.name)}>
                    <DisplayName name={item.name} />
                  </span>
                  {hasDescription(item) && <span className="item-desc">{item.description}</span>}
                  {flag && <span className="item-flag tone-warn">{`Flagged · ${notePreview(flag.note)}`}</span>}
                </span>
                <span className="badge mono">{`~${item.tokens}`}</span>
              </button>
            </li>
          );
        })}
      </ul>
      {children}
    </div>
  );
}
