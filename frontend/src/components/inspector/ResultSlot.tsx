// The outcome of the inspected item's last run: its error text or its answer.
import { useStore } from "../common/storeContext";
import { ResultViewer } from "../result/ResultViewer";

export function ResultSlot() {
  const error = useStore((s) => s.resultError);
  const hasResult = useStore((s) => s.result !== null && s.result !== undefined);
  if (error !== null) {
    return (
      <pre className="result-error mono tone-danger selectable" data-testid="result-error" role="alert">
        {error}
      </pre>
    );
  }
  return hasResult ? <ResultViewer /> : null;
}
