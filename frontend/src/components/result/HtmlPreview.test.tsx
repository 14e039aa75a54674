// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HtmlPreview, PREVIEW_POLICY, prependPolicy, previewDocument } from "./HtmlPreview";
import { ResultCard } from "./ResultCard";
import { readJson } from "../../result/json";

afterEach(cleanup);

const POLICY_META = /^<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline';[^"]*">/;

const HOSTILE =
  '<html><head><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/r"><link rel="stylesheet" href="http://127.0.0.1:9/s.css">' +
  '</head><body><img src="http://127.0.0.1:9/i.png"><form action="http://127.0.0.1:9/f"><button>go</button></form>' +
  "<script>parent.__ran = true</script><p>visible</p></body></html>";

describe("prependPolicy", () => {
  it.each([
    ["<p>hi</p>", "", "<p>hi</p>"],
    ["<!DOCTYPE html><html><p>hi</p></html>", "<!DOCTYPE html>", "<html><p>hi</p></html>"],
    ["  \n<!doctype html>\n<p>x</p>", "  \n<!doctype html>", "\n<p>x</p>"],
    ["<div><!doctype html></div>", "", "<div><!doctype html></div>"],
    ["", "", ""],
  ])("puts the policy ahead of %j", (html, before, after) => {
    const doc = prependPolicy(html);
    expect(doc.startsWith(before)).toBe(true);
    const rest = doc.slice(before.length);
    expect(rest).toMatch(POLICY_META);
    expect(rest.replace(POLICY_META, "")).toBe(after);
  });
});

describe("previewDocument", () => {
  const parse = (text: string) => new DOMParser().parseFromString(text, "text/html");

  it.each([
    [HOSTILE, false],
    ["<!DOCTYPE html>" + HOSTILE, true],
    ['<p>a</p><link rel="preconnect" href="http://127.0.0.1:9/"><link rel="dns-prefetch" href="//127.0.0.1:9">', false],
    ['<meta http-equiv="Content-Security-Policy" content="default-src *"><p>a</p>', false],
    ["", false],
  ])("puts the policy first and takes out links and refreshes: %j", (html, doctype) => {
    const out = previewDocument(html);
    expect(out.startsWith("<!DOCTYPE html>")).toBe(doctype);
    const doc = parse(out);
    const first = doc.head.firstElementChild!;
    expect(first.tagName).toBe("META");
    expect(first.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(first.getAttribute("content")).toBe(PREVIEW_POLICY);
    expect(doc.querySelectorAll("meta[http-equiv]")).toHaveLength(1);
    expect(doc.querySelector("link")).toBeNull();
    expect(doc.body.textContent).toBe(parse(html).body.textContent);
  });

  it.each([
    ["a root-relative link", '<a href="/index.html">app page</a>', "a"],
    ["a link to the icon", '<a href="/favicon.ico">icon</a>', "a"],
    ["a fragment, resolved against the page's own address", '<a href="#x" id="x">here</a>', "a"],
    ["an image map's area", '<map name="m"><area href="/index.html" alt="area"></map>', "area"],
    ["an SVG anchor", '<svg><a href="/index.html"><text>svg</text></a></svg>', "a"],
    ["an SVG anchor in the old spelling", '<svg xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="/index.html"><text>x</text></a></svg>', "a"],
    ["a MathML link", '<math><mi href="/index.html">m</mi></math>', "mi"],
    ["an upper-case attribute", '<A HREF="/index.html">up</A>', "a"],
  ])("leaves %s nothing to follow", (_name, html, tag) => {
    const doc = parse(previewDocument(html));
    const el = doc.body.querySelector(tag)!;
    expect(el).not.toBeNull();
    expect(el.getAttributeNames().filter((n) => /href$/i.test(n))).toEqual([]);
    expect(doc.body.textContent).toBe(parse(html).body.textContent);
  });

  it("keeps the sources of what is drawn, which are loads the policy governs", () => {
    const doc = parse(previewDocument('<svg><image href="data:image/png;base64,AA"/><use href="#s"/></svg>'));
    expect(doc.querySelector("image")?.getAttribute("href")).toBe("data:image/png;base64,AA");
    expect(doc.querySelector("use")?.getAttribute("href")).toBe("#s");
  });

  it("keeps what is drawn", () => {
    const doc = parse(previewDocument('<h1 style="color:red">T</h1><img src="data:image/png;base64,AA" alt="a"><form><button>go</button></form>'));
    expect(doc.querySelector("h1")?.getAttribute("style")).toBe("color:red");
    expect(doc.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,AA");
    expect(doc.querySelector("form button")?.textContent).toBe("go");
  });

  it("forbids forms, bases and every source but inline data", () => {
    const directives = new Map(PREVIEW_POLICY.split(";").map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v.join(" ")]));
    expect(directives.get("default-src")).toBe("'none'");
    expect(directives.get("form-action")).toBe("'none'");
    expect(directives.get("base-uri")).toBe("'none'");
    expect(directives.get("script-src")).toBeUndefined();
    expect(directives.get("connect-src")).toBeUndefined();
  });

  it("survives a deeply nested document", () => {
    // jsdom parses deep nesting in quadratic time (browsers cap the depth), so the depth here is modest.
    const deep = "<div>".repeat(2_000) + "x";
    const out = previewDocument(deep);
    expect(out).toContain(PREVIEW_POLICY);
    expect(out).toContain("x");
  });
});

describe("HtmlPreview", () => {
  it("frames the document in a sandbox that allows nothing", () => {
    const { container } = render(<HtmlPreview html={HOSTILE} />);
    const frame = container.querySelector("iframe") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("title")).toBe("HTML preview");
    expect(frame.getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(frame.hasAttribute("src")).toBe(false);
    expect(frame.getAttribute("srcdoc")).toBe(previewDocument(HOSTILE));
    expect((window as unknown as { __ran?: boolean }).__ran).toBeUndefined();
  });

  it("is what an HTML answer shows, and its Text view drops script and style", () => {
    const answer = readJson(JSON.stringify({ content: [{ type: "text", text: HOSTILE + "<style>p{}</style>" }] }))!;
    const { container, getByRole } = render(<ResultCard answer={answer} />);
    expect(container.querySelector("iframe")?.getAttribute("sandbox")).toBe("");
    fireEvent.click(getByRole("button", { name: "Text" }));
    expect(container.querySelector("iframe")).toBeNull();
    const shown = container.querySelector("[data-testid=result-body] pre")?.textContent ?? "";
    expect(shown).toContain("visible");
    expect(shown).not.toContain("__ran");
    expect(shown).not.toContain("p{}");
  });
});
