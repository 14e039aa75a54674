// One flow's detail: head, find, timing and the two bodies. Made afresh for every flow, so
// the find text, layout and nesting start over with each one.
import { useDeferredValue, useMemo, useState } from "react";
import { flowTarget } from "../../flows/flowTarget";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { countMatches } from "../../result/search";
import type { FlowDetail } from "../../types";
import { useStore } from "../common/storeContext";
import { FlowBodyPane } from "./FlowBodyPane";
import { FlowDetailHead } from "./FlowDetailHead";
import { flowBodyText } from "./flowTexts";
import { showsRequest, showsResponse, type FlowLayout } from "./layouts";
import { RequestResponseBar } from "./RequestResponseBar";
import { Waterfall } from "./Waterfall";

export function matchCountText(n: number): string {
  return n === 1 ? "1 match" : `${n} matches`;
}

export function FlowDetailCard({ detail }: { detail: FlowDetail }) {
  const catalogs = useStore((s) => s.catalogs);
  const target = useMemo(() => flowTarget(detail, catalogs), [detail, catalogs]);
  const [find, setFind] = useState("");
  const [layout, setLayout] = useState<FlowLayout>("split");
  const [nested, setNested] = useState(true);

  const request = useMemo(() => flowBodyText(detail.reqJson, nested), [detail.reqJson, nested]);
  const response = useMemo(() => flowBodyText(detail.resJson, nested), [detail.resJson, nested]);

  // The field answers every key at once; marking hundreds of KB may trail a little behind.
  const query = useDeferredValue(find.trim());
  const count = useMemo(() => (query === "" ? 0 : countMatches(request, query) + countMatches(response, query)), [request, response, query]);

  return (
    <div className="flow-detail-card card">
      <FlowDetailHead detail={detail} target={target} />
      <div className="flow-find-row">
        <input
          {...textInputAttrs}
          className="input flow-find"
          data-testid="flow-find"
          type="search"
          placeholder="Find in request & response…"
          aria-label="Find in request and response"
          value={find}
          onChange={(e) => setFind(e.target.value)}
        />
        {query !== "" && (
          <span className="flow-find-count hint" data-testid="flow-find-count">
            {matchCountText(count)}
          </span>
        )}
      </div>
      <Waterfall timing={detail.timing} ms={detail.ms} />
      <RequestResponseBar nested={nested} onNested={setNested} layout={layout} onLayout={setLayout} />
      <div className={`rr-panes rr-${layout}`}>
        {showsRequest(layout) && <FlowBodyPane which="req" text={request} query={query} />}
        {showsResponse(layout) && <FlowBodyPane which="res" text={response} query={query} />}
      </div>
    </div>
  );
}
