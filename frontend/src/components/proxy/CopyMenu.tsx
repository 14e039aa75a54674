// "Copy ▾" in the flow page's head: the scope's address and, with bearer auth, the header
// and the token. The token is fetched for the copy and never drawn.
import { useCallback, useRef, useState } from "react";
import { useStoreApi } from "../common/storeContext";
import { useDismiss } from "../inspector/useDismiss";
import { copyFetched, writeClipboard } from "./clipboard";
import { errorText } from "./errorText";

interface Entry {
  label: string;
  hint: string;
  /** A fixed text, or one fetched when chosen. */
  text(): string | Promise<string>;
}

export function CopyMenu({ url, bearer, setError }: { url: string; bearer: boolean; setError(text: string | null): void }) {
  const store = useStoreApi();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open, box, close);

  const token = () => store.getState().revealProxyToken();
  const entries: Entry[] = [{ label: "Copy address", hint: "URL", text: () => url }];
  if (bearer)
    entries.push(
      { label: "Copy header name", hint: "name", text: () => "Authorization" },
      { label: "Copy header value", hint: "value", text: () => token().then((t) => `Bearer ${t}`) },
      { label: "Copy bearer token", hint: "token", text: token },
    );

  const copy = (entry: Entry) => {
    setError(null);
    // The write starts inside the click, so the window lets it through.
    const text = entry.text();
    (typeof text === "string" ? writeClipboard(text) : copyFetched(text)).then(close, (e: unknown) => setError(errorText(e)));
  };

  return (
    <div className="proxy-menu-anchor" ref={box}>
      <button
        type="button"
        className="btn btn-small"
        data-testid="copy-menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        Copy <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="proxy-menu" role="menu" data-testid="copy-menu">
          {entries.map((entry) => (
            <button key={entry.label} type="button" role="menuitem" className="proxy-menu-item" onClick={() => copy(entry)}>
              <span>{entry.label}</span>
              <span className="hint mono">{entry.hint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
