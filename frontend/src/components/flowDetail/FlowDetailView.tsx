// The detail of one recorded flow, loaded from the proxy's log whenever the flow changes.
import { useEffect, useState } from "react";
import { api } from "../../api";
import type { FlowDetail } from "../../types";
import { FlowDetailCard } from "./FlowDetailCard";

interface Answer {
  id: number;
  detail: FlowDetail | null;
}

// The log's answer, or null when it is not a flow the view can show.
function readDetail(value: unknown): FlowDetail | null {
  if (typeof value !== "object" || value === null) return null;
  const d = value as FlowDetail;
  return {
    ...d,
    method: String(d.method ?? ""),
    reqJson: typeof d.reqJson === "string" ? d.reqJson : "",
    resJson: typeof d.resJson === "string" ? d.resJson : "",
    timing: Array.isArray(d.timing) ? d.timing : [0, 0, 0],
  };
}

export function FlowDetailView({ flowId }: { flowId: number }) {
  const [answer, setAnswer] = useState<Answer | null>(null);

  useEffect(() => {
    // An answer that arrives after the flow changed or the view went away is dropped.
    let current = true;
    api.proxyFlowDetail(flowId).then(
      (value) => {
        if (current) setAnswer({ id: flowId, detail: readDetail(value) });
      },
      () => {
        if (current) setAnswer({ id: flowId, detail: null });
      },
    );
    return () => {
      current = false;
    };
  }, [flowId]);

  const shown = answer !== null && answer.id === flowId ? answer : null;
  return (
    <div className="flow-detail" data-testid="flow-detail">
      {shown !== null &&
        (shown.detail === null ? (
          <div className="hint flow-detail-gone">Flow no longer in the log.</div>
        ) : (
          <FlowDetailCard key={flowId} detail={shown.detail} />
        ))}
    </div>
  );
}
