import { describe, expect, it } from "vitest";
import { FINISHED_CHARS, FINISHED_KEPT, requestSpans, SEARCH_AT_ONCE_CHARS, spansNow } from "./searchJobs";

// Runs the search of `query` in `text` to its end through the slices' tasks.
function searched(text: string, query: string): Promise<void> {
  return new Promise((resolve) => {
    requestSpans(text, query, resolve);
  });
}

describe("finished searches kept", () => {
  // Texts of these sizes (parts of FINISHED_CHARS, never under the size searched in slices)
  // are searched in turn; then whether the first one's matches are still known at once.
  let round = 0;
  it.each([
    { sizes: [0.1, 0.1, 0.1], firstKept: true },
    { sizes: Array(FINISHED_KEPT + 1).fill(0.05), firstKept: false },
    { sizes: [0.4, 0.4], firstKept: true },
    { sizes: [0.6, 0.6], firstKept: false },
    { sizes: [1.5], firstKept: true },
    { sizes: [1.5, 0.05], firstKept: false },
  ])("after texts of $sizes of the bound, the first is known: $firstKept", async ({ sizes, firstKept }) => {
    round += 1;
    const texts = sizes.map((part, i) => `round ${round} text ${i} needle ` + "x".repeat(Math.max(SEARCH_AT_ONCE_CHARS + 1, Math.floor(part * FINISHED_CHARS))));
    for (const text of texts) await searched(text, "needle");
    const last = texts[texts.length - 1];
    expect(spansNow(last, "needle")).not.toBeNull();
    expect(spansNow(texts[0], "needle") !== null).toBe(firstKept);
  });
});
