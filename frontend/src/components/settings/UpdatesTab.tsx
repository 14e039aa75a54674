// The application's version and its updates.
import { openOutsideLink } from "../../outsideLinks";
import type { UpdateStatus } from "../../store/state";
import { useStore, useStoreActions } from "../common/storeContext";
import { BrandTile } from "../header/BrandTile";
import { downloadPercent } from "../header/UpdateBanner";
import { Switch } from "./Switch";
import { useAppInfo } from "./useAppInfo";

export function updateStatusLine(status: UpdateStatus): string {
  switch (status.phase) {
    case "checking":
      return "Checking…";
    case "up-to-date":
      return "You're on the latest version.";
    case "available":
      return `Version ${status.version ?? ""} available.`;
    case "downloading": {
      const p = downloadPercent(status);
      return p === null ? "Downloading…" : `Downloading… ${p}%`;
    }
    case "installed":
      return "Update installed — restart to finish.";
    case "error":
      return "Couldn't check for updates. Try again later.";
    default:
      return "";
  }
}

function badgeText(status: UpdateStatus): string | null {
  if (status.phase === "available" || status.phase === "downloading")
    return status.version ? `v${status.version} available` : "Update available";
  if (status.phase === "up-to-date") return "Up to date";
  return null;
}

export function UpdatesTab() {
  const info = useAppInfo();
  const status = useStore((s) => s.updateStatus);
  const autoUpdate = useStore((s) => s.uiPrefs.autoUpdate);
  const actions = useStoreActions();
  const badge = badgeText(status);

  let action;
  if (status.phase === "available")
    action = (
      <button type="button" className="btn btn-primary" onClick={() => void actions.installUpdate()}>
        Install &amp; restart
      </button>
    );
  else if (status.phase === "installed")
    action = (
      <button type="button" className="btn btn-primary" onClick={() => void actions.restartForUpdate()}>
        Restart now
      </button>
    );
  else
    action = (
      <button
        type="button"
        className="btn"
        disabled={status.phase === "checking" || status.phase === "downloading"}
        onClick={() => void actions.checkForUpdate()}
      >
        {status.phase === "checking" ? "Checking…" : "Check for updates"}
      </button>
    );

  return (
    <section>
      <h3>Application updates</h3>
      <p className="lead">Keep MCP Zarvo current with the latest protocol support and inspector features.</p>
      <div className="card version-card">
        <BrandTile size={38} />
        <div className="version-text">
          <div className="strong">{`MCP Zarvo${info ? ` v${info.version}` : ""}`}</div>
          <div className="hint">{info ? `${info.platform} · ${info.arch}` : ""}</div>
        </div>
        {badge && <span className="badge tone-bg-accent">{badge}</span>}
      </div>
      <Switch
        label="Automatic updates"
        hint="Check for updates on launch and let you install with one click."
        checked={autoUpdate}
        onChange={(v) => void actions.setUiPrefs({ autoUpdate: v })}
      />
      <div className="action-row">
        {action}
        <span className="hint" data-testid="update-status-line">
          {updateStatusLine(status)}
        </span>
        <div className="grow" />
        <button type="button" className="btn" onClick={() => void openOutsideLink("changelog")}>
          Changelog
        </button>
      </div>
    </section>
  );
}
