// What the schema panel shows of an enum's values. A few hundred are shown whole; of more,
// the first SHOWN_ENUM_VALUES, or with a find text the first of those holding it, and a
// line saying how many there are. Matches are counted in every value either way.
import { countMatches, findMatchSpans } from "../../result/search";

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

// The values one after another, a line break between two, with where each begins: one
// search over this costs a keystroke far less than a hundred thousand small ones. A query
// without a line break (a find field holds none) matches across no two values.
interface Joined {
  text: string;
  starts: Int32Array;
}
const joinedValues = new WeakMap<readonly string[], Joined>();

function joined(values: readonly string[]): Joined {
  let j = joinedValues.get(values);
  if (j === undefined) {
    const starts = new Int32Array(values.length);
    let at = 0;
    values.forEach((v, i) => {
      starts[i] = at;
      at += v.length + 1;
    });
    j = { text: values.join("\n"), starts };
    joinedValues.set(values, j);
  }
  return j;
}

/** The matches of the query in every value, and the values holding one, in their order. */
function matchesIn(values: readonly string[], query: string): { matches: number; holding: string[] } {
  const holding: string[] = [];
  if (query === "") return { matches: 0, holding };
  if (values.length <= WHOLE_ENUM_VALUES || query.includes("\n")) {
    let matches = 0;
    for (const v of values) {
      const n = countMatches(v, query);
      matches += n;
      if (n > 0) holding.push(v);
    }
    return { matches, holding };
  }
  const { text, starts } = joined(values);
  const spans = findMatchSpans(text, query);
  let i = -1;
  for (let k = 0; k < spans.length; k += 2) {
    const at = spans[k];
    if (i >= 0 && at < (i + 1 < starts.length ? starts[i + 1] : Infinity)) continue;
    while (i + 1 < starts.length && starts[i + 1] <= at) i++;
    holding.push(values[i]);
  }
  return { matches: spans.length / 2, holding };
}

export function enumExcerpt(values: readonly string[], query: string): EnumExcerpt {
  const { matches, holding } = matchesIn(values, query);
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
