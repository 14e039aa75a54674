// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { setAtPath, type FormValue } from "../../schema";
import { compileForm, FormHost, newProbe, type HostProbe } from "./FormHost.testing";
import { SchemaForm } from "./SchemaForm";

afterEach(cleanup);

function show(schema: unknown, start?: Record<string, unknown>): HostProbe {
  const probe = newProbe();
  render(<FormHost root={compileForm(schema)} start={start as never} probe={probe} />);
  return probe;
}

const obj = (properties: Record<string, unknown>, required: string[] = []) => ({ type: "object", properties, required });
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, text: string) => fireEvent.change(input(label), { target: { value: text } });

describe("lists", () => {
  it.each<[string, unknown, string]>([
    ["items", { type: "array", items: { type: "string" } }, "+ Add item"],
    ["tags", { type: "array", items: { type: "string" } }, "+ Add tag"],
    ["boss", { type: "array", items: { type: "string" } }, "+ Add bos"],
    ["data", { type: "array", items: { type: "string" } }, "+ Add data"],
  ])("a list named %s adds with %s", (name, schema, label) => {
    show(obj({ [name]: schema }));
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
  });

  it("a list without a name (inside a list) adds with the bare label", () => {
    const p = show(obj({ grid: { type: "array", items: { type: "array", items: { type: "integer" } } } }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add grid" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add" }));
    expect(p.values).toEqual({ grid: [[""]] });
  });

  it("keeps within minItems and maxItems, moves and removes", () => {
    const p = show(obj({ items: { type: "array", items: { type: "string" }, minItems: 2, maxItems: 3 } }));
    expect(p.values).toEqual({ items: ["", ""] });
    const add = screen.getByRole("button", { name: "+ Add item" }) as HTMLButtonElement;
    expect((screen.getByLabelText("Remove item 1") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("Remove item 2") as HTMLButtonElement).disabled).toBe(true);
    expect(add.disabled).toBe(false);
    fireEvent.click(add);
    expect(add.disabled).toBe(true);
    fireEvent.click(add);
    expect(p.values).toEqual({ items: ["", "", ""] });
    type("items item 1", "a");
    type("items item 2", "b");
    type("items item 3", "c");
    expect((screen.getByLabelText("Move item 1 up") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("Move item 3 down") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Move item 3 up"));
    expect(p.values).toEqual({ items: ["a", "c", "b"] });
    fireEvent.click(screen.getByLabelText("Move item 1 down"));
    expect(p.values).toEqual({ items: ["c", "a", "b"] });
    fireEvent.click(screen.getByLabelText("Remove item 2"));
    expect(p.values).toEqual({ items: ["c", "b"] });
    expect(add.disabled).toBe(false);
    expect((screen.getByLabelText("Remove item 1") as HTMLButtonElement).disabled).toBe(true);
  });

  it("draws object items as numbered boxes and seeds new items with their nested minimum", () => {
    const p = show(
      obj({
        rows: {
          type: "array",
          items: obj({ id: { type: "integer" }, tags: { type: "array", items: { type: "string" }, minItems: 1 } }),
        },
      }),
    );
    fireEvent.click(screen.getByRole("button", { name: "+ Add row" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add row" }));
    expect(p.values).toEqual({ rows: [{ id: "", tags: [""] }, { id: "", tags: [""] }] });
    expect(screen.getByText("#2")).toBeTruthy();
    fireEvent.change(screen.getAllByLabelText("tags item 1")[0], { target: { value: "x" } });
    expect(screen.getAllByLabelText("id")).toHaveLength(2);
    fireEvent.change(screen.getAllByLabelText("id")[1], { target: { value: "7" } });
    expect(p.values).toEqual({ rows: [{ id: "", tags: ["x"] }, { id: "7", tags: [""] }] });
    expect(JSON.parse(p.json)).toEqual({ rows: [{ tags: ["x"] }, { id: 7, tags: [null] }] });
  });

  it("a message shows under the item whose path it names", () => {
    show(obj({ rows: { type: "array", items: obj({ id: { type: "integer" } }), default: [{ id: 1 }, { id: 2 }] }, nums: { type: "array", items: { type: "integer" } } }));
    const ids = screen.getAllByLabelText("id");
    fireEvent.change(ids[1], { target: { value: "x" } });
    fireEvent.blur(ids[0]);
    expect(screen.queryByText(/is not a number/)).toBeNull();
    fireEvent.blur(ids[1]);
    expect(screen.getAllByText('rows[1].id: "x" is not a number')).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "+ Add num" }));
    type("nums item 1", "1e999");
    fireEvent.blur(input("nums item 1"));
    expect(screen.getByText('nums[0]: "1e999" is not a number')).toBeTruthy();
  });

  it("draws a tuple's items without move or remove controls", () => {
    const p = show(obj({ pair: { type: "array", prefixItems: [{ type: "string" }, { type: "integer" }] } }));
    expect(screen.queryByLabelText("Remove item 1")).toBeNull();
    expect(screen.queryByRole("button", { name: /Add/ })).toBeNull();
    type("pair item 2", "5");
    expect(p.values).toEqual({ pair: ["", "5"] });
  });
});

describe("unions", () => {
  const schema = obj({
    shape: {
      oneOf: [
        { title: "Circle", type: "object", properties: { r: { type: "number", default: 1 } } },
        { title: "Box", type: "object", properties: { w: { type: "integer", default: 4 }, h: { type: "integer" } } },
      ],
    },
  });

  it("switching the variant drops the old variant's values and fills the new one's defaults", () => {
    const p = show(schema);
    const select = screen.getByLabelText("shape variant") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Circle", "Box"]);
    expect(input("r").value).toBe("1");
    type("r", "2.5");
    expect(p.values).toEqual({ shape: { variant: 0, value: { r: "2.5" } } });
    fireEvent.change(select, { target: { value: "1" } });
    expect(p.values).toEqual({ shape: { variant: 1, value: { w: "4", h: "" } } });
    expect(input("w").value).toBe("4");
    expect(screen.queryByLabelText("r")).toBeNull();
    fireEvent.change(select, { target: { value: "0" } });
    expect(input("r").value).toBe("1");
  });

  it("a value that is not a choice shows variant 0, and an edit makes it one", () => {
    const p = show(schema, { shape: { variant: 9, value: { w: "1" } } });
    expect((screen.getByLabelText("shape variant") as HTMLSelectElement).value).toBe("0");
    expect(input("r").value).toBe("1");
    type("r", "3");
    expect(p.values).toEqual({ shape: { variant: 0, value: { r: "3" } } });
  });

  it("shows the variant's messages at the controls below it, after they lose focus", () => {
    show(obj({ n: { anyOf: [{ type: "integer" }, { type: "boolean" }] }, s: { oneOf: [{ type: "object", properties: { q: { type: "integer" } } }, { type: "string" }] } }));
    type("n", "abc");
    expect(screen.queryByText(/is not a number/)).toBeNull();
    fireEvent.blur(input("n"));
    expect(screen.getByText('n.value: "abc" is not a number')).toBeTruthy();
    type("q", "1.5");
    fireEvent.blur(input("q"));
    expect(screen.getByText('s.value.q: "1.5" is not an integer')).toBeTruthy();
  });
});

describe("maps", () => {
  const schema = obj({ env: { type: "object", additionalProperties: { type: "string" } } });

  it("renaming a key keeps its value and the row", () => {
    const p = show(schema, { env: { A: "1", B: "2" } });
    const key1 = input("env key 1");
    type("env key 1", "AA");
    expect(p.values).toEqual({ env: { AA: "1", B: "2" } });
    expect(input("env key 1")).toBe(key1);
    expect(input("env value 1").value).toBe("1");
    type("env value 2", "two");
    expect(p.values).toEqual({ env: { AA: "1", B: "two" } });
    expect(JSON.parse(p.json)).toEqual({ env: { AA: "1", B: "two" } });
  });

  it("duplicate keys: message, later row marked, reported as the map's own error, withdrawn when fixed", () => {
    const p = show(schema, { env: { A: "1", B: "2" } });
    type("env key 2", "A");
    expect(screen.getByText("Duplicate key — keys must be unique")).toBeTruthy();
    expect(input("env key 1").classList.contains("sf-key-duplicate")).toBe(false);
    expect(input("env key 2").classList.contains("sf-key-duplicate")).toBe(true);
    expect(p.extra).toEqual(new Map([["env", "env has duplicate keys"]]));
    expect(p.errors).toContain("env has duplicate keys");
    // The later row's value is the one kept.
    expect(p.values).toEqual({ env: { A: "2" } });
    type("env key 2", "C");
    expect(screen.queryByText("Duplicate key — keys must be unique")).toBeNull();
    expect(p.extra.size).toBe(0);
    // While both rows were A the value held one entry, the later row's; both rows take it.
    expect(p.values).toEqual({ env: { A: "2", C: "2" } });
  });

  it("a new row has an empty key until one is typed", () => {
    const p = show(schema);
    fireEvent.click(screen.getByRole("button", { name: "+ Add env" }));
    expect(screen.getByText("Empty key — every entry needs a key")).toBeTruthy();
    expect(input("env key 1").placeholder).toBe("key");
    expect(p.values).toEqual({ env: { "": "" } });
    expect(p.errors).toContain("env has an empty key");
    type("env key 1", "k");
    expect(screen.queryByText(/Empty key/)).toBeNull();
    expect(p.values).toEqual({ env: { k: "" } });
    fireEvent.click(screen.getByLabelText("Remove key 1"));
    expect(p.values).toEqual({ env: {} });
  });

  it("the report is withdrawn when the editor goes away, and a root map reports as (root)", () => {
    const reports: [string, string | null][] = [];
    const root = compileForm(obj({ "": { type: "object", additionalProperties: { type: "integer" } } }));
    const { unmount } = render(
      <ReportingHost root={root} reports={reports} start={{ "": { a: "1", b: "2" } }} />,
    );
    type("key 2", "a");
    expect(reports).toEqual([["(root)", "(root) has duplicate keys"]]);
    unmount();
    expect(reports).toEqual([
      ["(root)", "(root) has duplicate keys"],
      ["(root)", null],
    ]);
  });

  it("keys that name Object's own members are ordinary keys", () => {
    const start = JSON.parse('{"env":{"__proto__":"p","constructor":"c"}}');
    const p = show(schema, start);
    expect(input("env key 1").value).toBe("__proto__");
    expect(input("env value 1").value).toBe("p");
    fireEvent.click(screen.getByRole("button", { name: "+ Add env" }));
    type("env key 3", "toString");
    type("env value 3", "t");
    expect(JSON.parse(p.json)).toEqual(JSON.parse('{"env":{"__proto__":"p","constructor":"c","toString":"t"}}'));
    expect(Object.getPrototypeOf((p.values as Record<string, object>).env)).toBe(Object.prototype);
    type("env key 1", "x");
    expect(Object.keys((p.values as Record<string, object>).env)).toEqual(["x", "constructor", "toString"]);
  });

  it("follows key changes from outside, keeping rows that still have their key", () => {
    const root = compileForm(schema);
    const { rerender } = render(<Outside root={root} value={{ env: { A: "1", B: "2" } }} />);
    const keyB = input("env key 2");
    rerender(<Outside root={root} value={{ env: { B: "2", C: "3" } }} />);
    expect(input("env key 1")).toBe(keyB);
    expect([input("env key 1").value, input("env key 2").value]).toEqual(["B", "C"]);
  });
});

describe("leaves", () => {
  it("a switch for booleans, a read-only box for constants", () => {
    const p = show(obj({ on: { type: "boolean" }, kind: { const: { a: [1, "x"] } } }));
    const sw = screen.getByRole("switch", { name: "on" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(sw);
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(p.values).toEqual({ on: true, kind: "" });
    const box = screen.getByTestId("const-value") as HTMLInputElement;
    expect(box.value).toBe('{"a":[1,"x"]}');
    expect(box.readOnly).toBe(true);
    expect(JSON.parse(p.json)).toEqual({ on: true, kind: { a: [1, "x"] } });
  });

  it("an enum of numbers is labelled string, offers its texts and sends the number", () => {
    const p = show(obj({ level: { enum: [1, 2.5, 10] } }));
    expect(screen.getByText("string")).toBeTruthy();
    const select = screen.getByLabelText("level") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["", "Select…"],
      ["1", "1"],
      ["2.5", "2.5"],
      ["10", "10"],
    ]);
    fireEvent.change(select, { target: { value: "2.5" } });
    expect(p.json).toBe('{\n  "level": 2.5\n}');
  });

  it("numbers are text fields with a decimal keyboard and their bounds, keeping every digit", () => {
    const p = show(obj({ n: { type: "number", minimum: 0, maximum: 10, multipleOf: 0.5 }, i: { type: "integer" } }));
    const n = input("n");
    expect([n.type, n.inputMode, n.getAttribute("min"), n.getAttribute("max"), n.getAttribute("step")]).toEqual(["text", "decimal", "0", "10", "0.5"]);
    expect([n.getAttribute("autocapitalize"), n.getAttribute("autocorrect"), n.getAttribute("spellcheck")]).toEqual(["off", "off", "false"]);
    expect(input("i").getAttribute("step")).toBe("1");
    type("i", "9007199254740993");
    expect(p.json).toBe('{\n  "i": 9007199254740993\n}');
  });

  it.each<[string | undefined, string]>([
    ["date", "date"],
    ["date-time", "datetime-local"],
    ["email", "email"],
    ["uri", "url"],
    ["url", "url"],
    ["password", "password"],
    ["hostname", "text"],
    ["constructor", "text"],
    [undefined, "text"],
  ])("a string of format %s is an input of type %s", (format, inputType) => {
    show(obj({ s: { type: "string", ...(format ? { format } : {}) } }));
    expect(input("s").type).toBe(inputType);
  });

  it("refuses text beyond maxLength, counted in UTF-16 units", () => {
    const p = show(obj({ s: { type: "string", maxLength: 3 } }));
    type("s", "abc");
    type("s", "abcd");
    expect(input("s").value).toBe("abc");
    type("s", "a🙂");
    expect(p.values).toEqual({ s: "a🙂" });
    type("s", "ab🙂");
    expect(p.values).toEqual({ s: "a🙂" });
  });

  it("a field's message stays hidden until it loses focus once", () => {
    show(obj({ age: { type: "integer", minimum: 18 } }, ["age"]));
    type("age", "12");
    expect(screen.queryByText("age must be ≥ 18")).toBeNull();
    fireEvent.blur(input("age"));
    expect(screen.getByText("age must be ≥ 18")).toBeTruthy();
    type("age", "");
    expect(screen.getByText("age is required")).toBeTruthy();
    type("age", "20");
    expect(screen.queryByText(/age /)).toBeNull();
  });
});

describe("hostile forms", () => {
  it("fields named like Object's own members, and emoji names", () => {
    const schema = JSON.parse(
      '{"type":"object","properties":{"__proto__":{"type":"string"},"constructor":{"type":"object","properties":{"toString":{"type":"integer"}}},"🙂 x":{"type":"boolean"}}}',
    );
    const p = show(schema);
    type("__proto__", "p");
    type("toString", "3");
    fireEvent.click(screen.getByRole("switch", { name: "🙂 x" }));
    expect(p.json).toBe(JSON.stringify(JSON.parse('{"__proto__":"p","constructor":{"toString":3},"🙂 x":true}'), null, 2));
  });

  it("the deepest nesting the compiler accepts renders and edits at its full path", () => {
    let schema: Record<string, unknown> = { type: "string" };
    for (let i = 11; i >= 1; i--) schema = obj({ [`l${i}`]: schema });
    const p = show(obj({ l0: schema }));
    type("l11", "deep");
    let at: unknown = p.values;
    for (let i = 0; i <= 11; i++) at = (at as Record<string, unknown>)[`l${i}`];
    expect(at).toBe("deep");
    expect(p.json).toContain('"l11": "deep"');
  });

  it("lone surrogates in names and keys are kept as they are", () => {
    const p = show(obj({ "a\ud800": { type: "object", additionalProperties: { type: "string" } } }));
    fireEvent.click(screen.getByRole("button", { name: "+ Add a\ud800" }));
    type("a\ud800 key 1", "\udc00k");
    type("a\ud800 value 1", "v\ud83d");
    expect(p.values).toEqual({ "a\ud800": { "\udc00k": "v\ud83d" } });
    expect(p.json).toBe('{\n  "a\\ud800": {\n    "\\udc00k": "v\\ud83d"\n  }\n}');
  });

  it("a thousand fields render, each its own control", () => {
    const properties: Record<string, unknown> = {};
    for (let i = 0; i < 1000; i++) properties[`f${i}`] = { type: i % 2 ? "string" : "integer" };
    const p = show(obj(properties));
    expect(document.querySelectorAll("input.input")).toHaveLength(1000);
    // Found by selector: a label search over a thousand fields is slow in jsdom.
    fireEvent.change(document.querySelector('input[aria-label="f999"]')!, { target: { value: "last" } });
    expect((p.values as Record<string, string>).f999).toBe("last");
  });
});

// A form whose map reports are recorded in order.
function ReportingHost({ root, reports, start }: { root: ReturnType<typeof compileForm>; reports: [string, string | null][]; start: Record<string, unknown> }) {
  const [values, setValues] = useState<FormValue>(start as FormValue);
  return (
    <SchemaForm
      root={root}
      values={values}
      errors={[]}
      touched={new Set()}
      onTouch={() => {}}
      onExtraError={(p, m) => reports.push([p, m])}
      onChange={(path, v) => setValues((old) => setAtPath(old, path, v))}
    />
  );
}

// A form whose values are set from outside only.
function Outside({ root, value }: { root: ReturnType<typeof compileForm>; value: FormValue }) {
  return (
    <SchemaForm root={root} values={value} errors={[]} touched={new Set()} onTouch={() => {}} onExtraError={() => {}} onChange={() => {}} />
  );
}
