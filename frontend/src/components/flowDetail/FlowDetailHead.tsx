// The head of a flow's detail: what was asked, how it ended, which way it went, and the ways
// into the inspector for the item it addressed.
import { flowRequestCut, type FlowTarget } from "../../flows/flowTarget";
import { httpStatusTone } from "../../lib/tones";
import type { FlowDetail } from "../../types";
import { useStoreApi } from "../common/storeContext";
import { SaveToInputsPopover } from "./SaveToInputsPopover";

export function flowRoute(flow: Pick<FlowDetail, "client" | "serverName" | "direction">): string {
  return flow.direction === "out" ? `${flow.serverName} → proxy → ${flow.client}` : `${flow.client} → proxy → ${flow.serverName}`;
}

export function FlowDetailHead({ detail, target }: { detail: FlowDetail; target: FlowTarget | null }) {
  const store = useStoreApi();

  // Fills the item's input from the flow and shows it; nothing is sent to the server.
  const openInInspector = (t: FlowTarget): void => {
    const s = store.getState();
    s.setPendingArgs(t.argsJson === null ? null : { serverId: t.serverId, kind: t.kind, name: t.name, argsJson: t.argsJson });
    s.selectServer(t.serverId);
    void s.selectItem(t.kind, t.name);
  };

  // A request the log cut short lost its arguments: saving it would store an empty input.
  const canSave = target !== null && target.kind !== "resources" && !flowRequestCut(detail.reqJson);
  return (
    <div className="flow-detail-head">
      <span className="flow-detail-method mono strong" data-testid="flow-detail-method">
        {detail.method}
      </span>
      <span className={`pill flow-status tone-${httpStatusTone(detail.status)}`}>{detail.status}</span>
      <span className="flow-detail-route mono" data-testid="flow-detail-route">
        {flowRoute(detail)}
      </span>
      <span className="flow-detail-spacer" />
      {target !== null && canSave && <SaveToInputsPopover target={target} flow={detail} />}
      {target !== null && (
        <button
          type="button"
          className="btn btn-small btn-primary"
          data-testid="open-in-inspector"
          title={`Open ${target.name} · ${detail.serverName} in the inspector`}
          onClick={() => openInInspector(target)}
        >
          Open in inspector →
        </button>
      )}
    </div>
  );
}
