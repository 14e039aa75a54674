// The class "unwatched" on the document's root while nobody can be looking at the page: its
// window is in the background or hidden. The page's endless animations pause under it: on
// a window drawn without a GPU every frame of them costs the processor, seen or not.

export const UNWATCHED_CLASS = "unwatched";

/** Whether the page is visible in a window that has the keyboard focus. */
export function pageWatched(doc: Document = document): boolean {
  return doc.visibilityState === "visible" && doc.hasFocus();
}

/** Calls `changed` on every change of the window's focus or the page's visibility. */
export function subscribeAttention(changed: () => void, doc: Document = document): () => void {
  const view = doc.defaultView;
  view?.addEventListener("focus", changed);
  view?.addEventListener("blur", changed);
  doc.addEventListener("visibilitychange", changed);
  return () => {
    view?.removeEventListener("focus", changed);
    view?.removeEventListener("blur", changed);
    doc.removeEventListener("visibilitychange", changed);
  };
}

/**
 * Sets the class now and again on every change of the window's focus or the page's
 * visibility. The returned function stops following and removes the class.
 */
export function followAttention(root: HTMLElement = document.documentElement): () => void {
  const doc = root.ownerDocument;
  const update = (): void => {
    root.classList.toggle(UNWATCHED_CLASS, !pageWatched(doc));
  };
  update();
  const stop = subscribeAttention(update, doc);
  return () => {
    stop();
    root.classList.remove(UNWATCHED_CLASS);
  };
}
