// The message under a control, once its path has lost focus, and any note on it.
import { memo } from "react";
import { useFieldNote, useShownError } from "./formStatus";

export const FieldError = memo(function FieldError({ pathText }: { pathText: string }) {
  const error = useShownError(pathText);
  const note = useFieldNote(pathText);
  return (
    <>
      {error !== undefined && <div className="sf-error tone-danger">{error}</div>}
      {note !== undefined && (
        <div className="sf-note hint tone-warn" data-testid="field-note">
          {note}
        </div>
      )}
    </>
  );
});
