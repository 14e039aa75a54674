// Markdown from servers, drawn by a CommonMark renderer without plugins: raw HTML in it
// stays literal text, links are never followed (a followed address would take the window
// off the interface) and only inline data: images are loaded, so a rendering never
// reaches the network.
import { memo, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import { drawsAsMarkdown } from "./markdownBounds";
import { markdownUrl } from "./markdownUrl";

function LinkText({ href, children }: { href?: string; children?: ReactNode }) {
  return (
    <span className="md-link" title={href ?? ""}>
      {children}
    </span>
  );
}

function MarkdownImage({ src, alt }: { src?: unknown; alt?: string }) {
  const address = typeof src === "string" ? src : "";
  if (address.startsWith("data:")) return <img className="md-image" src={address} alt={alt ?? ""} />;
  return (
    <span className="md-image-box" title={address}>
      {"🖼 " + (alt || "image") + " — only inline data: images are shown"}
    </span>
  );
}

// The renderer hands every element its syntax node; only what is drawn is passed on, so
// no attribute from the text reaches the page unchecked.
const components: Components = {
  a: ({ href, children }) => <LinkText href={href}>{children}</LinkText>,
  img: ({ src, alt }) => <MarkdownImage src={src} alt={alt} />,
};

/** A text beyond the renderer's bounds (markdownBounds), as it stands. */
function PlainMarkdown({ text, className }: { text: string; className: string }) {
  return (
    <div className={className}>
      <div className="hint">Shown as text: too long, too deeply nested or too intricate to draw as Markdown.</div>
      <pre className="md-plain mono selectable">{text}</pre>
    </div>
  );
}

export const MarkdownBlock = memo(function MarkdownBlock({ text }: { text: string }) {
  if (!drawsAsMarkdown(text)) return <PlainMarkdown text={text} className="md-body" />;
  return (
    <div className="md-body selectable">
      <Markdown urlTransform={markdownUrl} components={components}>
        {text}
      </Markdown>
    </div>
  );
});

export const MarkdownInline = memo(function MarkdownInline({ text }: { text: string }) {
  if (!drawsAsMarkdown(text)) return <PlainMarkdown text={text} className="md-inline" />;
  return (
    <div className="md-inline">
      <Markdown urlTransform={markdownUrl} components={components}>
        {text}
      </Markdown>
    </div>
  );
});
