// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { compileForm, FormHost, newProbe, type HostProbe } from "./FormHost.testing";
import { ENUM_SELECT_MAX } from "./leafInputs";

afterEach(cleanup);

const N = 100_000;
// v0 … v99999, and numbers among them, sent as numbers.
const VALUES = Array.from({ length: N }, (_, i) => (i % 1000 === 999 ? i : `v${i}`));

function show(values: unknown[], required = false): HostProbe {
  const probe = newProbe();
  const schema = { type: "object", properties: { pick: { enum: values } }, required: required ? ["pick"] : [] };
  render(<FormHost root={compileForm(schema)} probe={probe} />);
  return probe;
}

const field = () => screen.getByRole("combobox", { name: "pick" }) as HTMLInputElement;
const options = () => screen.queryAllByRole("option");
const texts = () => options().map((o) => o.textContent);
const key = (k: string) => fireEvent.keyDown(field(), { key: k });

describe("EnumPicker", () => {
  it.each([
    [ENUM_SELECT_MAX, "a select"],
    [ENUM_SELECT_MAX + 1, "a searchable list"],
  ])("an enum of %i values is chosen through %s", (n) => {
    show(Array.from({ length: n }, (_, i) => `v${i}`));
    const select = screen.queryByRole("combobox", { name: "pick" });
    expect(select?.tagName).toBe(n > ENUM_SELECT_MAX ? "INPUT" : "SELECT");
  });

  it("draws only the options near sight of a hundred thousand, and narrows them as text is typed", () => {
    const p = show(VALUES);
    expect(options()).toEqual([]);
    fireEvent.click(field());
    expect(field().getAttribute("aria-expanded")).toBe("true");
    const drawn = texts();
    expect(drawn.slice(0, 3)).toEqual(["Select…", "v0", "v1"]);
    expect(drawn.length).toBeLessThan(200);
    expect(options()[1].getAttribute("aria-setsize")).toBe(String(N + 1));

    fireEvent.change(field(), { target: { value: "V9999" } });
    // 9999 and 99999 are numbers, shown without the "v".
    expect(texts()).toEqual(Array.from({ length: 9 }, (_, i) => `v9999${i}`));
    expect(options().filter((o) => o.querySelector("mark.hit")?.textContent === "v9999").length).toBe(9);
    // Arrow keys move from the first match; Enter chooses, the field shows the choice.
    key("ArrowDown");
    key("ArrowDown");
    expect(field().getAttribute("aria-activedescendant")).toBe(options()[2].id);
    key("Enter");
    expect(p.json).toBe('{\n  "pick": "v99992"\n}');
    expect(field().value).toBe("v99992");
    expect(options()).toEqual([]);

    // A number among the values is sent as the number.
    fireEvent.change(field(), { target: { value: "99999" } });
    fireEvent.click(options()[options().length - 1]);
    expect(p.json).toBe('{\n  "pick": 99999\n}');
  });

  it("Escape and leaving the field keep the value; Select… clears it; leaving marks the field touched", () => {
    const p = show(VALUES, true);
    fireEvent.click(field());
    fireEvent.click(screen.getByRole("option", { name: "v2" }));
    fireEvent.change(field(), { target: { value: "v7" } });
    key("Escape");
    expect([field().value, field().getAttribute("aria-expanded")]).toEqual(["v2", "false"]);
    fireEvent.change(field(), { target: { value: "v8" } });
    fireEvent.blur(field());
    expect(field().value).toBe("v2");
    expect(p.json).toBe('{\n  "pick": "v2"\n}');

    // Opening again starts at the chosen value; Up from it reaches "Select…".
    key("ArrowDown");
    expect(screen.getByRole("option", { selected: true }).id).toBe(field().getAttribute("aria-activedescendant"));
    key("ArrowUp");
    key("ArrowUp");
    key("ArrowUp");
    key("Enter");
    expect(field().value).toBe("");
    fireEvent.blur(field());
    expect(p.errors).toEqual(["pick is required"]);
    expect(screen.getByText("pick is required")).toBeTruthy();
  });

  it("follows the scroll, and keeps the active option drawn as Page Down moves it far", () => {
    show(VALUES);
    fireEvent.click(field());
    const list = screen.getByRole("listbox");
    Object.defineProperty(list, "clientHeight", { value: 240, configurable: true });
    Object.defineProperty(list, "scrollTop", { value: 50_000 * 24, configurable: true, writable: true });
    fireEvent.scroll(list);
    expect(texts()).toContain("v50000");
    expect(texts()).not.toContain("v0");
    // Forty pages down from "Select…" is row 360, the value v359.
    for (let i = 0; i < 40; i++) key("PageDown");
    const active = document.getElementById(field().getAttribute("aria-activedescendant")!);
    expect(active?.textContent).toBe("v359");
    expect(active?.className).toContain("active");
    expect(list.scrollTop).toBe(361 * 24 - 240);
  });
});
