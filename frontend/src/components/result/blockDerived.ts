// What the card derives from a text block, worked out once per text (and per view where
// it depends on one), so a keystroke in the find field or a view switch back and forth
// never parses or converts a megabyte text again. Everything here depends on the text
// alone. Blocks from one split keep their identity while the answer stands and are looked
// up by it; a new block with a text seen lately finds that text's work by the text.
import { convertView } from "../../result/convertView";
import { detect, type Format } from "../../result/detectFormat";
import type { DelimitedText } from "../../result/parseDelimited";
import { prettyJsonText } from "../../result/json";
import type { DisplayBlock } from "../../result/splitResult";
import { delimitedTable, heldCells, toTable, type Table } from "../../result/toTable";
import { effectiveView, isShortPlainText, tableRefusal, viewOptions, type View } from "../../result/views";

export type TextBlock = Extract<DisplayBlock, { kind: "text" }>;

interface Derived {
  format: Format;
  /** Where a delimited text's fields lie, from detection, until its table is made. */
  delimited: DelimitedText | null;
  short: boolean;
  options?: View[];
  refusal?: string | null;
  table?: Table | null;
  pretty?: string;
  converted: Map<View, string | null>;
  searchable: Map<View, string[]>;
}

const byBlock = new WeakMap<TextBlock, Derived>();
// The texts worked on lately, oldest first: few, and few characters in all, as the work on
// a text (its pretty form, its table, its conversions) is several times its size. A block
// still shown holds its own work through byBlock, whatever is let go here.
const byText = new Map<string, Derived>();
export const RECENT_TEXTS = 4;
export const RECENT_TEXT_CHARS = 4 * 1024 * 1024;
let recentChars = 0;

function keepRecent(text: string, d: Derived) {
  byText.set(text, d);
  recentChars += text.length;
  // The newest stays even alone over the bound: it is the one being looked at.
  while (byText.size > RECENT_TEXTS || (recentChars > RECENT_TEXT_CHARS && byText.size > 1)) {
    const oldest = byText.keys().next().value!;
    byText.delete(oldest);
    recentChars -= oldest.length;
  }
}

function derived(block: TextBlock): Derived {
  let d = byBlock.get(block);
  if (d !== undefined) return d;
  d = byText.get(block.text);
  if (d === undefined) {
    const { format, delimited } = detect(block.text);
    d = { format, delimited, short: isShortPlainText(format, block.text), converted: new Map(), searchable: new Map() };
    keepRecent(block.text, d);
  }
  byBlock.set(block, d);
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

/** Why the block's Table view cannot be chosen, or null. */
export function tableRefusalOf(block: TextBlock): string | null {
  const d = derived(block);
  if (d.refusal === undefined) d.refusal = tableRefusal(d.format, block.text);
  return d.refusal;
}

export function tableOf(block: TextBlock): Table | null {
  const d = derived(block);
  if (d.table === undefined) {
    d.table = d.delimited !== null ? delimitedTable(d.delimited) : toTable(block.text, d.format);
    d.delimited = null;
  }
  return d.table;
}

export function prettyOf(block: TextBlock): string {
  const d = derived(block);
  return (d.pretty ??= prettyJsonText(block.text));
}

/** The block's text in an effective view other than its own, or null (see convertView). */
export function convertedOf(block: TextBlock, view: View): string | null {
  const d = derived(block);
  if (!d.converted.has(view)) d.converted.set(view, convertView(block.text, d.format, view, () => tableOf(block)));
  return d.converted.get(view)!;
}

/**
 * The texts the find field counts in for the block in its chosen view: the rule of
 * searchableTexts (its tests hold this equal to it), taken from the work above, so the
 * first keystroke does not parse and convert a large text once more.
 */
export function searchableOf(block: DisplayBlock, chosen: View): string[] {
  if (block.kind !== "text") return [];
  const d = derived(block);
  let texts = d.searchable.get(chosen);
  if (texts === undefined) {
    texts = searchable(block, d, chosen);
    d.searchable.set(chosen, texts);
  }
  return texts;
}

function searchable(block: TextBlock, d: Derived, chosen: View): string[] {
  if (d.short) return [block.text];
  const view = effectiveView(chosen, d.format);
  if (view === "markdown") return [];
  const converted = convertedOf(block, view);
  if (converted !== null) return [converted];
  if (view === "html") return [];
  if (view === "json") return [prettyOf(block)];
  if (view === "table") {
    const table = tableOf(block);
    return table === null ? [block.text] : heldCells(table);
  }
  return [block.text];
}
