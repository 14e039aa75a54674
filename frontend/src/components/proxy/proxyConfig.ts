// The settings the column sends: a change is merged over what is on its way, so two quick
// changes do not undo each other.
import type { ProxyConfig, ProxyStatus } from "../../types";

/** The whole configuration a patch makes; null when no status is loaded, as nothing can be sent then. */
export function mergedConfig(
  pending: ProxyConfig | null,
  status: ProxyStatus | null,
  patch: Partial<ProxyConfig>,
): ProxyConfig | null {
  const base = pending ?? status?.config;
  if (!base) return null;
  return {
    hostMode: patch.hostMode ?? base.hostMode,
    customHost: patch.customHost ?? base.customHost,
    port: patch.port ?? base.port,
    auth: patch.auth ?? base.auth,
  };
}

export function sameConfig(a: ProxyConfig, b: ProxyConfig): boolean {
  return a.hostMode === b.hostMode && a.customHost === b.customHost && a.port === b.port && a.auth === b.auth;
}

/** The address a non-loopback bind exposes, for the warning; null while only loopback listens. */
export function exposedAddress(config: ProxyConfig): string | null {
  if (config.hostMode === "any") return "0.0.0.0";
  if (config.hostMode === "custom") return config.customHost.trim() || "0.0.0.0";
  return null;
}
