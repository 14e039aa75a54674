// The small picture on each layout button: two bars side by side, two stacked, or one of
// the side-by-side pair faded for a single pane.
import type { FlowLayout } from "./layouts";

export function LayoutIcon({ layout }: { layout: FlowLayout }) {
  const faded = 0.3;
  return (
    <svg className="layout-icon" width="14" height="12" viewBox="0 0 14 12" aria-hidden="true">
      {layout === "stack" ? (
        <>
          <rect x="1" y="1" width="12" height="4" rx="1" fill="currentColor" />
          <rect x="1" y="7" width="12" height="4" rx="1" fill="currentColor" />
        </>
      ) : (
        <>
          <rect x="1" y="1" width="5" height="10" rx="1" fill="currentColor" opacity={layout === "res" ? faded : 1} />
          <rect x="8" y="1" width="5" height="10" rx="1" fill="currentColor" opacity={layout === "req" ? faded : 1} />
        </>
      )}
    </svg>
  );
}
