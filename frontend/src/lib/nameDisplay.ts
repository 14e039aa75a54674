// How a server's names are shown: characters that draw nothing or look like a plain space
// (zero-width marks, joiners, fillers, other spaces, controls) and the bidirectional
// controls that reorder what follows them are shown as visible marks naming their code
// point, so `echo`, `ec\u200Bho` and `echo\u200D` look different and `invoice\u202Egnp.exe`
// cannot pass for "invoiceexe.png". Only the shown text changes: the name itself is what is
// selected, filtered, flagged and sent.

export interface NamePart {
  text: string;
  /** A mark standing for one hidden character, drawn apart from the name's own text. */
  mark: boolean;
}

// Controls, format characters (the bidirectional controls among them), line and paragraph
// separators, what Unicode says to draw as nothing, unassigned and lone surrogate code
// points, every space but the plain one, and the blank Braille pattern.
const HIDDEN =
  /^[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}\p{Cn}\p{Cs}\u00A0\u1680\u2000-\u200A\u202F\u205F\u3000\u2800]$/u;

function markFor(ch: string): string {
  const code = ch.codePointAt(0) ?? 0;
  return `⟨U+${code.toString(16).toUpperCase().padStart(4, "0")}⟩`;
}

/** The name as shown, in runs of its own text and marks. */
export function nameParts(name: string): NamePart[] {
  const parts: NamePart[] = [];
  let text = "";
  for (const ch of name) {
    if (!HIDDEN.test(ch)) {
      text += ch;
      continue;
    }
    if (text !== "") parts.push({ text, mark: false });
    text = "";
    parts.push({ text: markFor(ch), mark: true });
  }
  if (text !== "") parts.push({ text, mark: false });
  return parts;
}

/** The name as shown, as one text (for titles and accessible names). */
export function displayName(name: string): string {
  return nameParts(name)
    .map((p) => p.text)
    .join("");
}
