// What the result card derives from an answer as a whole: the "Detected:" chip, the raw
// text, what "Copy" writes and which texts "Find in result…" counts in.
import { convertView } from "./convertView";
import { detectFormat } from "./detectFormat";
import { NULL_NODE, prettyJson, prettyJsonText, type JsonNode } from "./json";
import { countMatches } from "./search";
import type { DisplayBlock } from "./splitResult";
import { heldCells, toTable } from "./toTable";
import { effectiveView, isShortPlainText, type View } from "./views";

/** The chip after "Detected:": the format of the first text block, else the first block's kind. */
export function detectedLabel(blocks: DisplayBlock[]): string {
  const text = blocks.find((b) => b.kind === "text");
  if (text?.kind === "text") return detectFormat(text.text);
  return blocks[0]?.kind ?? "text";
}

/** The whole answer as two-space JSON, digits as the server wrote them. */
export function rawText(answer: JsonNode | null | undefined): string {
  return prettyJson(answer ?? NULL_NODE);
}

/** What "Copy" writes: the only text block's text, else the whole answer as JSON. */
export function copyText(answer: JsonNode | null | undefined, blocks: DisplayBlock[]): string {
  const texts = blocks.filter((b) => b.kind === "text");
  if (texts.length === 1 && texts[0].kind === "text") return texts[0].text;
  return rawText(answer);
}

/** The texts a block contributes to the match count in its chosen view. */
export function searchableTexts(block: DisplayBlock, chosen: View): string[] {
  if (block.kind !== "text") return [];
  const format = detectFormat(block.text);
  if (isShortPlainText(format, block.text)) return [block.text];
  const view = effectiveView(chosen, format);
  if (view === "markdown") return [];
  const converted = convertView(block.text, format, view);
  if (converted !== null) return [converted];
  if (view === "html") return [];
  if (view === "json") return [prettyJsonText(block.text)];
  if (view === "table") {
    const table = toTable(block.text, format);
    return table === null ? [block.text] : heldCells(table);
  }
  return [block.text];
}

/**
 * The card's match count: in the raw text with Raw on, else summed over the blocks in
 * their chosen views ("auto" for a block without a choice).
 */
export function countShownMatches(
  query: string,
  shown: { raw: true; rawText: string } | { raw: false; blocks: DisplayBlock[]; views: ReadonlyMap<number, View> },
): number {
  if (query === "") return 0;
  if (shown.raw) return countMatches(shown.rawText, query);
  let n = 0;
  shown.blocks.forEach((block, i) => {
    for (const text of searchableTexts(block, shown.views.get(i) ?? "auto")) n += countMatches(text, query);
  });
  return n;
}
