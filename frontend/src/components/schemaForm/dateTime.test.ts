// Local time is Berlin's for this file: +01:00 in winter, +02:00 in summer, and a skipped
// hour on the last Sunday of March.
// Node reads TZ at each date computation, so setting it here (after the imports, which do
// no date work) takes effect for every test below. Vitest runs each file in its own process.
(globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env.TZ = "Europe/Berlin";

import { describe, expect, it } from "vitest";
import { controlTextOf, dateControlTextOf, valueOfControlText } from "./dateTime";

describe("the zone is set", () => {
  it("Berlin is two hours ahead in June", () => {
    expect(new Date(Date.UTC(2025, 5, 1, 8, 30)).getHours()).toBe(10);
  });
});

describe("valueOfControlText", () => {
  it.each<[string, string]>([
    ["2025-06-01T10:30", "2025-06-01T10:30:00+02:00"],
    ["2025-06-01T10:30:15", "2025-06-01T10:30:15+02:00"],
    ["2025-06-01T10:30:15.250", "2025-06-01T10:30:15.250+02:00"],
    ["2025-01-15T08:00", "2025-01-15T08:00:00+01:00"],
    // 02:30 does not exist on 30 March 2025; the browser's instant is 03:30 summer time.
    ["2025-03-30T02:30", "2025-03-30T03:30:00+02:00"],
    // Berlin's local mean time was 53 min 28 s ahead: no whole-minute offset, so UTC.
    ["0099-06-01T12:00", "0099-06-01T11:06:32Z"],
    ["", ""],
    ["not a time", "not a time"],
  ])("%s → %s", (control, value) => {
    expect(valueOfControlText(control)).toBe(value);
  });

  it("02:30 on 26 October happens twice; it gets the offset of the instant chosen", () => {
    const v = valueOfControlText("2025-10-26T02:30");
    expect(["2025-10-26T02:30:00+02:00", "2025-10-26T02:30:00+01:00"]).toContain(v);
  });
});

describe("controlTextOf", () => {
  it.each<[string, string | null]>([
    ["", ""],
    ["2025-06-01T08:30:00Z", "2025-06-01T10:30:00"],
    ["2025-06-01T08:30:00z", "2025-06-01T10:30:00"],
    ["2025-06-01T10:30:00+02:00", "2025-06-01T10:30:00"],
    ["2025-06-01T03:30:00-05:00", "2025-06-01T10:30:00"],
    ["2025-01-15T07:00:00.5Z", "2025-01-15T08:00:00.500"],
    ["2025-01-15T07:00:00.123000Z", "2025-01-15T08:00:00.123"],
    ["2025-12-31T23:30:00Z", "2026-01-01T00:30:00"],
    // No offset: the wall-clock time it names.
    ["2025-06-01T10:30", "2025-06-01T10:30:00"],
    ["2025-06-01 10:30:00", "2025-06-01T10:30:00"],
    // What the control cannot hold.
    ["2025-06-01T10:30:00.1234Z", null],
    ["2016-12-31T23:59:60Z", null],
    ["2025-02-29T10:00:00Z", null],
    ["2024-02-30T10:00:00Z", null],
    ["2025-13-01T10:00:00Z", null],
    ["2025-06-01T24:00:00Z", null],
    ["2025-06-01T10:30:00+24:00", null],
    ["9999-12-31T23:30:00Z", null],
    ["tomorrow", null],
    ["2025-06-01", null],
    ["2025-06-01T10:30:00+02:00 ", null],
    ["２０２５-06-01T10:30:00Z", null],
  ])("%s", (value, shown) => {
    expect(controlTextOf(value)).toBe(shown);
  });

  it("a written value shows as the time that was entered", () => {
    for (const entered of ["2025-06-01T10:30:00", "2025-01-15T08:00:00", "2025-06-01T23:59:59.999"]) {
      expect(controlTextOf(valueOfControlText(entered))).toBe(entered);
    }
  });
});

describe("dateControlTextOf", () => {
  it.each<[string, string | null]>([
    ["", ""],
    ["2025-06-01", "2025-06-01"],
    ["2024-02-29", "2024-02-29"],
    ["2025-02-29", null],
    ["0000-01-01", null],
    ["2025-6-1", null],
    ["2025-06-01T00:00:00Z", null],
    ["+02025-06-01", null],
  ])("%s", (value, shown) => {
    expect(dateControlTextOf(value)).toBe(shown);
  });
});
