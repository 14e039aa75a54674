// The bearer token's field and its three buttons. The full token is drawn only while
// revealed; copying fetches it without putting it into the page.
import { CopyGlyph } from "../common/CopyGlyph";
import { useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { useStore, useStoreApi } from "../common/storeContext";
import { copyFetched } from "./clipboard";
import { errorText } from "./errorText";
import { EyeIcon } from "./EyeIcon";
import { useCopiedMark } from "./useCopiedMark";

export function TokenControls({ setError }: { setError(text: string | null): void }) {
  const store = useStoreApi();
  const masked = useStore((s) => s.proxyStatus?.tokenMasked ?? null);
  const full = useStore((s) => s.proxyFullToken);
  const [revealed, setRevealed] = useState(false);
  const [copied, markCopied] = useCopiedMark<true>();
  const fail = (e: unknown) => setError(errorText(e));

  const toggle = () => {
    if (revealed) return setRevealed(false);
    if (full !== null) return setRevealed(true);
    store.getState().revealProxyToken().then(() => setRevealed(true), fail);
  };
  const copy = () => {
    // Started inside the click, so the window lets the write through.
    copyFetched(store.getState().revealProxyToken()).then(() => markCopied(true), fail);
  };
  const regenerate = () => {
    store.getState().regenerateToken().then(() => setRevealed(true), fail);
  };

  return (
    <div className="proxy-token">
      <input
        {...textInputAttrs}
        readOnly
        className="input mono proxy-token-field"
        data-testid="proxy-token-field"
        aria-label="Bearer token"
        placeholder="Generated when the proxy starts"
        value={revealed && full !== null ? full : (masked ?? "")}
      />
      <button type="button" className="btn-icon" data-testid="token-reveal" title="Show / hide" aria-label="Show / hide" aria-pressed={revealed} onClick={toggle}>
        <EyeIcon open={!revealed} />
      </button>
      <button type="button" className="btn-icon" data-testid="token-copy" title="Copy token" aria-label="Copy token" onClick={copy}>
        {copied ? "✓" : <CopyGlyph />}
      </button>
      <button type="button" className="btn-icon" data-testid="token-regenerate" title="Regenerate" aria-label="Regenerate" onClick={regenerate}>
        ↻
      </button>
    </div>
  );
}
