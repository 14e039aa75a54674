// The rows of a map editor: each a key with an id that outlives renames, so a row keeps
// its place and focus while its key is typed, and the map value rebuilt from them.
import { newEntryValue, type FormNode, type FormObject, type FormValue } from "../../schema";
import { hasOwn, isJsonObject, setOwn } from "../../schema/jsonValue";

export interface MapRow {
  id: number;
  key: string;
}

export interface MapRows {
  rows: MapRow[];
  /** The id the next new row takes. */
  next: number;
  /** The value's keys the rows were last matched with. */
  keys: string[];
}

export function mapObject(value: FormValue): FormObject {
  return isJsonObject(value) ? (value as FormObject) : {};
}

export function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((k, i) => k === b[i]);
}

/** Each row's key once, in row order: the keys a value built from the rows has. */
export function distinctKeys(rows: readonly MapRow[]): string[] {
  return [...new Set(rows.map((r) => r.key))];
}

export function initialRows(value: FormValue): MapRows {
  const keys = Object.keys(mapObject(value));
  return { rows: keys.map((key, id) => ({ id, key })), next: keys.length, keys };
}

/**
 * The rows after the value's keys changed from outside. Rows that already name the
 * value's keys stay; else there is one row per key, keeping the id of a row that had the
 * key, and rows with an empty key (being typed) stay at the end.
 */
export function syncRows(state: MapRows, keys: string[]): MapRows {
  if (sameKeys(distinctKeys(state.rows), keys)) return { ...state, keys };
  let next = state.next;
  const free = [...state.rows];
  const rows = keys.map((key) => {
    const at = free.findIndex((r) => r.key === key);
    if (at < 0) return { id: next++, key };
    const [row] = free.splice(at, 1);
    return row;
  });
  if (!keys.includes("")) rows.push(...free.filter((r) => r.key === ""));
  return { rows, next, keys };
}

/**
 * The map value for the rows: every row's key with its value, taken from `from` under
 * `sourceKey(row)` (its own key unless it was just renamed), a new entry where there is
 * none. A key held by two rows keeps the later row's value.
 */
export function buildMap(
  rows: readonly MapRow[],
  from: FormObject,
  valueNode: FormNode,
  sourceKey: (row: MapRow) => string = (row) => row.key,
): FormObject {
  const out: FormObject = {};
  for (const row of rows) {
    const source = sourceKey(row);
    setOwn(out, row.key, hasOwn(from, source) ? from[source] : newEntryValue(valueNode));
  }
  return out;
}

/** Rows whose key is not empty and was already taken by an earlier row. */
export function laterDuplicates(rows: readonly MapRow[]): Set<number> {
  const seen = new Set<string>();
  const out = new Set<number>();
  for (const row of rows) {
    if (row.key === "") continue;
    if (seen.has(row.key)) out.add(row.id);
    else seen.add(row.key);
  }
  return out;
}
