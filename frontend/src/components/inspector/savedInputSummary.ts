// The one-line summary of a saved input's arguments, as its list rows show it.
import { parseLossless } from "../../lib/losslessJson";

/**
 * An object's first three keys in written order joined by ", " and " +N" for the rest;
 * "(no args)" for an empty object; "(json)" for anything else, unreadable text included.
 * A key written twice counts once, at its first place, as JSON.parse would keep it.
 */
export function savedInputSummary(argsJson: string): string {
  const root = parseLossless(argsJson);
  if (root === null || root.t !== "obj") return "(json)";
  const keys = [...new Set(root.keys)];
  if (keys.length === 0) return "(no args)";
  const shown = keys.slice(0, 3).join(", ");
  return keys.length > 3 ? `${shown} +${keys.length - 3}` : shown;
}
