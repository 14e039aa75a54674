// One picker of the breadcrumb bar: a labelled button and the drop-down it opens below.
import type { ReactNode } from "react";
import { displayName } from "../../lib/nameDisplay";
import { DisplayName } from "../common/DisplayName";

export function CrumbPicker(props: {
  label: string;
  /** The label is a name from a server or the user: drawn isolated, hidden characters as marks. */
  isName?: boolean;
  /** How assistive technology names the picker; the label alone does not say what it picks. */
  title: string;
  open: boolean;
  onToggle(): void;
  testId: string;
  children: ReactNode;
}) {
  const shown = props.isName ? displayName(props.label) : props.label;
  return (
    <div className="crumb">
      <button
        type="button"
        className="crumb-btn"
        data-testid={props.testId}
        aria-haspopup="menu"
        aria-expanded={props.open}
        aria-label={`${props.title}: ${shown}`}
        title={shown}
        onClick={props.onToggle}
      >
        <span className="crumb-label ellipsis">{props.isName ? <DisplayName name={props.label} /> : props.label}</span>
        <span className="crumb-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {props.open && <div className="crumb-menu">{props.children}</div>}
    </div>
  );
}
