// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { countShownMatches, detectedLabel } from "../../result/card";
import { readJson, type JsonNode } from "../../result/json";
import { splitResult } from "../../result/splitResult";
import type { View } from "../../result/views";
import { createAppStore } from "../../store/appStore";
import { renderWithStore } from "../../test/renderWithStore";
import { detectedOf } from "./ResultCard";
import { ResultCard, ResultViewer } from "./ResultViewer";

const writeText = vi.fn<(text: string) => Promise<void>>();

beforeEach(() => {
  writeText.mockReset();
  writeText.mockResolvedValue(undefined);
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function node(json: string): JsonNode {
  const n = readJson(json);
  if (n === null) throw new Error("test answer is not JSON");
  return n;
}

type Content = Record<string, unknown>;
const text = (t: string): Content => ({ type: "text", text: t });
const tool = (...content: Content[]) => node(JSON.stringify({ content }));

const card = () => screen.getByTestId("result-card");
const body = () => screen.getByTestId("result-body");
const find = () => screen.getByPlaceholderText("Find in result…") as HTMLInputElement;
const search = (q: string) => fireEvent.change(find(), { target: { value: q } });
const viewButtons = () => within(body()).queryAllByRole("button").map((b) => b.textContent);
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

const LIST = JSON.stringify([
  { id: 1, name: "alpha" },
  { id: 2, name: "beta" },
]);

describe("ResultCard header", () => {
  it("names a tabular JSON answer and offers its table views", () => {
    render(<ResultCard answer={tool(text(LIST))} />);
    expect(within(card()).getByText(/Detected:/).textContent).toBe("✦ Detected: json");
    expect(viewButtons()).toEqual(["✦ Auto", "JSON", "Table", "CSV", "TSV", "XML", "Raw"]);
    expect(within(body()).getByText("→ json")).toBeTruthy();
    expect(body().querySelector("pre")?.textContent).toBe(JSON.stringify(JSON.parse(LIST), null, 2));
    expect(screen.getByText("1 block")).toBeTruthy();
  });

  it("offers no table for an object holding an object", () => {
    render(<ResultCard answer={tool(text('{"a":{"b":1}}'))} />);
    expect(viewButtons()).toEqual(["✦ Auto", "JSON", "XML", "Raw"]);
  });

  it.each([
    [false, "Result", "✓ ok"],
    [true, "Result · error", "✗ error"],
  ])("isError %s reads %s and %s", (isError, title, status) => {
    render(<ResultCard answer={node(JSON.stringify({ content: [text("boom")], isError }))} />);
    expect(within(card()).getByText(title)).toBeTruthy();
    expect(within(card()).getByText(status)).toBeTruthy();
    expect(card().classList.contains("result-card-error")).toBe(isError);
  });

  it("counts blocks and names the first block's kind when no block is text", () => {
    const image = { type: "image", mimeType: "image/png", data: "AAAA" };
    render(<ResultCard answer={tool(image, image, { type: "resource_link", uri: "file:///a" })} />);
    expect(screen.getByText("3 blocks")).toBeTruthy();
    expect(within(card()).getByText(/Detected:/).textContent).toBe("✦ Detected: image");
    expect(body().querySelectorAll("hr.result-rule")).toHaveLength(2);
  });
});

describe("short plain text", () => {
  it.each([
    ["ok", false],
    ["x".repeat(199), false],
    ["x".repeat(200), true],
    ["two\nlines", true],
    ["  ok  ", false],
  ])("%j has a View as bar: %s", (t, bar) => {
    render(<ResultCard answer={tool(text(t))} />);
    expect(within(body()).queryByText("View as") !== null).toBe(bar);
    expect(body().querySelector("pre")?.textContent).toBe(t);
  });
});

describe("Copy", () => {
  const image = { type: "image", mimeType: "image/png", data: "AAAA" };
  it.each([
    ["one text block", [text("only this")], "only this"],
    ["one text and one image", [text("the text"), image], "the text"],
    ["two text blocks", [text("a"), text("b")], null],
    ["an image alone", [image], null],
  ])("%s", async (_name, content, expected) => {
    const answer = tool(...content);
    render(<ResultCard answer={answer} />);
    press("Copy");
    await act(async () => {});
    const whole = JSON.stringify({ content }, null, 2);
    expect(writeText).toHaveBeenCalledWith(expected ?? whole);
  });

  it("reads Copied for 1500 ms after the copy", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    render(<ResultCard answer={tool(text("x"))} />);
    press("Copy");
    await act(async () => {});
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1499));
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });

  it("does not claim a copy the clipboard refused", async () => {
    writeText.mockRejectedValue(new Error("denied"));
    render(<ResultCard answer={tool(text("x"))} />);
    press("Copy");
    await act(async () => {});
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
  });
});

