// @vitest-environment jsdom
// The highlight registry stood in for by plain sets: jsdom has none, the window has one.
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ColouredJson } from "./ColouredJson";
import { colourRuns } from "./colourRuns";
import { highlightsAvailable, LATER_RANGES_PER_TASK, paintRuns } from "./tokenHighlights";

type G = { CSS?: unknown; Highlight?: unknown };
const g = globalThis as unknown as G;
const saved = { CSS: g.CSS, Highlight: g.Highlight };

afterEach(() => {
  cleanup();
  g.CSS = saved.CSS;
  g.Highlight = saved.Highlight;
});

function installRegistry(): Map<string, Set<StaticRange>> {
  const highlights = new Map<string, Set<StaticRange>>();
  g.CSS = { highlights };
  g.Highlight = class extends Set<StaticRange> {};
  return highlights;
}

describe("paintRuns", () => {
  it("is off without a registry", () => {
    expect(highlightsAvailable()).toBe(false);
  });

  it("paints each coloured run as a range of the one text node and takes them out again", () => {
    const highlights = installRegistry();
    expect(highlightsAvailable()).toBe(true);
    const text = '{"k": "v", "n": [1, null]}';
    const node = document.createTextNode(text);
    const undo = paintRuns(node, colourRuns(text));
    const painted = [...highlights].map(([cls, set]) => [cls, [...set].map((r) => (r.startContainer === node ? text.slice(r.startOffset, r.endOffset) : "?"))]);
    expect(painted).toEqual([
      ["jt-key", ['"k"', '"n"']],
      ["jt-string", ['"v"']],
      ["jt-number", ["1"]],
      ["jt-literal", ["null"]],
    ]);
    // A second pane shares the sets; taking one pane out leaves the other's ranges.
    const other = document.createTextNode('"x"');
    const undoOther = paintRuns(other, colourRuns('"x"'));
    undo();
    expect([...highlights].map(([cls, set]) => [cls, set.size])).toEqual([
      ["jt-key", 0],
      ["jt-string", 1],
      ["jt-number", 0],
      ["jt-literal", 0],
    ]);
    undoOther();
    expect([...highlights.values()].every((s) => s.size === 0)).toBe(true);
  });
});

describe("paintRuns on a large body", () => {
  const total = (h: Map<string, Set<StaticRange>>) => [...h.values()].reduce((n, set) => n + set.size, 0);
  // One key and one number per line: two ranges a line.
  const text = Array.from({ length: 3000 }, (_, i) => `"k${i}": ${i},`).join("\n");
  const firstEnd = text.indexOf("\n", text.indexOf("\n") + 1);

  it("paints the first lines at once and the rest in later tasks, a batch each", () => {
    vi.useFakeTimers();
    try {
      const highlights = installRegistry();
      const node = document.createTextNode(text);
      const runs = colourRuns(text);
      const coloured = runs.filter((r) => r.cls !== null).length;
      const undo = paintRuns(node, runs, firstEnd);
      expect(total(highlights)).toBe(4);
      vi.advanceTimersToNextTimer();
      expect(total(highlights)).toBeLessThanOrEqual(4 + LATER_RANGES_PER_TASK);
      vi.runAllTimers();
      expect(total(highlights)).toBe(coloured);
      undo();
      expect(total(highlights)).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("taken out before the later tasks ran, it leaves no range and paints nothing more", () => {
    vi.useFakeTimers();
    try {
      const highlights = installRegistry();
      const undo = paintRuns(document.createTextNode(text), colourRuns(text), firstEnd);
      undo();
      vi.runAllTimers();
      expect(total(highlights)).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("ColouredJson", () => {
  it("keeps the text one node under painted ranges where highlights exist", () => {
    const highlights = installRegistry();
    const text = '{"k": [1, "v"]}';
    const view = render(<pre><ColouredJson text={text} /></pre>);
    const pre = view.container.querySelector("pre")!;
    expect(pre.textContent).toBe(text);
    expect(pre.querySelectorAll("span")).toHaveLength(1);
    expect(pre.firstElementChild!.childNodes).toHaveLength(1);
    expect([...highlights.values()].reduce((n, set) => n + set.size, 0)).toBe(3);
    view.unmount();
    expect([...highlights.values()].reduce((n, set) => n + set.size, 0)).toBe(0);
  });

  it("draws spans for the coloured runs where they do not", () => {
    const text = '{"k": [1, "v"]}';
    const view = render(<pre><ColouredJson text={text} /></pre>);
    const pre = view.container.querySelector("pre")!;
    expect(pre.textContent).toBe(text);
    expect([...pre.querySelectorAll("span")].map((s) => [s.className, s.textContent])).toEqual([
      ["jt-key", '"k"'],
      ["jt-number", "1"],
      ["jt-string", '"v"'],
    ]);
  });
});
