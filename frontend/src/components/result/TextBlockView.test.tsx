// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { View } from "../../result/views";
import type { TextBlock } from "./blockDerived";
import { TextBlockView } from "./TextBlockView";

afterEach(cleanup);

const CSV = "name,qty\nbolt,4\n\"nut, hex\",10";

function show(block: TextBlock, view: View, query = "") {
  const onViewChange = vi.fn<(v: View) => void>();
  const utils = render(<TextBlockView block={block} query={query} view={view} onViewChange={onViewChange} />);
  return { ...utils, onViewChange };
}

const pressed = () => screen.getAllByRole("button").filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.textContent);

describe("TextBlockView", () => {
  it.each<[View, string, string | null]>([
    ["auto", "✦ Auto", "table"],
    ["table", "Table", "table"],
    ["csv", "CSV", "pre"],
    ["json", "JSON", "pre"],
    ["xml", "XML", "pre"],
    ["raw", "Raw", "pre"],
  ])("marks the chosen view %s and draws it", (view, label, drawn) => {
    const { container } = show({ kind: "text", text: CSV }, view);
    expect(pressed()).toEqual([label]);
    expect(screen.queryByText("→ csv") !== null).toBe(view === "auto");
    expect(container.querySelector(drawn === "table" ? "table" : "pre")).not.toBeNull();
  });

  it.each<[View, string]>([
    ["csv", CSV],
    ["raw", CSV],
    ["tsv", "name\tqty\nbolt\t4\nnut, hex\t10"],
    ["json", '[\n  {\n    "name": "bolt",\n    "qty": "4"\n  },\n  {\n    "name": "nut, hex",\n    "qty": "10"\n  }\n]'],
    ["xml", "<rows>\n  <row><name>bolt</name><qty>4</qty></row>\n  <row><name>nut, hex</name><qty>10</qty></row>\n</rows>"],
  ])("shows a CSV text in the %s view as written or converted", (view, expected) => {
    const { container } = show({ kind: "text", text: CSV }, view);
    expect(container.querySelector("pre")?.textContent).toBe(expected);
  });

  it("draws the table with its header and body cells", () => {
    const { container } = show({ kind: "text", text: CSV }, "table", "bolt");
    expect([...container.querySelectorAll("th")].map((c) => c.textContent)).toEqual(["name", "qty"]);
    expect([...container.querySelectorAll("td")].map((c) => c.textContent)).toEqual(["bolt", "4", "nut, hex", "10"]);
    expect(container.querySelector("td mark.hit")?.textContent).toBe("bolt");
  });

  it("asks for the view pressed and changes nothing itself", () => {
    const { onViewChange } = show({ kind: "text", text: CSV }, "auto");
    fireEvent.click(screen.getByRole("button", { name: "TSV" }));
    expect(onViewChange).toHaveBeenCalledWith("tsv");
    expect(pressed()).toEqual(["✦ Auto"]);
  });

  it.each<[TextBlock, string | null]>([
    [{ kind: "text", text: CSV, label: "rows", uri: "file:///r.csv" }, "rows"],
    [{ kind: "text", text: CSV, uri: "file:///r.csv" }, "file:///r.csv"],
    [{ kind: "text", text: CSV }, null],
  ])("tags the bar with the label, else the URI", (block, tag) => {
    const { container } = show(block, "auto");
    expect(container.querySelector(".view-bar .block-label")?.textContent ?? null).toBe(tag);
  });

  it.each<[string, string, View[]]>([
    ["html", "<p>a</p>", ["auto", "html", "text", "markdown", "raw"]],
    ["markdown", "# a\n\nb", ["auto", "markdown", "raw"]],
    ["xml", "<?xml version=\"1.0\"?><a/>", ["auto", "xml", "raw"]],
    ["text", "plain ".repeat(50), ["auto", "raw", "markdown"]],
    ["tsv", "a\tb\n1\t2", ["auto", "table", "tsv", "csv", "json", "xml", "raw"]],
  ])("offers the %s views", (_f, text, views) => {
    show({ kind: "text", text }, "auto");
    const names: Record<View, string> = { auto: "✦ Auto", html: "HTML", text: "Text", markdown: "Markdown", raw: "Raw", xml: "XML", table: "Table", tsv: "TSV", csv: "CSV", json: "JSON" };
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(views.map((v) => names[v]));
  });

  it("renders HTML as Markdown in the Markdown view and a plain text as Markdown too", () => {
    const { container, unmount } = show({ kind: "text", text: "<h2>Title</h2><p>para <a href='javascript:x'>go</a></p>" }, "markdown");
    expect(container.querySelector(".md-body h2")?.textContent).toBe("Title");
    expect(container.querySelector("a, [href]")).toBeNull();
    unmount();
    const plain = show({ kind: "text", text: "plain *words* ".repeat(20) }, "markdown");
    expect(plain.container.querySelector(".md-body em")?.textContent).toBe("words");
  });

  it("draws a short plain text under its label without a bar", () => {
    const { container } = show({ kind: "text", text: "ok", label: "user" }, "auto", "O");
    expect(container.querySelector(".view-bar")).toBeNull();
    expect(container.querySelector(".block-label")?.textContent).toBe("user");
    expect(container.querySelector("pre mark.hit")?.textContent).toBe("o");
  });

  it.each<[string, string, string | null]>([
    ["a list of objects with few keys", JSON.stringify([{ a: 1 }, { b: 2 }]), null],
    [
      "a list whose rows each bring a key",
      JSON.stringify(Array.from({ length: 1500 }, (_, i) => ({ [`k${i}`]: i }))),
      "Too wide for a table: 1,500 columns, at most 1,000",
    ],
  ])("offers Table for %s, or shows why not", (_, text, refusal) => {
    show({ kind: "text", text }, "auto");
    const table = screen.getByRole("button", { name: "Table" }) as HTMLButtonElement;
    expect(table.disabled).toBe(refusal !== null);
    expect(table.getAttribute("title")).toBe(refusal);
    expect(screen.queryByRole("button", { name: "CSV" }) === null).toBe(refusal !== null);
  });
});
