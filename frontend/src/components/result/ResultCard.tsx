// The card of one run's answer: its blocks, what was detected, Copy, the raw answer and a
// find field counting matches in what is shown. The card's state (copied, raw, the find
// text, the views chosen per block) belongs to one answer and starts over with the next.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { copyText, detectedLabel, rawText } from "../../result/card";
import type { JsonNode } from "../../result/json";
import { splitResult, type DisplayBlock } from "../../result/splitResult";
import type { View } from "../../result/views";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { useMatchSpansOf } from "../common/useMatchSpans";
import { BlobView } from "./BlobView";
import { formatOf, searchableOf } from "./blockDerived";
import { MediaBlockView } from "./MediaBlockView";
import { Preformatted } from "./Preformatted";
import { ResourceLinkView } from "./ResourceLinkView";
import { TextBlockView } from "./TextBlockView";

/** How long "Copy" reads "Copied" after a copy. */
export const COPIED_MS = 1500;

// One number per answer object: the card's state is keyed on it.
const answerIds = new WeakMap<JsonNode, number>();
let nextAnswerId = 0;
function answerId(answer: JsonNode): number {
  let id = answerIds.get(answer);
  if (id === undefined) answerIds.set(answer, (id = nextAnswerId++));
  return id;
}

/** The "Detected:" chip as detectedLabel gives it, with the first text block's format from the block's cache. */
export function detectedOf(blocks: DisplayBlock[]): string {
  const first = blocks.find((b) => b.kind === "text");
  return first?.kind === "text" ? formatOf(first) : detectedLabel(blocks);
}

export function ResultCard({ answer }: { answer: JsonNode }) {
  return <Card key={answerId(answer)} answer={answer} />;
}

function BlockView({ block, query, view, onViewChange }: {
  block: DisplayBlock; query: string; view: View; onViewChange: (v: View) => void }) {
  switch (block.kind) {
    case "text":
      return <TextBlockView block={block} query={query} view={view} onViewChange={onViewChange} />;
    case "image":
    case "audio":
      return <MediaBlockView block={block} query={query} />;
    case "resourceLink":
      return <ResourceLinkView block={block} />;
    case "blob":
      return <BlobView block={block} />;
  }
}

function Card({ answer }: { answer: JsonNode }) {
  const { blocks, isError } = useMemo(() => splitResult(answer), [answer]);
  const detected = useMemo(() => detectedOf(blocks), [blocks]);
  const [copied, setCopied] = useState(false);
  const [showRaw, setShowRaw] = useState(false);
  const [find, setFind] = useState("");
  const [views, setViews] = useState<ReadonlyMap<number, View>>(() => new Map());
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    };
  }, []);

  // The raw text of a large answer costs as much as the answer again: written on first use.
  const rawCache = useRef<string | null>(null);
  const raw = useCallback((): string => (rawCache.current ??= rawText(answer)), [answer]);

  const query = find.trim();
  // Counted as countShownMatches does, from texts derived once per block and view; a large
  // text is counted in slices, and the count shows once every text is done.
  const searched = useMemo(
    () => (query === "" ? [] : showRaw ? [raw()] : blocks.flatMap((block, i) => searchableOf(block, views.get(i) ?? "auto"))),
    [query, showRaw, blocks, views, raw],
  );
  const spans = useMatchSpansOf(searched, query);
  const count = spans === null ? null : spans.reduce((n, s) => n + s.length / 2, 0);

  const copy = () => {
    const text = copyText(answer, blocks);
    // Without a clipboard (or with the permission refused) the button does not claim a copy.
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard) return;
    clipboard.writeText(text).then(
      () => {
        if (!mounted.current) return;
        setCopied(true);
        if (copyTimer.current !== null) clearTimeout(copyTimer.current);
        copyTimer.current = setTimeout(() => {
          copyTimer.current = null;
          if (mounted.current) setCopied(false);
        }, COPIED_MS);
      },
      () => {},
    );
  };

  const chooseView = (i: number, view: View) =>
    setViews((prev) => {
      const next = new Map(prev);
      next.set(i, view);
      return next;
    });

  const n = blocks.length;
  return (
    <div className={"card result-card" + (isError ? " result-card-error" : "")} data-testid="result-card">
      <div className="result-head">
        <span className="strong">{isError ? "Result · error" : "Result"}</span>
        <span className={isError ? "tone-danger" : "tone-ok"}>{isError ? "✗ error" : "✓ ok"}</span>
        <span className="badge">{n === 1 ? "1 block" : `${n} blocks`}</span>
        <span className="grow" />
        <span className="pill tone-accent detected-chip">
          ✦ Detected: <span className="mono">{detected}</span>
        </span>
        <button type="button" className="btn btn-small" onClick={copy}>
          {copied ? "Copied" : "Copy"}
        </button>
        <button
          type="button"
          className={"btn btn-small" + (showRaw ? " btn-primary" : "")}
          aria-label="Raw response"
          aria-pressed={showRaw}
          onClick={() => setShowRaw((r) => !r)}
        >
          Raw
        </button>
      </div>
      <div className="result-find">
        <input
          className="input"
          type="text"
          placeholder="Find in result…"
          value={find}
          onChange={(e) => setFind(e.target.value)}
          {...textInputAttrs}
        />
        {query !== "" && (
          <span className="hint result-count" aria-live="polite">
            {count === null ? "Counting…" : count === 1 ? "1 match" : `${count} matches`}
          </span>
        )}
      </div>
      {query !== "" && count === 0 && (
        <div className="hint result-no-match">
          No matches for <span className="mono strong">{query}</span> in this view
        </div>
      )}
      <div className="result-body reading-surface" data-testid="result-body">
        {showRaw ? (
          <Preformatted text={raw()} query={query} />
        ) : (
          blocks.map((block, i) => (
            <Fragment key={i}>
              {i > 0 && <hr className="result-rule" />}
              <BlockView block={block} query={query} view={views.get(i) ?? "auto"} onViewChange={(v) => chooseView(i, v)} />
            </Fragment>
          ))
        )}
      </div>
    </div>
  );
}
