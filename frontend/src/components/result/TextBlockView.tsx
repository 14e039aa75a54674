// One text block: a short plain line as it is, anything else under a "View as" bar with
// the views its format offers and the chosen view's rendering below.
import { effectiveView, VIEW_LABELS, type View } from "../../result/views";
import { convertedOf, formatOf, isShort, optionsOf, prettyOf, tableOf, tableRefusalOf, type TextBlock } from "./blockDerived";
import { DataTable } from "./DataTable";
import { HtmlPreview } from "./HtmlPreview";
import { MarkdownBlock } from "./Markdown";
import { Preformatted } from "./Preformatted";

export interface TextBlockViewProps {
  block: TextBlock;
  query: string;
  view: View;
  onViewChange: (view: View) => void;
}

function ViewBody({ block, query, chosen }: { block: TextBlock; query: string; chosen: View }) {
  const view = effectiveView(chosen, formatOf(block));
  const converted = convertedOf(block, view);
  if (converted !== null && view !== "markdown") return <Preformatted text={converted} query={query} />;
  switch (view) {
    case "json":
      return <Preformatted text={prettyOf(block)} query={query} />;
    case "table": {
      const table = tableOf(block);
      return table === null ? <Preformatted text={block.text} query={query} /> : <DataTable table={table} query={query} />;
    }
    case "markdown":
      return <MarkdownBlock text={converted ?? block.text} />;
    case "html":
      return <HtmlPreview html={block.text} />;
    default:
      return <Preformatted text={block.text} query={query} />;
  }
}

export function TextBlockView({ block, query, view, onViewChange }: TextBlockViewProps) {
  if (isShort(block)) {
    return (
      <div className="result-block">
        {block.label !== undefined && <div className="block-label">{block.label}</div>}
        <Preformatted text={block.text} query={query} />
      </div>
    );
  }
  const format = formatOf(block);
  const tag = block.label ?? block.uri;
  return (
    <div className="result-block">
      <div className="view-bar">
        <span className="hint">View as</span>
        <span className="segmented">
          {optionsOf(block).map((option) => {
            const refused = option === "table" ? tableRefusalOf(block) : null;
            return (
              <button
                key={option}
                type="button"
                className={"segment btn-small" + (option === view ? " active" : "")}
                aria-pressed={option === view}
                disabled={refused !== null}
                title={refused ?? undefined}
                onClick={() => onViewChange(option)}
              >
                {option === "auto" ? "✦ Auto" : VIEW_LABELS[option]}
              </button>
            );
          })}
        </span>
        {view === "auto" && <span className="hint mono">→ {format}</span>}
        <span className="grow" />
        {tag !== undefined && <span className="block-label ellipsis" title={tag}>{tag}</span>}
      </div>
      <ViewBody block={block} query={query} chosen={view} />
    </div>
  );
}
