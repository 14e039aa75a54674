// "Clear ▾" over the live list: every server's flow, or only the scope's server. The view
// hides what it clears; the proxy's own log keeps it.
import { useCallback, useRef, useState } from "react";
import { useDismiss } from "../inspector/useDismiss";

interface Props {
  disabled: boolean;
  serverId: string | null;
  serverName: string | null;
  onClearAll(): void;
  onClearServer(id: string): void;
}

export function FlowClearMenu({ disabled, serverId, serverName, onClearAll, onClearServer }: Props) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);
  return (
    <div className="proxy-menu-anchor" ref={box}>
      <button
        type="button"
        className="btn btn-small"
        data-testid="flow-clear-button"
        title="Clear captured flow"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        Clear <span aria-hidden="true">▾</span>
      </button>
      {open && !disabled && (
        <div className="proxy-menu" role="menu" data-testid="flow-clear-menu">
          <button
            type="button"
            role="menuitem"
            className="proxy-menu-item"
            data-testid="flow-clear-all"
            onClick={() => {
              close();
              onClearAll();
            }}
          >
            <span>Clear all captured flow</span>
            <span className="hint">Every server</span>
          </button>
          {serverId !== null && (
            <button
              type="button"
              role="menuitem"
              className="proxy-menu-item"
              data-testid="flow-clear-server"
              onClick={() => {
                close();
                onClearServer(serverId);
              }}
            >
              <span>Clear {serverName ?? ""} only</span>
              <span className="hint">Just this server's flow</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}
