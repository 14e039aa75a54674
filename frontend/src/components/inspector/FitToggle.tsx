// Fit or Full width of the inspector's reading column.
import { useStore, useStoreApi } from "../common/storeContext";

export function FitToggle() {
  const store = useStoreApi();
  const fit = useStore((s) => s.uiPrefs.fitWidth);
  const choose = (fitWidth: boolean) => void store.getState().setUiPrefs({ fitWidth });
  return (
    <div className="segmented" role="group" aria-label="Content width">
      <button type="button" className={"segment" + (fit ? " active" : "")} aria-pressed={fit} onClick={() => choose(true)}>
        Fit
      </button>
      <button type="button" className={"segment" + (!fit ? " active" : "")} aria-pressed={!fit} onClick={() => choose(false)}>
        Full
      </button>
    </div>
  );
}
