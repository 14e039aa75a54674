// The items of a windowed list that are drawn: those in sight of its scrolling element and
// a chunk beyond (windowRange.ts), followed as it scrolls, resizes or gets new items.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { spanWindow } from "./windowRange";

// The view's height before it is measured.
const DEFAULT_VIEW = 600;

/** `offsets` are where the items begin from the list's top (offsetsOf), n + 1 of them. */
export function useScrollWindow(offsets: Float64Array) {
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<[number, number]>(() => spanWindow(offsets, 0, DEFAULT_VIEW));
  const place = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const next = spanWindow(offsets, el.scrollTop, el.clientHeight || DEFAULT_VIEW);
    setView((prev) => (prev[0] === next[0] && prev[1] === next[1] ? prev : next));
  }, [offsets]);
  // New items (a filter keystroke, another kind) may leave the scroll position elsewhere.
  useLayoutEffect(place, [place]);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => place());
    observer.observe(el);
    return () => observer.disconnect();
  }, [place]);
  const count = offsets.length - 1;
  // Until the layout effect has placed a shorter list, the old window is cut to it.
  const drawn: [number, number] = [Math.min(view[0], count), Math.min(view[1], count)];
  return { scroller, drawn, place };
}
