// What the card derives from a text block, worked out once per block (and per view where
// it depends on one). Blocks come from one split of the answer and keep their identity
// while it stands, so a keystroke in the find field or a view switch back and forth never
// parses or converts a megabyte text again.
import { searchableTexts } from "../../result/card";
import { convertView } from "../../result/convertView";
import { detectFormat, type Format } from "../../result/detectFormat";
import { prettyJsonText } from "../../result/json";
import type { DisplayBlock } from "../../result/splitResult";
import { toTable, type Table } from "../../result/toTable";
import { isShortPlainText, viewOptions, type View } from "../../result/views";

export type TextBlock = Extract<DisplayBlock, { kind: "text" }>;

interface Derived {
  format: Format;
  short: boolean;
  options?: View[];
  table?: Table | null;
  pretty?: string;
  converted: Map<View, string | null>;
  searchable: Map<View, string[]>;
}

const cache = new WeakMap<TextBlock, Derived>();

function derived(block: TextBlock): Derived {
  let d = cache.get(block);
  if (d === undefined) {
    const format = detectFormat(block.text);
    d = { format, short: isShortPlainText(format, block.text), converted: new Map(), searchable: new Map() };
    cache.set(block, d);
  }
  return d;
}

export function formatOf(block: TextBlock): Format {
  return derived(block).format;
}

export function isShort(block: TextBlock): boolean {
  return derived(block).short;
}

export function optionsOf(block: TextBlock): View[] {
  const d = derived(block);
  return (d.options ??= viewOptions(d.format, block.text));
}

export function tableOf(block: TextBlock): Table | null {
  const d = derived(block);
  if (d.table === undefined) d.table = toTable(block.text, d.format);
  return d.table;
}

export function prettyOf(block: TextBlock): string {
  const d = derived(block);
  return (d.pretty ??= prettyJsonText(block.text));
}

/** The block's text in an effective view other than its own, or null (see convertView). */
export function convertedOf(block: TextBlock, view: View): string | null {
  const d = derived(block);
  if (!d.converted.has(view)) d.converted.set(view, convertView(block.text, d.format, view));
  return d.converted.get(view)!;
}

/** The texts the find field counts in for the block in its chosen view. */
export function searchableOf(block: DisplayBlock, chosen: View): string[] {
  if (block.kind !== "text") return [];
  const d = derived(block);
  let texts = d.searchable.get(chosen);
  if (texts === undefined) {
    texts = searchableTexts(block, chosen);
    d.searchable.set(chosen, texts);
  }
  return texts;
}
