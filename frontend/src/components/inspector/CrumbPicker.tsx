// One picker of the breadcrumb bar: a labelled button and the drop-down it opens below.
import type { ReactNode } from "react";

export function CrumbPicker(props: {
  label: string;
  /** How assistive technology names the picker; the label alone does not say what it picks. */
  title: string;
  open: boolean;
  onToggle(): void;
  testId: string;
  children: ReactNode;
}) {
  return (
    <div className="crumb">
      <button
        type="button"
        className="crumb-btn"
        data-testid={props.testId}
        aria-haspopup="menu"
        aria-expanded={props.open}
        aria-label={`${props.title}: ${props.label}`}
        title={props.label}
        onClick={props.onToggle}
      >
        <span className="crumb-label ellipsis">{props.label}</span>
        <span className="crumb-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {props.open && <div className="crumb-menu">{props.children}</div>}
    </div>
  );
}
