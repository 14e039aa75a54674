// An HTML answer drawn as a page of its own. The frame's sandbox allows nothing (no
// scripts, forms, pop-ups or same origin), and a policy at the head of its document stops
// every load, since a srcdoc frame's document also answers to the page's own, looser
// policy. Links and refreshes are taken out before that: some link hints (preconnect,
// prefetch) are not governed by a policy everywhere, and a server's HTML must not reach
// the network at all. Anchors lose their targets: a srcdoc document resolves a relative
// link against the page's own address, and following one would load the application's
// own page and files into the frame, which no policy inside the frame can stop.
import { memo, useMemo } from "react";

export const PREVIEW_POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'";
const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">`;

// A doctype must stay first or the page falls into quirks mode; the policy follows it.
const LEADING_DOCTYPE = /^\s*<!doctype[^>]*>/i;

/** The text with the policy ahead of anything it holds, for where no parser is at hand. */
export function prependPolicy(html: string): string {
  const doctype = LEADING_DOCTYPE.exec(html);
  if (doctype === null) return POLICY_META + html;
  return doctype[0] + POLICY_META + html.slice(doctype[0].length);
}

// What makes an element something to follow: the target of an HTML or SVG anchor or an
// area, or of any MathML element, in either spelling. Other elements' sources (an SVG image,
// a use) are loads, which the policy stops.
const LINK_ATTRIBUTES = ["href", "xlink:href"];
const MATHML = "http://www.w3.org/1998/Math/MathML";
const isLink = (el: Element) => el.localName === "a" || el.localName === "area" || el.namespaceURI === MATHML;

/**
 * The frame's document: the HTML parsed into an inert document (no window, nothing runs
 * or loads), without link elements, http-equiv metas or link targets, the policy first in
 * its head.
 */
export function previewDocument(html: string): string {
  if (typeof DOMParser === "undefined") return prependPolicy(html);
  try {
    const doc = new DOMParser().parseFromString(html, "text/html");
    for (const el of doc.querySelectorAll("link, meta[http-equiv]")) el.remove();
    for (const el of doc.querySelectorAll("*")) {
      if (!isLink(el)) continue;
      for (const name of el.getAttributeNames()) if (LINK_ATTRIBUTES.includes(name.toLowerCase())) el.removeAttribute(name);
    }
    const meta = doc.createElement("meta");
    meta.setAttribute("http-equiv", "Content-Security-Policy");
    meta.setAttribute("content", PREVIEW_POLICY);
    doc.head.prepend(meta);
    const doctype = doc.doctype === null ? "" : `<!DOCTYPE ${doc.doctype.name || "html"}>`;
    return doctype + doc.documentElement.outerHTML;
  } catch {
    // A document too deep to serialise: shown as written, under the policy all the same.
    return prependPolicy(html);
  }
}

export const HtmlPreview = memo(function HtmlPreview({ html }: { html: string }) {
  const doc = useMemo(() => previewDocument(html), [html]);
  return <iframe className="html-preview" title="HTML preview" sandbox="" referrerPolicy="no-referrer" srcDoc={doc} />;
});
