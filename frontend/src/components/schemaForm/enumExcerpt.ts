// What the schema panel shows of an enum's values. A few hundred are shown whole; of more,
// the first SHOWN_ENUM_VALUES, or with a find text the first of those holding it, and a
// line saying how many there are. Matches are counted in every value either way.
import { countMatches } from "../../result/search";

/** Enums up to this many values are shown whole... */
export const WHOLE_ENUM_VALUES = 200;
/** ...longer ones this many at a time. */
export const SHOWN_ENUM_VALUES = 50;

export interface EnumExcerpt {
  shown: readonly string[];
  /** The matches of the query in all the values. */
  matches: number;
  /** Under the shown values, when some are left out: how many there are. */
  note: string | null;
}

const count = (n: number) => n.toLocaleString("en-US");

export function enumExcerpt(values: readonly string[], query: string): EnumExcerpt {
  let matches = 0;
  const holding: string[] = [];
  if (query !== "") {
    for (const v of values) {
      const n = countMatches(v, query);
      matches += n;
      if (n > 0) holding.push(v);
    }
  }
  if (values.length <= WHOLE_ENUM_VALUES) return { shown: values, matches, note: null };
  if (query === "") {
    const hidden = values.length - SHOWN_ENUM_VALUES;
    return { shown: values.slice(0, SHOWN_ENUM_VALUES), matches, note: `… ${count(hidden)} more of ${count(values.length)} values` };
  }
  const first = holding.length > SHOWN_ENUM_VALUES ? `, the first ${SHOWN_ENUM_VALUES} shown` : "";
  return {
    shown: holding.slice(0, SHOWN_ENUM_VALUES),
    matches,
    note: `${count(holding.length)} of ${count(values.length)} values hold it${first}`,
  };
}
