// The flow page's head: title and state, the scope's URL with the bearer part, the copy
// menu, and the scope's requests in the last minute.
import { useState } from "react";
import { requestsPerMinute } from "../../lib/flows";
import type { FlowSummary, ProxyStatus } from "../../types";
import { useStore, useStoreApi } from "../common/storeContext";
import { CopyMenu } from "./CopyMenu";
import { errorText } from "./errorText";
import { EyeIcon } from "./EyeIcon";

export const MASKED_BEARER = "mcp_zv_••••••••";

interface Props {
  status: ProxyStatus;
  url: string;
  flows: readonly FlowSummary[];
  setError(text: string | null): void;
}

export function FlowPageHead({ status, url, flows, setError }: Props) {
  const store = useStoreApi();
  const full = useStore((s) => s.proxyFullToken);
  const [revealed, setRevealed] = useState(false);
  const running = status.running;
  const bearer = status.config.auth === "bearer";
  const rate = running ? requestsPerMinute(flows, Date.now()) : 0;

  const toggle = () => {
    if (revealed) return setRevealed(false);
    if (full !== null) return setRevealed(true);
    store
      .getState()
      .revealProxyToken()
      .then(
        () => setRevealed(true),
        (e: unknown) => setError(errorText(e)),
      );
  };

  return (
    <div className="flow-page-head">
      <div className="flow-page-title">
        <div className="flow-page-heading">
          <h2>Connection flow</h2>
          <span className={running ? "badge tone-ok" : "badge"}>{running ? "Running" : "Stopped"}</span>
        </div>
        <div className="flow-page-address">
          <span className="mono selectable" data-testid="scope-url">
            {url}
          </span>
          {bearer && (
            <>
              <span className="hint">·</span>
              <span className="mono" data-testid="scope-bearer">
                Bearer {revealed && full !== null ? full : MASKED_BEARER}
              </span>
              <button
                type="button"
                className="btn-icon"
                title="Show / hide bearer token"
                aria-label="Show / hide bearer token"
                aria-pressed={revealed}
                onClick={toggle}
              >
                <EyeIcon open={!revealed} />
              </button>
            </>
          )}
          <CopyMenu url={url} bearer={bearer} setError={setError} />
        </div>
      </div>
      <div className="flow-rate" data-testid="flow-rate">
        <span className="flow-rate-number">{rate}</span>
        <span className="hint flow-rate-unit">
          <span>req</span>
          <span>/ min</span>
        </span>
      </div>
    </div>
  );
}
