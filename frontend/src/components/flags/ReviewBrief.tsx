// The review brief dialog: every flag as one Markdown text to copy and hand on.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { buildReviewBrief } from "../../flags/buildReviewBrief";
import { ModalDialog } from "../common/ModalDialog";
import { useStore, useStoreApi } from "../common/storeContext";
import { api } from "../../api";

export const COPIED_MS = 1500;

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

async function writeClipboard(text: string): Promise<void> {
  const clipboard = navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("no clipboard");
  await clipboard.writeText(text);
}

export function ReviewBrief({ open, onClose }: { open: boolean; onClose(): void }) {
  // Copying is what the dialog is for, and pressing it twice does no harm; "Clear all flags"
  // comes first in the row and must never be the control an Enter meets.
  const copyButton = useRef<HTMLButtonElement>(null);
  return (
    <ModalDialog
      open={open}
      onClose={onClose}
      labelledBy="review-brief-title"
      className="review-brief"
      testId="review-brief"
      initialFocus={copyButton}
    >
      <ReviewBriefBody onClose={onClose} copyButton={copyButton} />
    </ModalDialog>
  );
}

// Mounted only while the dialog is open, so the brief is built on opening and again when
// servers, catalogs or flags change, and never while it is closed.
function ReviewBriefBody({ onClose, copyButton }: { onClose(): void; copyButton: RefObject<HTMLButtonElement | null> }) {
  const store = useStoreApi();
  const servers = useStore((s) => s.servers);
  const catalogs = useStore((s) => s.catalogs);
  const flags = useStore((s) => s.flags);
  const text = useMemo(() => buildReviewBrief(servers, catalogs, flags), [servers, catalogs, flags]);
  const serverCount = useMemo(() => new Set(flags.map((f) => f.serverId)).size, [flags]);

  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  const copy = () => {
    const count = flags.length;
    writeClipboard(text).then(
      () => {
        void api.trackEvent("brief_exported", count);
        if (!mounted.current) return;
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {
        // A refused write changes nothing.
      },
    );
  };

  const clearAll = () => {
    void store.getState().clearAllFlags();
    onClose();
  };

  return (
    <>
      <div className="dialog-head">
        <h2 id="review-brief-title">Review brief</h2>
      </div>
      <p className="hint" data-testid="brief-count">
        {plural(flags.length, "flagged item")} across {plural(serverCount, "server")}
      </p>
      <pre className="brief-markdown mono selectable reading-surface" data-testid="brief-markdown">
        {text}
      </pre>
      <div className="dialog-foot">
        {flags.length > 0 ? (
          <button type="button" className="btn btn-danger-quiet" onClick={clearAll}>
            Clear all flags
          </button>
        ) : null}
        <span className="flag-brief-spacer" />
        <button type="button" className="btn btn-primary" ref={copyButton} onClick={copy}>
          {copied ? "Copied ✓" : "Copy markdown"}
        </button>
        <button type="button" className="btn" onClick={onClose}>
          Close
        </button>
      </div>
    </>
  );
}
