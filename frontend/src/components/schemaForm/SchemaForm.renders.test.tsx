// @vitest-environment jsdom
// A keystroke re-renders the field it went to and nothing else: every input component is
// wrapped to count its renders by accessible label.
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { compileForm, FormHost, newProbe } from "./FormHost.testing";

const renders = new Map<string, number>();

vi.mock("./leafInputs", async (importOriginal) => {
  const real = await importOriginal<typeof import("./leafInputs")>();
  const counted = <P extends { label: string | undefined }>(draw: (p: P) => React.ReactNode) =>
    function Counted(p: P) {
      const key = p.label ?? "";
      renders.set(key, (renders.get(key) ?? 0) + 1);
      return draw(p);
    };
  return {
    ...real,
    SwitchInput: counted(real.SwitchInput),
    ConstBox: counted(real.ConstBox),
    EnumSelect: counted(real.EnumSelect),
    NumberInput: counted(real.NumberInput),
    StringInput: counted(real.StringInput),
  };
});

afterEach(cleanup);

const schema = (() => {
  const properties: Record<string, unknown> = {};
  for (let i = 0; i < 300; i++) properties[`f${i}`] = { type: ["string", "integer", "number"][i % 3] };
  properties.on = { type: "boolean" };
  properties.pick = { enum: ["a", "b"] };
  properties.nested = { type: "object", properties: { deep: { type: "string" }, other: { type: "string" } } };
  properties.list = { type: "array", items: { type: "string" }, default: ["x", "y"] };
  properties.choice = { oneOf: [{ type: "object", properties: { u: { type: "string" }, w: { type: "string" } } }, { type: "string" }] };
  properties.map = { type: "object", additionalProperties: { type: "string" } };
  return { type: "object", properties, required: Object.keys(properties) };
})();

const byLabel = (label: string) => document.querySelector(`[aria-label="${label}"]`)!;

/** The labels that rendered while `act` ran. */
function renderedBy(act: () => void): string[] {
  renders.clear();
  act();
  return [...renders.keys()].sort();
}

describe("re-rendering", () => {
  it.each<[string, string, string]>([
    ["a top-level text", "f0", "hello"],
    ["a top-level integer", "f1", "12"],
    ["a nested text", "deep", "d"],
    ["a list item", "list item 2", "z"],
    ["a union's inner field", "u", "v"],
  ])("typing into %s re-renders only that field", (_what, label, text) => {
    render(<FormHost root={compileForm(schema)} probe={newProbe()} start={undefined} />);
    expect(renders.size).toBeGreaterThan(300);
    expect(renderedBy(() => fireEvent.change(byLabel(label), { target: { value: text } }))).toEqual([label]);
  });

  it("losing focus and the message it shows re-render no control", () => {
    const probe = newProbe();
    render(<FormHost root={compileForm(schema)} probe={probe} />);
    expect(renderedBy(() => fireEvent.blur(byLabel("f1")))).toEqual([]);
    expect(document.body.textContent).toContain("f1 is required");
    // The message changes with the text: the field re-renders, and no other.
    expect(renderedBy(() => fireEvent.change(byLabel("f1"), { target: { value: "x" } }))).toEqual(["f1"]);
    expect(document.body.textContent).toContain('f1: "x" is not a number');
  });

  it("a switch, a select and a map row re-render alone", () => {
    render(<FormHost root={compileForm(schema)} probe={newProbe()} />);
    expect(renderedBy(() => fireEvent.click(byLabel("on")))).toEqual(["on"]);
    expect(renderedBy(() => fireEvent.change(byLabel("pick"), { target: { value: "b" } }))).toEqual(["pick"]);
    const addEntry = [...document.querySelectorAll("button")].find((b) => b.textContent === "+ Add map")!;
    fireEvent.click(addEntry);
    fireEvent.change(byLabel("map key 1"), { target: { value: "a" } });
    fireEvent.click(addEntry);
    fireEvent.change(byLabel("map key 2"), { target: { value: "b" } });
    expect(renderedBy(() => fireEvent.change(byLabel("map value 2"), { target: { value: "v" } }))).toEqual(["map value 2"]);
  });
});
