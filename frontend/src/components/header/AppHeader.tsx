// The top bar: the mark and name, the context gauge, the brief and the settings.
import { useState } from "react";
import { useStore, useStoreApi } from "../common/storeContext";
import { ReviewBrief } from "../flags/ReviewBrief";
import { SettingsDialog } from "../settings/SettingsDialog";
import { BrandTile } from "./BrandTile";
import { ContextGauge } from "./ContextGauge";

function GearIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <circle cx="12" cy="12" r="3" />
      <path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1" />
    </svg>
  );
}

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
