// The text a run's answer is snapshotted from, before the cut: the answer's own JSON text
// rewritten with two-space indentation (so large integers keep their digits), a text
// answer unchanged, none as the empty text. Cutting it gives the store's snapshot of the
// same answer; handing the store the uncut text keeps its own cut from being applied twice.
import { prettyJsonLossless } from "../../lib/prettyFlowJson";

export function responseSourceText(value: unknown, text: string | null): string {
  if (text !== null && typeof value === "object" && value !== null) {
    const written = prettyJsonLossless(text);
    if (written !== null) return written;
  }
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}
