// Whether the page is visible in the focused window, as state that follows it.
import { useSyncExternalStore } from "react";
import { pageWatched, subscribeAttention } from "./attention";

const watchedNow = (): boolean => pageWatched();

export function usePageWatched(): boolean {
  return useSyncExternalStore(subscribeAttention, watchedNow);
}
