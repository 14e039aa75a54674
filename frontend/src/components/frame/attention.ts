// The class "unwatched" on the document's root while nobody can be looking at the page: its
// window is in the background or hidden. The page's endless animations pause under it: on
// a window drawn without a GPU every frame of them costs the processor, seen or not.

export const UNWATCHED_CLASS = "unwatched";

/** Whether the page is visible in a window that has the keyboard focus. */
export function pageWatched(doc: Document = document): boolean {
  return doc.visibilityState === "visible" && doc.hasFocus();
}

/**
 * Sets the class now and again on every change of the window's focus or the page's
 * visibility. The returned function stops following and removes the class.
 */
export function followAttention(root: HTMLElement = document.documentElement): () => void {
  const doc = root.ownerDocument;
  const view = doc.defaultView;
  const update = (): void => {
    root.classList.toggle(UNWATCHED_CLASS, !pageWatched(doc));
  };
  update();
  view?.addEventListener("focus", update);
  view?.addEventListener("blur", update);
  doc.addEventListener("visibilitychange", update);
  return () => {
    view?.removeEventListener("focus", update);
    view?.removeEventListener("blur", update);
    doc.removeEventListener("visibilitychange", update);
    root.classList.remove(UNWATCHED_CLASS);
  };
}
