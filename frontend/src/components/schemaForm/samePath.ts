// Paths are rebuilt as new lists on every render of a parent; fields compare them by steps.
import type { Path } from "../../schema";

export function samePath(a: Path, b: Path): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
