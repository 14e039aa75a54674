// Keeps a shown flag's snapshots on what the item view holds now: the input source while
// "input" is included, the last answer while "response" is. The store writes a change
// half a second after the last one.
import { useEffect } from "react";
import { cutSnapshot } from "../../lib/snapshot";
import type { CatalogItem, CatalogKind, Flag } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { responseSourceText } from "./responseSource";

/** What an item's input snapshot is taken from: the URI of a resource or template, the argument text of the others. */
export function inputSource(kind: CatalogKind, item: CatalogItem, currentInput: string | null): string | null {
  if (kind === "resources") return typeof item.uri === "string" ? item.uri : null;
  if (kind === "templates") return typeof item.uriTemplate === "string" ? item.uriTemplate : null;
  return currentInput;
}

export function useFlagSnapshots(serverId: string, kind: CatalogKind, item: CatalogItem, flag: Flag): void {
  const store = useStoreApi();
  const currentInput = useStore((s) => s.currentInput);
  const result = useStore((s) => s.result);
  const resultText = useStore((s) => s.resultText);
  const name = item.name;

  const source = inputSource(kind, item, currentInput);
  const inputOn = flag.includes.input;
  const storedInput = flag.inputSnapshot;
  useEffect(() => {
    if (!inputOn) return;
    const wanted = source === null ? null : cutSnapshot(source);
    if (wanted !== storedInput) store.getState().refreshFlagSnapshots(serverId, kind, name, { input: source });
  }, [store, serverId, kind, name, inputOn, source, storedInput]);

  // The store holds an answer only while the item that asked for it is shown, so this is
  // always this item's own answer, or none.
  const response = result === null || result === undefined ? null : responseSourceText(result, resultText);
  const responseOn = flag.includes.response;
  const storedResponse = flag.responseSnapshot;
  useEffect(() => {
    if (!responseOn) return;
    const wanted = response === null ? null : cutSnapshot(response);
    if (wanted !== storedResponse) store.getState().refreshFlagSnapshots(serverId, kind, name, { response });
  }, [store, serverId, kind, name, responseOn, response, storedResponse]);
}
