// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { countMatches } from "../../result/search";
import { Preformatted } from "./Preformatted";

afterEach(cleanup);

// Lines of varied length with matches, an "İ" (two units lower-cased) and an emoji on
// the lines around every 400-line boundary, where a long text is cut into runs.
function longText(lines: number): string {
  const out: string[] = [];
  for (let i = 0; i < lines; ++i) {
    const edge = i % 400 >= 398 || i % 400 <= 1;
    out.push(`${i} ${"x".repeat(i % 170)} needle${edge ? " İneedle 😀needle" : ""}${i % 97 === 0 ? "" : " tail"}`);
  }
  return out.join("\n");
}

describe("Preformatted", () => {
  it.each([
    ["a short text", "one needle\ntwo NEEDLE", "needle"],
    ["a long text ending in a line break", longText(3000) + "\n", "needle"],
    ["a long text without one", longText(2401), "needle"],
    ["a long text with an empty query", longText(1200), ""],
    ["a long text of empty lines", "\n".repeat(70000) + "needle", "needle"],
    ["a long single line", "needle ".repeat(20000), "needle"],
  ])("%s keeps every character and marks every match", (_, text, query) => {
    const { container } = render(<Preformatted text={text} query={query} />);
    const pre = container.querySelector("pre")!;
    expect(pre.textContent).toBe(text);
    expect(pre.querySelectorAll("mark.hit").length).toBe(countMatches(text, query));
    for (const mark of pre.querySelectorAll("mark.hit")) expect(mark.textContent!.toLowerCase()).toBe(query);
  });

  it("lays a long text out in runs of whole lines", () => {
    const text = longText(3000);
    const { container } = render(<Preformatted text={text} query="needle" />);
    const runs = [...container.querySelectorAll(".result-pre-run")];
    expect(runs.length).toBeGreaterThan(1);
    for (const run of runs.slice(0, -1)) expect(run.textContent!.endsWith("\n")).toBe(true);
  });
});