describe("find", () => {
  it("counts in the raw JSON with Raw on", () => {
    render(<ResultCard answer={tool(text("alpha"), text("beta"))} />);
    search('  "type"  ');
    expect(screen.getByText("0 matches")).toBeTruthy();
    expect(card().textContent).toContain('No matches for "type" in this view');
    press("Raw response");
    expect(screen.getByRole("button", { name: "Raw response" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("2 matches")).toBeTruthy();
    expect(card().textContent).not.toContain("No matches");
    expect(body().querySelectorAll("mark.hit")).toHaveLength(2);
    expect(body().textContent).toBe(JSON.stringify({ content: [text("alpha"), text("beta")] }, null, 2));
  });

  it.each([
    ["Markdown", "# Title\n\n- item alpha\n- item beta", "Raw", 1],
    ["HTML", "<p>alpha</p><script>var alpha = 1</script>", "Text", 1],
  ])("a %s view counts nothing until another view is chosen", (_name, t, other, n) => {
    render(<ResultCard answer={tool(text(t))} />);
    search("alpha");
    expect(screen.getByText("0 matches")).toBeTruthy();
    expect(card().querySelector(".result-no-match")?.textContent).toBe("No matches for alpha in this view");
    press(other);
    expect(screen.getByText(n === 1 ? "1 match" : `${n} matches`)).toBeTruthy();
    expect(card().querySelector(".result-no-match")).toBeNull();
    expect(body().querySelectorAll("mark.hit")).toHaveLength(n);
  });

  it("shows no count without a query and reads one match in the singular", () => {
    render(<ResultCard answer={tool(text("one alpha here"))} />);
    search("   ");
    expect(card().querySelector(".result-count")).toBeNull();
    search("ALPHA");
    expect(screen.getByText("1 match")).toBeTruthy();
    expect(body().querySelector("mark.hit")?.textContent).toBe("alpha");
  });

  it("highlights table cells and counts body cells only", () => {
    render(<ResultCard answer={tool(text("name,note\nalpha,x\nbeta,alpha"))} />);
    search("a");
    // Header cells are not counted: "name" holds an "a" but only body cells are searched.
    expect(screen.getByText("5 matches")).toBeTruthy();
    expect(body().querySelectorAll("td mark.hit")).toHaveLength(5);
    expect(body().querySelectorAll("th mark")).toHaveLength(0);
  });

  // The card counts from texts it keeps per block and view; the count must be the engine's.
  const MIXED = tool(
    text(LIST),
    text("name,note\nalpha,x\nbeta,alpha"),
    text("# alpha\n\nalpha"),
    text("<b>alpha</b>"),
    text("alpha"),
    { type: "image", data: "YWxwaGE=" },
  );
  it.each<[string, [number, View][]]>([
    ["a", []],
    ["alpha", []],
    ["alpha", [[0, "xml"], [1, "json"], [2, "raw"], [3, "text"]]],
    ["id", [[0, "table"], [1, "tsv"], [3, "markdown"]]],
    ["\"", [[0, "csv"], [1, "xml"], [3, "raw"]]],
  ])("matches the engine's count for %j with views %j", (q, chosen) => {
    render(<ResultCard answer={MIXED} />);
    const bars = body().querySelectorAll(".view-bar");
    const views = new Map<number, View>();
    const label: Record<string, string> = { xml: "XML", json: "JSON", raw: "Raw", text: "Text", table: "Table", tsv: "TSV", csv: "CSV", markdown: "Markdown" };
    for (const [i, v] of chosen) {
      fireEvent.click(within(bars[i] as HTMLElement).getByRole("button", { name: label[v] }));
      views.set(i, v);
    }
    search(q);
    const expected = countShownMatches(q, { raw: false, blocks: splitResult(MIXED).blocks, views });
    expect(screen.getByText(expected === 1 ? "1 match" : `${expected} matches`)).toBeTruthy();
  });
});

describe("labelled blocks", () => {
  it("labels prompt messages by role", () => {
    const answer = node(
      JSON.stringify({
        messages: [
          { role: "user", content: text("question") },
          { role: "assistant", content: text("x".repeat(300)) },
        ],
      }),
    );
    render(<ResultCard answer={answer} />);
    const labels = [...body().querySelectorAll(".block-label")].map((e) => e.textContent);
    expect(labels).toEqual(["user", "assistant"]);
    expect(screen.getByText("2 blocks")).toBeTruthy();
  });

  it("adds the structured content as a labelled JSON block", () => {
    const answer = node('{"content":[{"type":"text","text":"done"}],"structuredContent":{"n":1}}');
    render(<ResultCard answer={answer} />);
    const blocks = body().querySelectorAll(".result-block");
    expect(blocks).toHaveLength(2);
    expect(blocks[1].querySelector(".view-bar .block-label")?.textContent).toBe("structuredContent");
    expect(blocks[1].querySelector("pre")?.textContent).toBe('{\n  "n": 1\n}');
  });

  it("shows a resource's URI where it has no label", () => {
    const answer = node(JSON.stringify({ contents: [{ uri: "file:///notes.md", mimeType: "text/markdown", text: "# Notes\n\nbody" }] }));
    render(<ResultCard answer={answer} />);
    expect(body().querySelector(".view-bar .block-label")?.textContent).toBe("file:///notes.md");
    expect(body().querySelector(".md-body h1")?.textContent).toBe("Notes");
  });
});

describe("numbers keep their digits", () => {
  const BIG = "12345678901234567890123";
  const answerText = `{"content":[{"type":"text","text":"[{\\"id\\":${BIG},\\"f\\":1.50}]"}],"structuredContent":{"id":${BIG}}}`;

  it("in the JSON view, the table, Raw and Copy", async () => {
    const answer = node(answerText);
    render(<ResultCard answer={answer} />);
    const first = body().querySelectorAll(".result-block")[0] as HTMLElement;
    expect(first.querySelector("pre")?.textContent).toBe(`[\n  {\n    "id": ${BIG},\n    "f": 1.50\n  }\n]`);
    fireEvent.click(within(first).getByRole("button", { name: "Table" }));
    expect([...first.querySelectorAll("td")].map((td) => td.textContent)).toEqual([BIG, "1.50"]);
    fireEvent.click(within(first).getByRole("button", { name: "CSV" }));
    expect(first.querySelector("pre")?.textContent).toBe(`id,f\n${BIG},1.50`);
    press("Copy");
    await act(async () => {});
    expect(writeText.mock.calls[0][0]).toContain(`"id": ${BIG}`);
    press("Raw response");
    expect(body().textContent).toContain(`"id": ${BIG}`);
    expect(body().textContent).toContain(`\\"id\\":${BIG}`);
  });

  it("through the store's text, not its parsed value", () => {
    const store = createAppStore();
    store.setState({ resultText: answerText, result: JSON.parse(answerText) });
    renderWithStore(store, <ResultViewer />);
    expect(body().textContent).toContain(`"id": ${BIG}`);
    expect(body().textContent).not.toContain("12345678901234567000000");
  });
});

describe("other blocks", () => {
  it.each([
    ["image", undefined, "image result"],
    ["image", "chart", "chart"],
  ])("draws an %s labelled %s with alt %s and shows its data URL raw", (type, label, alt) => {
    const answer = node(
      JSON.stringify(
        label === undefined
          ? { content: [{ type, mimeType: "image/gif", data: "R0lG" }] }
          : { messages: [{ role: label, content: { type, mimeType: "image/gif", data: "R0lG" } }] },
      ),
    );
    render(<ResultCard answer={answer} />);
    const img = body().querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("data:image/gif;base64,R0lG");
    expect(img.getAttribute("alt")).toBe(alt);
    expect(screen.getByRole("button", { name: "Rendered" }).getAttribute("aria-pressed")).toBe("true");
    press("Raw");
    expect(body().querySelector("img")).toBeNull();
    expect(body().querySelector("pre")?.textContent).toBe("data:image/gif;base64,R0lG");
    press("Rendered");
    expect(body().querySelector("img")).not.toBeNull();
  });

  it("plays audio from its data URL, wav when the type is missing", () => {
    render(<ResultCard answer={tool({ type: "audio", data: "UklG" })} />);
    const audio = body().querySelector("audio") as HTMLAudioElement;
    expect(audio.getAttribute("src")).toBe("data:audio/wav;base64,UklG");
    expect(audio.hasAttribute("controls")).toBe(true);
  });

  it("shows a resource link's address and name", () => {
    render(<ResultCard answer={tool({ type: "resource_link", uri: "file:///a/b.txt", name: "b.txt" })} />);
    expect(within(body()).getByText("file:///a/b.txt").className).toContain("tone-accent");
    expect(within(body()).getByText("b.txt").className).toContain("tone-dim");
    expect(body().querySelector("a")).toBeNull();
  });

  it.each([
    [{ blob: "AAAAAA==" }, "4 bytes"],
    [{ blob: "AAAA", mimeType: "application/zip" }, "3 bytes · application/zip"],
    [{ blob: "AA AA\nAA", uri: "file:///x.bin", mimeType: "application/octet-stream" }, "4 bytes · application/octet-stream · file:///x.bin"],
    [{ blob: "", uri: "file:///empty" }, "0 bytes · file:///empty"],
  ])("describes the blob %j as %s", (contents, line) => {
    render(<ResultCard answer={node(JSON.stringify({ contents: [contents] }))} />);
    expect(body().textContent).toBe(line);
  });
});

describe("card state", () => {
  it("starts over when the answer changes and holds while it stands", () => {
    const first = tool(text(LIST));
    const { rerender } = render(<ResultCard answer={first} />);
    search("alpha");
    press("Table");
    press("Raw response");
    rerender(<ResultCard answer={first} />);
    expect(find().value).toBe("alpha");
    expect(screen.getByRole("button", { name: "Raw response" }).getAttribute("aria-pressed")).toBe("true");
    press("Raw response");
    expect(body().querySelector("table")).not.toBeNull();

    rerender(<ResultCard answer={tool(text(LIST))} />);
    expect(find().value).toBe("");
    expect(screen.getByRole("button", { name: "Raw response" }).getAttribute("aria-pressed")).toBe("false");
    expect(body().querySelector("table")).toBeNull();
    expect(within(body()).getByRole("button", { name: "✦ Auto" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("in the store view, starts over with a new answer text only", () => {
    const store = createAppStore();
    store.setState({ resultText: JSON.stringify({ content: [text(LIST)] }) });
    renderWithStore(store, <ResultViewer />);
    search("beta");
    act(() => store.setState({ running: true }));
    expect(find().value).toBe("beta");
    act(() => store.setState({ resultText: JSON.stringify({ content: [text("next")] }) }));
    expect(find().value).toBe("");
    expect(body().textContent).toBe("next");
  });

  it("in the store view, shows a text that is not JSON as itself", () => {
    const store = createAppStore();
    store.setState({ resultText: '{"content":[{"type":"te', result: null });
    renderWithStore(store, <ResultViewer />);
    expect(body().textContent).toBe('{"content":[{"type":"te');
  });
});

describe("hostile answers", () => {
  it("renders an answer nested 100,000 deep, as a whole and as a text block", () => {
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    const { unmount } = render(<ResultCard answer={node(deep)} />);
    expect(body().querySelector("pre")?.textContent).toBe(deep);
    search("[]");
    expect(screen.getByText("1 match")).toBeTruthy();
    unmount();
    render(<ResultCard answer={tool(text(deep))} />);
    press("XML");
    expect(body().querySelector("pre")?.textContent?.startsWith("<root>" + "<item>".repeat(32))).toBe(true);
    press("Raw response");
    expect(body().textContent?.length).toBeGreaterThan(200_000);
  });

  it("renders a 5 MB text and finds the one needle in it, counting in slices", async () => {
    const line = "lorem ipsum dolor sit amet 0123456789 ".repeat(3) + "\n";
    const big = line.repeat(Math.ceil((5 * 1024 * 1024) / line.length)) + "the needle\n" + line.repeat(10);
    render(<ResultCard answer={tool(text(big))} />);
    expect(body().querySelector("pre")?.textContent?.length).toBe(big.length);
    // Waits read the count alone: a text query would search the megabytes in every poll.
    const counted = (text: string) => waitFor(() => expect(card().querySelector(".result-count")?.textContent).toBe(text), { timeout: 20_000 });
    search("needle");
    expect(card().querySelector(".result-count")?.textContent).toBe("Counting…");
    await counted("1 match");
    expect(body().querySelector("mark.hit")?.textContent).toBe("needle");
    // Another query drops the first search; only the last one's count is shown.
    search("lorem");
    search("the needle");
    await counted("1 match");
    expect(body().querySelector("mark.hit")?.textContent).toBe("the needle");
  });

  it("keeps hostile key names as table headers and lone surrogates as text", () => {
    const rows = '[{"__proto__":"p","constructor":"c","toString":"t","\\ud800":"half 😀"}]';
    render(<ResultCard answer={tool(text(rows))} />);
    press("Table");
    expect([...body().querySelectorAll("th")].map((th) => th.textContent)).toEqual(["__proto__", "constructor", "toString", "\ud800"]);
    expect([...body().querySelectorAll("td")].map((td) => td.textContent)).toEqual(["p", "c", "t", "half 😀"]);
    search("😀");
    expect(screen.getByText("1 match")).toBeTruthy();
  });

  it("splits answers of any shape", () => {
    for (const shape of ['"just text"', "42", "null", "[]", '{"content":"x"}', '{"content":[null,1,{"type":"nope"}]}', '{"messages":[1,{"role":7}]}']) {
      const { unmount } = render(<ResultCard answer={node(shape)} />);
      expect(card()).toBeTruthy();
      unmount();
    }
  });
});

describe("detectedOf", () => {
  it.each([
    ['{"content":[{"type":"text","text":"[1,2]"}]}'],
    ['{"content":[{"type":"image","data":""},{"type":"text","text":"a,b\\n1,2"}]}'],
    ['{"content":[{"type":"audio","data":""}]}'],
    ['{"contents":[{"uri":"x","blob":"AAAA"}]}'],
    ['{"content":[{"type":"resource_link","uri":"x"},{"type":"text","text":"# h"}]}'],
    ['"<p>hi</p>"'],
  ])("names %s as the engine does", (json) => {
    const { blocks } = splitResult(node(json));
    expect(detectedOf(blocks)).toBe(detectedLabel(blocks));
  });
});
