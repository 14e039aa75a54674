// An HTML answer drawn as a page of its own. The frame's sandbox allows nothing (no
// scripts, forms, pop-ups or same origin), and a policy placed at the head of its document
// stops every load, since a srcdoc frame need not inherit the page's own policy: a server's
// HTML must not reach the network, not even to fetch an image.
import { memo } from "react";

const POLICY =
  "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; form-action 'none'; base-uri 'none'";
const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="${POLICY}">`;

// A doctype must stay first or the page falls into quirks mode; the policy follows it.
const LEADING_DOCTYPE = /^\s*<!doctype[^>]*>/i;

/** The frame's document: the text with the policy ahead of anything it holds. */
export function previewDocument(html: string): string {
  const doctype = LEADING_DOCTYPE.exec(html);
  if (doctype === null) return POLICY_META + html;
  return doctype[0] + POLICY_META + html.slice(doctype[0].length);
}

export const HtmlPreview = memo(function HtmlPreview({ html }: { html: string }) {
  return (
    <iframe
      className="html-preview"
      title="HTML preview"
      sandbox=""
      referrerPolicy="no-referrer"
      srcDoc={previewDocument(html)}
    />
  );
});
