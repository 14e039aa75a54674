// The message under a control, once its path has lost focus.
import { memo } from "react";
import { useShownError } from "./formStatus";

export const FieldError = memo(function FieldError({ pathText }: { pathText: string }) {
  const error = useShownError(pathText);
  if (error === undefined) return null;
  return <div className="sf-error tone-danger">{error}</div>;
});
