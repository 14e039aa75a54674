// The page's root view: its page-wide effects and the layout of the window's regions.
import { useEffect } from "react";
import { startUpOnce } from "../../store/startup";
import { startUpdateTicker } from "../../store/updateTicker";
import { subscribeBackendEvents } from "../../subscriptions";
import { useStore, useStoreApi } from "../common/storeContext";
import { ExplorerPane } from "../explorer/ExplorerPane";
import { AppHeader } from "../header/AppHeader";
import { UpdateBanner } from "../header/UpdateBanner";
import { InspectorPane } from "../inspector/InspectorPane";
import { ServerRail } from "../rail/ServerRail";
import { followAttention } from "./attention";
import { reportWindowErrors } from "./errorReporting";
import { applyReadingVariables, followTheme } from "./theme";

export function AppFrame() {
  const store = useStoreApi();
  const theme = useStore((s) => s.uiPrefs.theme);
  const textScale = useStore((s) => s.uiPrefs.textScale);
  const lineSpacing = useStore((s) => s.uiPrefs.lineSpacing);

  // Once per load, however often effects run; the subscriptions belong to each mount.
  useEffect(() => void startUpOnce(store), [store]);
  useEffect(() => subscribeBackendEvents(store), [store]);
  useEffect(() => startUpdateTicker(store), [store]);
  useEffect(() => reportWindowErrors(), []);
  useEffect(() => followAttention(), []);
  useEffect(() => followTheme(theme), [theme]);
  useEffect(() => applyReadingVariables(textScale, lineSpacing), [textScale, lineSpacing]);

  return (
    <div className="app">
      <AppHeader />
      <UpdateBanner />
      <div className="app-row">
        <ServerRail />
        <ExplorerPane />
        <InspectorPane />
      </div>
    </div>
  );
}
