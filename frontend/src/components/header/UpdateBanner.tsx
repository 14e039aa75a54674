// The strip under the header that offers, downloads and finishes an update.
import type { ReactNode } from "react";
import { openOutsideLink } from "../../outsideLinks";
import type { UpdateStatus } from "../../store/state";
import { useStore, useStoreActions } from "../common/storeContext";

/** The rounded percentage of a download, or null when its size is not known. */
export function downloadPercent(status: UpdateStatus): number | null {
  return status.progress === null ? null : Math.round(status.progress * 100);
}

export function UpdateBanner() {
  const status = useStore((s) => s.updateStatus);
  const dismissed = useStore((s) => s.dismissedUpdateVersion);
  const actions = useStoreActions();

  let content: ReactNode = null;
  if (status.phase === "downloading") {
    const p = downloadPercent(status);
    content = (
      <>
        <span>{p === null ? "Downloading update…" : `Downloading update… ${p}%`}</span>
        {p !== null && (
          <span className="banner-progress" data-testid="update-progress">
            <span style={{ width: `${p}%` }} />
          </span>
        )}
      </>
    );
  } else if (status.phase === "installed") {
    content = (
      <>
        <span>{`MCP Zarvo v${status.version ?? ""} installed — restart to finish`}</span>
        <button type="button" className="btn btn-primary btn-small" onClick={() => void actions.restartForUpdate()}>
          Restart now
        </button>
      </>
    );
  } else if (status.phase === "available" && status.version !== dismissed) {
    content = (
      <>
        <span>{`MCP Zarvo v${status.version ?? ""} is available`}</span>
        <a
          href="#"
          className="link"
          onClick={(e) => {
            e.preventDefault();
            void openOutsideLink("changelog");
          }}
        >
          What's new
        </a>
        <button type="button" className="btn btn-primary btn-small" onClick={() => void actions.installUpdate()}>
          Install &amp; restart
        </button>
        <button
          type="button"
          className="btn-icon"
          aria-label="Dismiss update notification"
          title="Dismiss update notification"
          onClick={() => actions.dismissUpdateBanner()}
        >
          ×
        </button>
      </>
    );
  }
  // The live region stays mounted so that what appears in it is announced.
  return (
    <div role="status" aria-live="polite" className={content ? "update-banner" : "update-banner empty"}>
      {content}
    </div>
  );
}
