// The server menu: the proxy's flow view first, then every configured server.
import { statusOf } from "../../store/appStore";
import { entryOf } from "../../store/state";
import { statusTone } from "../../lib/tones";
import { DisplayName } from "../common/DisplayName";
import { useStore, useStoreApi } from "../common/storeContext";

/** current: a server id, the empty text for none, or "proxy" while the flow view is shown. */
export function ServerPicker({ current, onClose }: { current: string; onClose(): void }) {
  const store = useStoreApi();
  const servers = useStore((s) => s.servers);
  const statuses = useStore((s) => s.statuses);
  const labels = useStore((s) => s.transportLabels);
  const proxyRunning = useStore((s) => s.proxyStatus?.running === true);

  const chooseProxy = () => {
    if (current !== "proxy") void store.getState().openProxy();
    onClose();
  };
  const chooseServer = (id: string) => {
    const actions = store.getState();
    if (id !== current) actions.selectServer(id);
    // Choosing a server that is not up also brings it up, so its catalog can be inspected.
    if (statusOf(actions, id) !== "connected") void actions.connect(id);
    onClose();
  };

  return (
    <div className="picker-menu-body" role="menu">
      <button type="button" role="menuitem" className="picker-entry" data-testid="crumb-proxy" onClick={chooseProxy}>
        <span className={"dot " + (proxyRunning ? "tone-bg-ok" : "tone-bg-dim")} />
        <span className="grow ellipsis">Proxy</span>
        {current === "proxy" && <span className="picker-check">✓</span>}
      </button>
      <div className="picker-divider" role="separator" />
      <div className="picker-section">Servers</div>
      {servers.length === 0 ? (
        <div className="picker-empty hint">No servers configured</div>
      ) : (
        servers.map((server) => {
          const status = entryOf(statuses, server.id) ?? "disconnected";
          return (
            <button
              key={server.id}
              type="button"
              role="menuitem"
              className="picker-entry"
              data-testid={`crumb-server-${server.id}`}
              onClick={() => chooseServer(server.id)}
            >
              <span className={`dot tone-bg-${statusTone(status)}`} title={status} />
              <span className="grow ellipsis">
                <DisplayName name={server.name} />
              </span>
              <span className="picker-aside mono">{entryOf(labels, server.id) ?? server.transport}</span>
              {current === server.id && <span className="picker-check">✓</span>}
            </button>
          );
        })
      )}
    </div>
  );
}
