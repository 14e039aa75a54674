// Placeholder until the Markdown renderings land: the text as it stands.
export function MarkdownBlock({ text }: { text: string }) {
  return <div className="md-body">{text}</div>;
}

export function MarkdownInline({ text }: { text: string }) {
  return <div className="md-inline">{text}</div>;
}
