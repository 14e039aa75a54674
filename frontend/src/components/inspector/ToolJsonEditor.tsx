// The raw arguments editor of the tool view: the text, what it says about it, and the
// menus that fill it from the schema or from the form.
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { SkeletonMode } from "../../schema";
import type { JsonStatus } from "./jsonStatus";
import { UpMenu } from "./UpMenu";

export interface ToolJsonEditorProps {
  text: string;
  status: JsonStatus;
  autoFilled: boolean;
  onText(text: string): void;
  /** Given when the schema is an object schema, whose skeleton can be built. */
  onSkeleton?: (mode: SkeletonMode) => void;
  /** Given when a form exists. */
  onFromForm?: (how: "replace" | "merge") => void;
}

export function ToolJsonEditor(props: ToolJsonEditorProps) {
  const { onSkeleton, onFromForm } = props;
  return (
    <div className="json-editor">
      {props.autoFilled && <div className="json-note hint">Auto-filled from this tool's schema — edit before running.</div>}
      <label className="field-label" htmlFor="tool-args-json">
        Arguments (JSON)
      </label>
      <textarea
        {...textInputAttrs}
        id="tool-args-json"
        className="input mono json-textarea"
        rows={9}
        value={props.text}
        onChange={(e) => props.onText(e.target.value)}
      />
      <div className="json-status-row">
        <span className={`dot tone-bg-${props.status.tone}`} />
        <span className={`json-status tone-${props.status.tone}`} data-testid="json-status">
          {props.status.text}
        </span>
        <span className="grow" />
        {onSkeleton && (
          <UpMenu
            label="Skeleton"
            testId="json-skeleton-btn"
            entries={[
              { label: "All fields", testId: "json-skeleton-all", run: () => onSkeleton("all") },
              { label: "Required only", testId: "json-skeleton-required", run: () => onSkeleton("required") },
            ]}
          />
        )}
        {onFromForm && (
          <UpMenu
            label="From form"
            testId="from-form-btn"
            entries={[
              { label: "Replace", testId: "from-form-replace", run: () => onFromForm("replace") },
              { label: "Merge", testId: "from-form-merge", run: () => onFromForm("merge") },
            ]}
          />
        )}
      </div>
    </div>
  );
}
