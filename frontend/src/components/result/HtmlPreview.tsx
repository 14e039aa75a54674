// An HTML answer drawn as a page of its own. The frame's sandbox allows nothing (no
// scripts, forms, pop-ups or same origin), and a policy at the head of its document stops
// every load, since a srcdoc frame's document also answers to the page's own, looser
// policy. Links and refreshes are taken out before that: some link hints (preconnect,
// prefetch) are not governed by a policy everywhere, and a server's HTML must not reach
// the network at all.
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

/**
 * The frame's document: the HTML parsed into an inert document (no window, nothing runs
 * or loads), without link elements and http-equiv metas, the policy first in its head.
 */
export function previewDocument(html: string): string {
  if (typeof DOMParser === "undefined") return prependPolicy(html);
  try {
    const doc = new DOMParser().parseFromString(html, "text/html");
    for (const el of doc.querySelectorAll("link, meta[http-equiv]")) el.remove();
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
