// The progress a running tool reports: a share of the track, or a pulse when no total is known.
import type { RunProgress } from "../../types";

export function RunProgressBar({ progress }: { progress: RunProgress }) {
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  const total = finite(progress.total) ? progress.total : null;
  const done = finite(progress.progress) ? progress.progress : 0;
  const known = total !== null && total > 0;
  const width = known ? Math.max(0, Math.min(100, (done / total) * 100)) : 100;
  const message = typeof progress.message === "string" && progress.message !== "" ? progress.message : null;
  return (
    <div className="run-progress">
      <div className="run-progress-track">
        <div
          className={"run-progress-fill" + (known ? "" : " indeterminate")}
          data-testid="run-progress-bar"
          style={{ width: `${width}%` }}
        />
      </div>
      {message !== null && <div className="run-progress-message mono">{message}</div>}
    </div>
  );
}
