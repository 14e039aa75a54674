// Sending the proxy's settings from the column. Each change is merged over the configuration
// still on its way (else over the loaded one) and sent whole, so a second quick change keeps
// the first. The pending configuration goes once a status shows it, once its own call has
// answered (the store then holds what the back end made of it) or when its call failed.
import { useCallback, useEffect, useRef } from "react";
import type { ProxyConfig } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { errorText } from "./errorText";
import { mergedConfig, sameConfig } from "./proxyConfig";

export function useConfigSender(setError: (text: string | null) => void, onFailed: () => void): (patch: Partial<ProxyConfig>) => void {
  const store = useStoreApi();
  const pending = useRef<ProxyConfig | null>(null);
  const config = useStore((s) => s.proxyStatus?.config);
  const failed = useRef(onFailed);
  failed.current = onFailed;

  useEffect(() => {
    if (pending.current && config && sameConfig(config, pending.current)) pending.current = null;
  }, [config]);

  return useCallback(
    (patch: Partial<ProxyConfig>) => {
      const s = store.getState();
      const next = mergedConfig(pending.current, s.proxyStatus, patch);
      if (!next) return;
      pending.current = next;
      setError(null);
      s.setProxyConfig(next).then(
        () => {
          if (pending.current === next) pending.current = null;
        },
        (e: unknown) => {
          if (pending.current === next) pending.current = null;
          setError(errorText(e));
          failed.current();
        },
      );
    },
    [store, setError],
  );
}
