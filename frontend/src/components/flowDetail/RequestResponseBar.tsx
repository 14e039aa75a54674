// The bar above the bodies: nested expansion on or off, and the layout of the panes.
import { LayoutIcon } from "./LayoutIcon";
import { FLOW_LAYOUTS, LAYOUT_TITLES, type FlowLayout } from "./layouts";

export interface RequestResponseBarProps {
  nested: boolean;
  onNested(on: boolean): void;
  layout: FlowLayout;
  onLayout(layout: FlowLayout): void;
}

export function RequestResponseBar({ nested, onNested, layout, onLayout }: RequestResponseBarProps) {
  return (
    <div className="rr-bar">
      <span className="rr-bar-title">Request / Response</span>
      <span className="rr-bar-spacer" />
      <button
        type="button"
        className={`btn btn-small rr-nested${nested ? " active" : ""}`}
        data-testid="rr-nested"
        title="Expand JSON embedded in strings"
        aria-pressed={nested}
        onClick={() => onNested(!nested)}
      >
        {"{ } nested"}
      </button>
      <div className="segmented rr-modes" role="group" aria-label="Layout">
        {FLOW_LAYOUTS.map((l) => (
          <button
            key={l}
            type="button"
            className={`segment rr-mode${l === layout ? " active" : ""}`}
            data-testid={`rr-mode-${l}`}
            title={LAYOUT_TITLES[l]}
            aria-label={LAYOUT_TITLES[l]}
            aria-pressed={l === layout}
            onClick={() => onLayout(l)}
          >
            <LayoutIcon layout={l} />
          </button>
        ))}
      </div>
    </div>
  );
}
