// The column between the rail and the inspector; what it shows follows the state.
import { useStore } from "../common/storeContext";
import { ProxyConfigColumn } from "../proxy/ProxyConfigColumn";
import { ExplorerCollapsed } from "./ExplorerCollapsed";
import { ExplorerFull } from "./ExplorerFull";

export function ExplorerPane() {
  const proxyOpen = useStore((s) => s.proxyOpen);
  const collapsed = useStore((s) => s.uiPrefs.explorerCollapsed);
  const server = useStore((s) => (s.selectedServerId === null ? undefined : s.servers.find((x) => x.id === s.selectedServerId)));
  // The proxy view's settings column takes this place.
  if (proxyOpen) return <ProxyConfigColumn />;
  if (collapsed) return <ExplorerCollapsed />;
  if (!server)
    return (
      <section className="explorer" data-testid="explorer" aria-label="Explorer">
        <p className="empty">Add a server to begin</p>
      </section>
    );
  // Keyed by server: the edit dialog and focus map belong to one server.
  return <ExplorerFull key={server.id} server={server} />;
}
