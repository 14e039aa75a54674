// The control of an enum too long for a select: a select draws every option when the
// form opens, which for a hundred thousand values blocks the page for seconds. This is a
// combobox instead: the field shows the chosen value, typing in it narrows the list to
// the values holding the text, and the list draws only the options near sight. Arrow
// keys move through the list, Enter chooses, Escape leaves the value as it was. As in
// the select, "Select…" at the top of the unfiltered list chooses no value. A press in the
// list keeps the focus in the field, so the list stays open while its scroll bar is used.
import { useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { rowWindow } from "../../lib/windowRange";
import { Highlighted } from "../common/Highlighted";
import { enumMatches, foldedTexts } from "./enumMatches";

/** Option height in pixels; the style sheet gives options exactly this height. */
export const OPTION_HEIGHT = 24;
// The list's height (the style sheet's maximum) and how far Page Up and Down move.
const LIST_HEIGHT = 240;
const PAGE = 9;
// The row standing for "no value", before the values when nothing is typed.
const NONE = -1;

interface Props {
  texts: readonly string[];
  text: string;
  label: string | undefined;
  onEdit(value: string): void;
  onBlur(): void;
}

export function EnumPicker({ texts, text, label, onEdit, onBlur }: Props) {
  const id = useId();
  const list = useRef<HTMLDivElement>(null);
  const folded = useMemo(() => foldedTexts(texts), [texts]);
  const known = useMemo(() => new Set(texts), [texts]);
  // null while not searching: the field then shows the chosen value.
  const [query, setQuery] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);

  const rows = useMemo(() => {
    const matches = enumMatches(folded, query ?? "");
    return query === null || query === "" ? [NONE, ...matches] : matches;
  }, [folded, query]);
  const chosen = known.has(text) ? text : "";

  // Keeps the active option in sight as the keys move it.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || el === null) return;
    const top = active * OPTION_HEIGHT;
    const height = el.clientHeight || LIST_HEIGHT;
    let next = el.scrollTop;
    if (top < next) next = top;
    else if (top + OPTION_HEIGHT > next + height) next = top + OPTION_HEIGHT - height;
    el.scrollTop = next;
    setScrollTop(next);
  }, [open, active, rows]);

  const openAt = (row: number) => {
    setActive(Math.max(0, row));
    setOpen(true);
  };
  const openOnChosen = () => openAt(chosen === "" ? 0 : rows.indexOf(texts.indexOf(chosen)));
  const close = () => {
    setOpen(false);
    setQuery(null);
  };
  const choose = (row: number) => {
    const index = rows[row];
    if (index === undefined) return;
    onEdit(index === NONE ? "" : texts[index]);
    close();
  };
  const move = (by: number) => {
    if (!open) return openOnChosen();
    setActive((a) => Math.max(0, Math.min(rows.length - 1, a + by)));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const step: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: PAGE, PageUp: -PAGE };
    if (Object.hasOwn(step, e.key)) move(step[e.key]);
    else if (e.key === "Enter" && open) choose(active);
    else if (e.key === "Escape" && open) {
      close();
      e.stopPropagation();
    } else return;
    e.preventDefault();
  };

  const [first, end] = rowWindow(rows.length, scrollTop, LIST_HEIGHT, OPTION_HEIGHT);
  const options = [];
  for (let row = first; row < end; row++) {
    const index = rows[row];
    const value = index === NONE ? "" : texts[index];
    options.push(
      <div
        key={index}
        id={`${id}-${row}`}
        role="option"
        aria-selected={value === chosen}
        aria-setsize={rows.length}
        aria-posinset={row + 1}
        className={"enum-option" + (row === active ? " active" : "") + (index === NONE ? " hint" : "")}
        onClick={() => choose(row)}
      >
        {index === NONE ? "Select…" : <Highlighted text={value} query={query ?? ""} />}
      </div>,
    );
  }

  return (
    <div className="enum-picker">
      <input
        {...textInputAttrs}
        className="input"
        type="text"
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={`${id}-list`}
        aria-autocomplete="list"
        aria-activedescendant={open && rows.length > 0 ? `${id}-${active}` : undefined}
        placeholder="Select…"
        value={query ?? chosen}
        onChange={(e) => {
          setQuery(e.target.value);
          openAt(0);
        }}
        onClick={() => (open ? close() : openOnChosen())}
        onKeyDown={onKeyDown}
        onBlur={() => {
          close();
          onBlur();
        }}
      />
      {open && (
        <div
          className="enum-list"
          role="listbox"
          id={`${id}-list`}
          aria-label={label}
          ref={list}
          onMouseDown={(e) => e.preventDefault()}
          onScroll={(e) => {
            // Redrawn only when the window of drawn options moves, not on every pixel.
            const top = e.currentTarget.scrollTop;
            const next = rowWindow(rows.length, top, LIST_HEIGHT, OPTION_HEIGHT);
            if (next[0] !== first || next[1] !== end) setScrollTop(top);
          }}
        >
          {first > 0 && <div aria-hidden="true" style={{ height: first * OPTION_HEIGHT }} />}
          {options}
          {end < rows.length && <div aria-hidden="true" style={{ height: (rows.length - end) * OPTION_HEIGHT }} />}
          {rows.length === 0 && <div className="enum-empty hint">No value holds “{query}”</div>}
        </div>
      )}
    </div>
  );
}
