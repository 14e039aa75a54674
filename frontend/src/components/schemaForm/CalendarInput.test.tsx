// @vitest-environment jsdom
// Local time is Berlin's for this file (+02:00 in June, +01:00 in January).
(globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env.TZ = "Europe/Berlin";

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { compileForm, FormHost, newProbe } from "./FormHost.testing";

afterEach(cleanup);

const root = () => compileForm({ type: "object", properties: { when: { type: "string", format: "date-time" } }, required: ["when"] });
const field = () => screen.getByLabelText("when") as HTMLInputElement;

function show(when?: string) {
  const probe = newProbe();
  render(<FormHost root={root()} probe={probe} start={when === undefined ? undefined : { when }} />);
  return probe;
}

describe("a date-time field", () => {
  it("an edit writes seconds and the local offset of that instant", () => {
    const p = show();
    expect(field().type).toBe("datetime-local");
    fireEvent.change(field(), { target: { value: "2025-06-01T10:30" } });
    expect(p.json).toBe('{\n  "when": "2025-06-01T10:30:00+02:00"\n}');
    fireEvent.change(field(), { target: { value: "2025-01-15T10:30:05" } });
    expect(p.values).toEqual({ when: "2025-01-15T10:30:05+01:00" });
    // The control goes on showing the time that was entered.
    expect(field().value.startsWith("2025-01-15T10:30:05")).toBe(true);
    fireEvent.change(field(), { target: { value: "" } });
    expect(p.errors).toEqual(["when is required"]);
  });

  it("a recalled value shows in local time and is sent unchanged until edited", () => {
    const p = show("2025-06-01T08:30:00Z");
    expect(field().type).toBe("datetime-local");
    expect(field().value.startsWith("2025-06-01T10:30")).toBe(true);
    expect(p.json).toBe('{\n  "when": "2025-06-01T08:30:00Z"\n}');
    fireEvent.blur(field());
    expect(p.json).toBe('{\n  "when": "2025-06-01T08:30:00Z"\n}');
    fireEvent.change(field(), { target: { value: "2025-06-01T10:45:00" } });
    expect(p.values).toEqual({ when: "2025-06-01T10:45:00+02:00" });
  });

  it.each(["2016-12-31T23:59:60Z", "2025-06-01T10:30:00.123456Z", "next tuesday", "2025-02-30T10:00:00Z"])(
    "%s, which the control cannot show, gets a text field and is kept",
    (when) => {
      const p = show(when);
      expect(field().type).toBe("text");
      expect(field().value).toBe(when);
      expect(JSON.parse(p.json)).toEqual({ when });
    },
  );

  it("the text field stays while its text is typed into a date-time", () => {
    const p = show("soon");
    fireEvent.change(field(), { target: { value: "2025-06-01T10:30:00+02:00" } });
    expect(field().type).toBe("text");
    expect(p.values).toEqual({ when: "2025-06-01T10:30:00+02:00" });
  });
});

describe("a date field", () => {
  const dateRoot = () => compileForm({ type: "object", properties: { day: { type: "string", format: "date" } } });
  const day = () => screen.getByLabelText("day") as HTMLInputElement;

  it("edits in the date control and keeps the text", () => {
    const probe = newProbe();
    render(<FormHost root={dateRoot()} probe={probe} start={{ day: "2025-06-01" }} />);
    expect(day().type).toBe("date");
    expect(day().value).toBe("2025-06-01");
    fireEvent.change(day(), { target: { value: "2024-02-29" } });
    expect(probe.values).toEqual({ day: "2024-02-29" });
  });

  it.each(["2025-06-01T10:00:00Z", "June 1", "2025-02-29"])("%s, which the control would blank, gets a text field", (text) => {
    const probe = newProbe();
    render(<FormHost root={dateRoot()} probe={probe} start={{ day: text }} />);
    expect(day().type).toBe("text");
    expect(day().value).toBe(text);
    expect(JSON.parse(probe.json)).toEqual({ day: text });
  });
});
