// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { compileInputSchema, parseJsonValue, type FormNode } from "../../schema";
import { SchemaReference } from "./SchemaReference";

afterEach(cleanup);

const schema = {
  type: "object",
  required: ["query"],
  properties: {
    query: { type: "string", description: "What to search for" },
    mode: { enum: ["fast", "deep search"], description: "Search depth" },
    opts: { type: "object", properties: { limit: { type: "integer" } } },
  },
};

function rootOf(s: unknown): FormNode[] | null {
  const r = compileInputSchema(s);
  return r.kind === "form" ? r.root : null;
}

const find = (q: string) => fireEvent.change(screen.getByPlaceholderText("Find in schema…"), { target: { value: q } });
const count = () => screen.queryByTestId("schema-find-count")?.textContent ?? null;
const marks = () => [...document.querySelectorAll("mark.hit")].map((m) => m.textContent);

describe("SchemaReference", () => {
  it("opens on Typed rows when the schema compiles", () => {
    render(<SchemaReference schema={schema} root={rootOf(schema)} />);
    expect(document.body.textContent).toContain("Read-only · from the server's inputSchema");
    expect(screen.getByText("inputSchema").classList.contains("mono")).toBe(true);
    expect(screen.getByTestId("schema-sub-typed").classList.contains("active")).toBe(true);
    expect(screen.queryByTestId("schema-json")).toBeNull();
    const rows = [...document.querySelectorAll(".sr-row")].map((r) => r.textContent);
    expect(rows).toEqual([
      "queryrequiredstringWhat to search for",
      "modestringenum: fast  |  deep searchSearch depth",
      "optsobject",
      "opts.limitinteger",
    ]);
  });

  it("counts and marks matches in names, enum values and descriptions, not in type chips", () => {
    render(<SchemaReference schema={schema} root={rootOf(schema)} />);
    expect(count()).toBeNull();
    find("  SEARCH ");
    expect(count()).toBe("3 matches");
    expect(marks()).toEqual(["search", "search", "Search"]);
    find("limit");
    expect(count()).toBe("1 match");
    find("string");
    expect(count()).toBe("0 matches");
    expect(marks()).toEqual([]);
  });

  it("JSON shows the schema indented by two, digits kept, matches counted in that text", () => {
    const s = parseJsonValue('{"type":"object","properties":{"id":{"type":"integer","maximum":9007199254740993}}}');
    render(<SchemaReference schema={s} root={rootOf(JSON.parse('{"type":"object","properties":{"id":{"type":"integer"}}}'))} />);
    fireEvent.click(screen.getByTestId("schema-sub-json"));
    const pre = screen.getByTestId("schema-json");
    expect(pre.textContent).toBe(
      '{\n  "type": "object",\n  "properties": {\n    "id": {\n      "type": "integer",\n      "maximum": 9007199254740993\n    }\n  }\n}',
    );
    find("type");
    expect(count()).toBe("2 matches");
    expect(pre.querySelectorAll("mark.hit")).toHaveLength(2);
    fireEvent.click(screen.getByTestId("schema-sub-typed"));
    expect(count()).toBe("0 matches");
  });

  it("a schema that does not compile shows only JSON, without the toggle", () => {
    const bad = { type: "object", properties: { x: { if: {}, then: {} } } };
    render(<SchemaReference schema={bad} root={rootOf(bad)} />);
    expect(screen.queryByTestId("schema-sub-typed")).toBeNull();
    expect(screen.queryByTestId("schema-sub-json")).toBeNull();
    expect(screen.getByTestId("schema-json").textContent).toContain('"if": {}');
  });

  it("a tool without a schema shows null", () => {
    render(<SchemaReference schema={undefined} root={null} />);
    expect(screen.getByTestId("schema-json").textContent).toBe("null");
  });

  it("hostile names and emoji are searched and marked whole", () => {
    const s = JSON.parse('{"type":"object","properties":{"__proto__":{"type":"string","description":"🙂🙂 x"},"toString":{"const":"İi"}}}');
    render(<SchemaReference schema={s} root={rootOf(s)} />);
    expect([...document.querySelectorAll(".sr-name .mono")].map((n) => n.textContent)).toEqual(["__proto__", "toString"]);
    find("🙂");
    expect(count()).toBe("2 matches");
    expect(marks()).toEqual(["🙂", "🙂"]);
    find("i");
    expect(count()).toBe("3 matches");
  });

  it("shows a hundred-thousand-value enum in part and counts its matches in full", () => {
    const big = { type: "object", properties: { code: { enum: Array.from({ length: 100_000 }, (_, i) => `v${i}`) } } };
    render(<SchemaReference schema={big} root={rootOf(big)} />);
    const row = () => document.querySelector(".sr-row")!;
    expect(row().querySelectorAll(".sr-enum > span:not(.sr-enum-note)")).toHaveLength(50);
    expect(row().textContent).toContain("v49  … 99,950 more of 100,000 values");
    find("v1234");
    expect(count()).toBe("11 matches");
    expect(marks()).toHaveLength(11);
    expect(row().textContent).toContain("v12349  11 of 100,000 values hold it");
  });

  it("counts every match of a huge JSON schema in slices and marks them, drawing the text in chunks", async () => {
    const big = { type: "object", properties: { code: { enum: Array.from({ length: 30_000 }, (_, i) => `v${i}`) } } };
    render(<SchemaReference schema={big} root={rootOf(big)} />);
    fireEvent.click(screen.getByTestId("schema-sub-json"));
    const pre = screen.getByTestId("schema-json");
    expect(pre.textContent).toBe(JSON.stringify(big, null, 2));
    expect(pre.querySelectorAll(".pre-chunk").length).toBeGreaterThan(10);
    find("v");
    expect(count()).toBe("Counting…");
    await waitFor(() => expect(count()).toBe("30000 matches"), { timeout: 10_000 });
    // Outside a browser every chunk counts as in sight, so every match is marked.
    expect(new Set(marks())).toEqual(new Set(["v"]));
    expect(marks()).toHaveLength(30_000);
    find("v29999");
    await waitFor(() => expect(count()).toBe("1 match"), { timeout: 10_000 });
    expect(marks()).toEqual(["v29999"]);
  });

  it.each([
    ["a value's start", "v1", 11_111],
    ["inside values, twice in some", "99", 3_719],
    ["one whole value", '"v77777"', 0],
    ["a value and the next", "v1v2", 0],
  ])("counts the matches of %s in a long enum value by value", (_name, query, matches) => {
    const values = Array.from({ length: 100_000 }, (_, i) => `v${i}`);
    const big = { type: "object", properties: { code: { enum: values } } };
    render(<SchemaReference schema={big} root={rootOf(big)} />);
    find(query);
    const expected = values.reduce((n, v) => n + (v.split(query).length - 1), 0);
    expect(expected).toBe(matches);
    expect(count()).toBe(matches === 1 ? "1 match" : `${matches} matches`);
    const shown = [...document.querySelectorAll(".sr-enum > span:not(.sr-enum-note)")].map((s) => s.textContent!.replace(/^ {2}\| {2}/, ""));
    expect(shown).toEqual(values.filter((v) => v.includes(query)).slice(0, 50));
  });
});
