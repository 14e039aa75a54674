// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import readme50k from "./fixtures/readme-50k.md?raw";
import readme6k from "./fixtures/readme-6k.md?raw";
import { MarkdownBlock, MarkdownInline } from "./Markdown";

afterEach(cleanup);

const PIXEL = "data:image/png;base64,iVBORw0KGgo=";

// Nothing drawn from Markdown may carry a way to leave the page or run code.
function expectInert(root: HTMLElement) {
  for (const el of root.querySelectorAll("*")) {
    for (const attr of el.getAttributeNames()) {
      expect(attr === "href" || attr.startsWith("on") || attr === "style" && /url\(/i.test(el.getAttribute(attr) ?? "")).toBe(false);
    }
  }
  expect(root.querySelector("a, script, iframe, object, embed, form")).toBeNull();
}

describe.each([
  ["MarkdownBlock", MarkdownBlock, "md-body"],
  ["MarkdownInline", MarkdownInline, "md-inline"],
])("%s", (_name, View, className) => {
  it("draws in its own class", () => {
    const { container } = render(<View text="**bold** and *em*" />);
    const root = container.firstElementChild as HTMLElement;
    expect(root.classList.contains(className)).toBe(true);
    expect(root.querySelector("strong")?.textContent).toBe("bold");
    expect(root.querySelector("em")?.textContent).toBe("em");
  });

  it.each([
    ["[run](javascript:alert(1))", "run", ""],
    ["[mail](mailto:a@example.com)", "mail", "mailto:a@example.com"],
    ["[site](https://example.com/x)", "site", "https://example.com/x"],
    ["[page](docs/readme.md)", "page", "docs/readme.md"],
    ["<https://example.com/auto>", "https://example.com/auto", "https://example.com/auto"],
    ["[data](data:text/html,hi)", "data", ""],
  ])("draws the link %s as a span titled with its filtered target", (text, shown, title) => {
    const { container } = render(<View text={text} />);
    const link = container.querySelector(".md-link") as HTMLElement;
    expect(link.tagName).toBe("SPAN");
    expect(link.textContent).toBe(shown);
    expect(link.getAttribute("title")).toBe(title);
    expectInert(container);
  });

  it("shows raw HTML as literal text", () => {
    const html = '<script>window.__ran = 1</script><img src="http://127.0.0.1:9/x.png" onerror="window.__ran = 1">';
    const { container } = render(<View text={`before ${html} after\n\n<div onclick="x()">block</div>`} />);
    expect(container.textContent).toContain("<script>window.__ran = 1</script>");
    expect(container.textContent).toContain('<div onclick="x()">block</div>');
    expect(container.firstElementChild!.querySelector("img, script, div")).toBeNull();
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
    expectInert(container);
  });

  it.each([
    ["![chart](http://127.0.0.1:9/c.png)", "🖼 chart — only inline data: images are shown", "http://127.0.0.1:9/c.png"],
    ["![](https://example.com/c.png)", "🖼 image — only inline data: images are shown", "https://example.com/c.png"],
    ["![evil](javascript:alert(1))", "🖼 evil — only inline data: images are shown", ""],
    ["![page](data:text/html;base64,PGI+)", "🖼 page — only inline data: images are shown", ""],
  ])("draws the image %s as a placeholder box", (text, shown, title) => {
    const { container } = render(<View text={text} />);
    expect(container.querySelector("img")).toBeNull();
    const box = container.querySelector(".md-image-box") as HTMLElement;
    expect(box.textContent).toBe(shown);
    expect(box.getAttribute("title")).toBe(title);
  });

  it("draws an inline data: image", () => {
    const { container } = render(<View text={`![dot](${PIXEL})`} />);
    const img = container.querySelector("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe(PIXEL);
    expect(img.getAttribute("alt")).toBe("dot");
    expect(img.classList.contains("md-image")).toBe(true);
  });

  it("keeps hostile names and broken text as text", () => {
    const text = "# `__proto__`\n\n- constructor\n- toString\n\n`\ud800` [x](\udc00) 😀";
    const { container } = render(<View text={text} />);
    expect(container.textContent).toContain("__proto__");
    expect(container.textContent).toContain("toString");
    expect(container.querySelectorAll("li")).toHaveLength(2);
    expectInert(container);
  });
});

describe("MarkdownBlock", () => {
  it("draws CommonMark only: headings, code, quotes and rules, but no GFM tables", () => {
    const text = "# One\n\n###### Six\n\n```\ncode line\n```\n\n> quoted\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n1. first\n2. second";
    const { container } = render(<MarkdownBlock text={text} />);
    expect(container.querySelector("h1")?.textContent).toBe("One");
    expect(container.querySelector("h6")?.textContent).toBe("Six");
    expect(container.querySelector("pre code")?.textContent).toBe("code line\n");
    expect(container.querySelector("blockquote")?.textContent?.trim()).toBe("quoted");
    expect(container.querySelector("hr")).not.toBeNull();
    expect(container.querySelector("table")).toBeNull();
    expect(container.querySelectorAll("ol li")).toHaveLength(2);
  });
});

describe("Markdown a renderer cannot draw in time", () => {
  it.each([
    ["a hundred thousand quotes", ">".repeat(100000) + " x"],
    ["a long document", "# Title\n\nSome *text*.\n\n".repeat(6000)],
  ])("%s is shown as it stands, in the block and inline", (_name, text) => {
    for (const View of [MarkdownBlock, MarkdownInline]) {
      const view = render(<View text={text} />);
      expect(view.container.querySelector("pre")?.textContent).toBe(text);
      expect(view.container.textContent).toContain("Shown as text: too long, too deeply nested or too intricate to draw as Markdown.");
      expect(view.container.querySelector("h1, blockquote")).toBeNull();
      view.unmount();
    }
  });
});

describe("a dense README", () => {
  // Headings, tables of contents, argument lists, fenced examples and links, as servers ship them.
  it.each([
    ["of 6 KB", readme6k, 10, 4],
    ["of 50 KB", readme50k, 56, 68],
  ])("%s is drawn as Markdown", (_name, text, headings, fences) => {
    const { container } = render(<MarkdownBlock text={text} />);
    expect(container.textContent).not.toContain("Shown as text");
    expect(container.querySelector("pre.md-plain")).toBeNull();
    expect(container.querySelector("h1")?.textContent).toBe(text.slice(2, text.indexOf("\n")));
    expect(container.querySelectorAll("h2").length).toBe(headings);
    expect(container.querySelectorAll("pre > code").length).toBe(fences);
    expect(container.querySelectorAll("li").length).toBeGreaterThan(30);
    expect(container.querySelector(".md-link")).not.toBeNull();
    expect(container.querySelector("strong, em")).not.toBeNull();
  });
});
