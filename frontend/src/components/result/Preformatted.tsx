// Text as the card shows it: monospace, line breaks kept, wrapping anywhere, selectable,
// at the reading size of the surface around it, with the query's matches marked.
//
// A text of megabytes is drawn in chunks of bounded size, each of which the browser may
// leave unlaid while it is out of sight; a chunk ends after a line break where one is near,
// else inside the line (between code points), so a text without line breaks is no single
// block of layout. The query's matches are found once over the whole text (a large one a
// slice at a time, between which the page stays free), so the count is the text's, and a
// match across a cut is marked in both chunks; only chunks in or near sight draw their
// marks (one letter can match a million times in ten megabytes).
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type CSSProperties } from "react";
import { MatchMarks } from "../common/Highlighted";
import { useMatchSpans } from "../common/useMatchSpans";

/** Chunks hold at least this many characters, then run to the next line break when it is near. */
export const CHUNK_CHARS = 8 * 1024;
/** No chunk is longer than this, apart from one unit to keep a surrogate pair whole. */
export const CHUNK_MAX_CHARS = 2 * CHUNK_CHARS;
/** Characters per visual line assumed for a chunk's height before it is first laid out. */
const ESTIMATED_COLUMNS = 120;
/** How far beyond the visible part of the page a chunk still draws its marks. */
const NEAR_SIGHT = "800px 0px";

export interface Chunk {
  start: number;
  text: string;
}

function isHigh(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLow(c: number): boolean {
  return c >= 0xdc00 && c <= 0xdfff;
}

/**
 * The first line break in [from, to), or -1. Looked for within the window alone: indexOf
 * would run on to the text's end each time, and over megabytes without a line break the
 * cutting would cost the length times the chunks.
 */
function lineBreakIn(text: string, from: number, to: number): number {
  for (let i = from; i < to; i++) if (text.charCodeAt(i) === 0x0a) return i;
  return -1;
}

/** The text cut into chunks of CHUNK_CHARS to CHUNK_MAX_CHARS characters; one chunk when short. */
export function chunks(text: string): Chunk[] {
  if (text.length <= CHUNK_MAX_CHARS) return [{ start: 0, text }];
  const out: Chunk[] = [];
  let start = 0;
  while (start < text.length) {
    let end: number;
    if (text.length - start <= CHUNK_MAX_CHARS) end = text.length;
    else {
      const nl = lineBreakIn(text, start + CHUNK_CHARS, start + CHUNK_MAX_CHARS);
      if (nl >= 0) end = nl + 1;
      else {
        end = start + CHUNK_MAX_CHARS;
        if (isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end++;
      }
    }
    out.push({ start, text: text.slice(start, end) });
    start = end;
  }
  return out;
}

/** The chunk's height in visual lines, guessed until it is laid out: long lines wrap. */
function estimatedRows(s: string): number {
  let rows = 0;
  let from = 0;
  for (;;) {
    const nl = s.indexOf("\n", from);
    const end = nl < 0 ? s.length : nl;
    rows += Math.max(1, Math.ceil((end - from) / ESTIMATED_COLUMNS));
    if (nl < 0 || nl === s.length - 1) return rows;
    from = nl + 1;
  }
}

const NO_MATCHES = new Int32Array(0);

const ChunkView = memo(function ChunkView({
  chunk,
  index,
  matches,
  watch,
}: {
  chunk: Chunk;
  index: number;
  matches: Int32Array;
  watch: (el: Element | null, index: number) => void;
}) {
  const style = useMemo(() => ({ "--chunk-lines": estimatedRows(chunk.text) }) as CSSProperties, [chunk.text]);
  const ref = useCallback((el: HTMLSpanElement | null) => watch(el, index), [watch, index]);
  return (
    <span ref={ref} className="pre-chunk" data-chunk={index} style={style}>
      <MatchMarks text={chunk.text} start={chunk.start} spans={matches} />
    </span>
  );
});

/**
 * The indices of the chunks in or near sight, starting with the first. Without an
 * IntersectionObserver (outside a browser) every chunk counts as near.
 */
function useChunksNearSight(): { near: ReadonlySet<number> | null; watch: (el: Element | null, index: number) => void } {
  const observes = typeof IntersectionObserver !== "undefined";
  const [near, setNear] = useState<ReadonlySet<number> | null>(() => (observes ? new Set([0, 1]) : null));
  const observer = useRef<IntersectionObserver | null>(null);
  const elements = useRef(new Map<number, Element>());

  const ensure = useCallback((): IntersectionObserver | null => {
    if (observer.current === null && observes) {
      observer.current = new IntersectionObserver(
        (entries) =>
          setNear((prev) => {
            const next = new Set(prev);
            for (const e of entries) {
              const i = Number((e.target as HTMLElement).dataset.chunk);
              if (e.isIntersecting) next.add(i);
              else next.delete(i);
            }
            return next;
          }),
        { rootMargin: NEAR_SIGHT },
      );
    }
    return observer.current;
  }, [observes]);

  useEffect(() => {
    const o = ensure();
    for (const el of elements.current.values()) o?.observe(el);
    return () => {
      o?.disconnect();
      observer.current = null;
    };
  }, [ensure]);

  const watch = useCallback(
    (el: Element | null, index: number) => {
      const o = ensure();
      const old = elements.current.get(index);
      if (old === el) return;
      if (old !== undefined) {
        o?.unobserve(old);
        elements.current.delete(index);
      }
      if (el !== null) {
        elements.current.set(index, el);
        o?.observe(el);
      }
    },
    [ensure],
  );
  return { near, watch };
}

// Chunks are blocks, and a browser copies a line break between blocks; the selection's
// own text is what was selected.
function copyExactly(e: ClipboardEvent<HTMLPreElement>) {
  const selection = document.getSelection();
  if (selection === null || selection.rangeCount === 0) return;
  const ranges = Array.from({ length: selection.rangeCount }, (_, i) => selection.getRangeAt(i));
  if (!ranges.every((r) => e.currentTarget.contains(r.commonAncestorContainer))) return;
  e.clipboardData.setData("text/plain", ranges.map((r) => r.toString()).join(""));
  e.preventDefault();
}

export function Preformatted({ text, query, className = "result-pre", testId }: {
  text: string;
  query: string;
  /** The block's own class, for a view that sets it apart (the schema panel's JSON). */
  className?: string;
  testId?: string;
}) {
  const cut = useMemo(() => chunks(text), [text]);
  // A large text is searched in slices; its marks are drawn once the search is done.
  const matches = useMatchSpans(text, query) ?? NO_MATCHES;
  const { near, watch } = useChunksNearSight();
  if (cut.length === 1) {
    return (
      <pre className={className + " mono selectable"} data-testid={testId}>
        <MatchMarks text={text} start={0} spans={matches} />
      </pre>
    );
  }
  return (
    <pre className={className + " mono selectable"} data-testid={testId} onCopy={copyExactly}>
      {cut.map((c, i) => (
        <ChunkView key={i} chunk={c} index={i} matches={near === null || near.has(i) ? matches : NO_MATCHES} watch={watch} />
      ))}
    </pre>
  );
}
