import { describe, expect, test } from "vitest";
import { rowHeight } from "./rowHeights";

describe("rowHeight", () => {
  test.each([
    [false, false, 30],
    [true, false, 45],
    [false, true, 45],
    [true, true, 60],
  ])("description %s, flagged %s: %i px", (d, f, h) => expect(rowHeight(d, f)).toBe(h));
});
