// What a text block holds, judged from its text alone. Every test is linear in the text:
// answers can be megabytes from an untrusted server, and a backtracking pattern over
// "[[[[…" or "<p<p<p…" would freeze the page.
import { readJson } from "./json";
import { splitDelimited, type DelimitedText } from "./parseDelimited";

export type Format = "json" | "xml" | "html" | "tsv" | "csv" | "markdown" | "text";

const HTML_START =
  /^<(?:!doctype\s+html|html|head|body|div|p|span|a|ul|ol|li|table|tr|td|th|h[1-6]|br|hr|img|section|article|nav|header|footer|main|form|input|button|label|strong|em|b|i|u|code|pre|blockquote|style|script|meta|link|title)\b/i;

// Line-start signs; white space after a sign is a space or a tab, never the line's end.
const HEADING = /^#{1,6}[ \t]/m;
const FENCE = /^```/m;
const BULLET = /^[ \t]*[-*][ \t]+[^\s]/m;
const QUOTE = /^>[ \t]/m;

// White space as \s counts it, Unicode spaces included.
function isSpace(c: number): boolean {
  if (c < 0x80) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  return /\s/.test(String.fromCharCode(c));
}

/**
 * Whether the text holds a link written as [text](target): the text non-empty and free
 * of "]", the target non-empty and free of ")" and white space. One pass: the search for
 * a target's end only moves forward.
 */
export function hasMarkdownLink(text: string): boolean {
  let open = -1; // the first "[" since the last "]"
  let stop = -1; // where the last target scan stopped
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5b) {
      if (open < 0) open = i;
    } else if (c === 0x5d) {
      if (open >= 0 && open < i - 1 && text.charCodeAt(i + 1) === 0x28) {
        const from = i + 2;
        if (stop < from) {
          stop = from;
          while (stop < text.length && text.charCodeAt(stop) !== 0x29 && !isSpace(text.charCodeAt(stop))) stop++;
        }
        if (stop > from && text.charCodeAt(stop) === 0x29) return true;
      }
      open = -1;
    }
  }
  return false;
}

function hasMarkdownSign(text: string): boolean {
  return HEADING.test(text) || FENCE.test(text) || BULLET.test(text) || hasMarkdownLink(text) || QUOTE.test(text);
}

/** The format of a text block: the first rule that holds on the trimmed text. */
export function detectFormat(text: string): Format {
  return detect(text).format;
}

/**
 * The format of a text block and, for delimited text, where its fields lie: the split that
 * tells a table is the table's own, kept so that the text is split only once.
 */
export function detect(text: string): { format: Format; delimited: DelimitedText | null } {
  const t = text.trim();
  const first = t.charAt(0);
  const as = (format: Format, delimited: DelimitedText | null = null) => ({ format, delimited });
  if ((first === "{" || first === "[") && readJson(t) !== null) return as("json");
  if (t.slice(0, 5).toLowerCase() === "<?xml") return as("xml");
  if (first === "<") {
    if (HTML_START.test(t)) return as("html");
    if (/^<[A-Za-z]/.test(t)) return as("xml");
  }
  const tsv = splitDelimited(t, "\t");
  if (tsv !== null) return as("tsv", tsv);
  const csv = splitDelimited(t, ",");
  if (csv !== null) return as("csv", csv);
  if (hasMarkdownSign(t)) return as("markdown");
  return as("text");
}
