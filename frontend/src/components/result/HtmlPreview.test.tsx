// @vitest-environment jsdom
import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HtmlPreview, previewDocument } from "./HtmlPreview";
import { ResultCard } from "./ResultCard";
import { readJson } from "../../result/json";

afterEach(cleanup);

const POLICY_META = /^<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline';[^"]*">/;

const HOSTILE =
  '<html><head><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/r"><link rel="stylesheet" href="http://127.0.0.1:9/s.css">' +
  '</head><body><img src="http://127.0.0.1:9/i.png"><form action="http://127.0.0.1:9/f"><button>go</button></form>' +
  "<script>parent.__ran = true</script><p>visible</p></body></html>";

describe("previewDocument", () => {
  it.each([
    ["<p>hi</p>", "", "<p>hi</p>"],
    ["<!DOCTYPE html><html><p>hi</p></html>", "<!DOCTYPE html>", "<html><p>hi</p></html>"],
    ["  \n<!doctype html>\n<p>x</p>", "  \n<!doctype html>", "\n<p>x</p>"],
    ["<div><!doctype html></div>", "", "<div><!doctype html></div>"],
    ["", "", ""],
  ])("puts the policy ahead of %j", (html, before, after) => {
    const doc = previewDocument(html);
    expect(doc.startsWith(before)).toBe(true);
    const rest = doc.slice(before.length);
    expect(rest).toMatch(POLICY_META);
    expect(rest.replace(POLICY_META, "")).toBe(after);
  });

  it("forbids forms, bases and every source but inline data", () => {
    const policy = /content="([^"]*)"/.exec(previewDocument(""))![1];
    const directives = new Map(policy.split(";").map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v.join(" ")]));
    expect(directives.get("default-src")).toBe("'none'");
    expect(directives.get("form-action")).toBe("'none'");
    expect(directives.get("base-uri")).toBe("'none'");
    expect(directives.get("script-src")).toBeUndefined();
    expect(directives.get("connect-src")).toBeUndefined();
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
