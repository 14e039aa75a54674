// Keeps an open popover whole inside the window: it is lifted into the page's top layer, so
// no scrolling column clips it and nothing drawn later covers it, and it is placed beside
// its button again whenever the button moves (a scroll, a resized window, content growing
// above it) or the popover changes size. Where the top layer is missing, the fixed box
// still escapes the clipping.
import { useLayoutEffect, type RefObject } from "react";
import { placePopover } from "../../lib/popoverPlace";

// The attribute a popover box takes: "manual" where the page has a top layer (the closing
// rules stay the component's own); none elsewhere, where the attribute would only hide it.
export const POPOVER_ATTRIBUTE: "manual" | undefined =
  typeof HTMLElement !== "undefined" && "showPopover" in HTMLElement.prototype ? "manual" : undefined;

export function usePlacedPopover(open: boolean, anchor: RefObject<HTMLElement | null>, box: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = box.current;
    if (!open || !el) return;
    if (POPOVER_ATTRIBUTE !== undefined && el.hasAttribute("popover") && !el.matches(":popover-open")) el.showPopover();
    const place = (): void => {
      const button = anchor.current;
      if (!button) return;
      const view = document.documentElement;
      // scrollHeight is the content's own height, whatever the cut last set.
      const at = placePopover(button.getBoundingClientRect(), { width: el.offsetWidth, height: el.scrollHeight }, { width: view.clientWidth, height: view.clientHeight });
      el.style.left = `${at.left}px`;
      el.style.top = `${at.top}px`;
      el.style.maxWidth = `${at.maxWidth}px`;
      el.style.maxHeight = `${at.maxHeight}px`;
    };
    place();
    window.addEventListener("resize", place);
    // Capture: the columns scroll on their own, and scroll events do not bubble.
    document.addEventListener("scroll", place, true);
    // The button's ancestors as well: rows arriving above it (a live list) move it without
    // a scroll, and grow one of them.
    const sized = typeof ResizeObserver === "function" ? new ResizeObserver(place) : null;
    sized?.observe(el);
    for (let up = anchor.current?.parentElement; sized && up; up = up.parentElement) sized.observe(up);
    return () => {
      window.removeEventListener("resize", place);
      document.removeEventListener("scroll", place, true);
      sized?.disconnect();
    };
  }, [open, anchor, box]);
}
