// The top bar: the mark and name, the context gauge, the brief and the settings.
import { useState } from "react";
import { useStore, useStoreApi } from "../common/storeContext";
import { ReviewBrief } from "../flags/ReviewBrief";
import { SettingsDialog } from "../settings/SettingsDialog";
import { BrandTile } from "./BrandTile";
import { ContextGauge } from "./ContextGauge";
import { GearIcon } from "./GearIcon";

export function AppHeader() {
  const store = useStoreApi();
  const flagCount = useStore((s) => s.flags.length);
  const [briefOpen, setBriefOpen] = useState(false);
  return (
    <header className="app-header">
      <div className="brand">
        <BrandTile size={22} />
        <span className="brand-name">MCP Zarvo</span>
      </div>
      <div className="grow" />
      <ContextGauge />
      <button type="button" className="btn" title="Export brief" onClick={() => setBriefOpen(true)}>
        Export brief
        {flagCount > 0 && (
          <span className="badge tone-bg-warn" data-testid="flag-count-badge">
            {flagCount}
          </span>
        )}
      </button>
      <button
        type="button"
        className="btn-icon"
        aria-label="Settings"
        title="Settings"
        onClick={() => store.getState().openSettings()}
      >
        <GearIcon />
      </button>
      <ReviewBrief open={briefOpen} onClose={() => setBriefOpen(false)} />
      <SettingsDialog />
    </header>
  );
}
