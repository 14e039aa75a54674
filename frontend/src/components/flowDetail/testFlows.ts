// Flow details and catalogs for the flow detail's tests.
import { catalog, flow } from "../../test/records";
import type { Catalog, FlowDetail } from "../../types";

export function detail(id: number, extra: Partial<FlowDetail> = {}): FlowDetail {
  return {
    ...flow(id, { serverId: "s1", serverName: "Alpha", slug: "alpha", method: "tools/call search", timing: [1, 2, 1], ms: 4 }),
    reqJson: '{"name":"search","arguments":{"q":"cats","limit":9007199254740993}}',
    resJson: '{"content":[{"type":"text","text":"ok"}]}',
    ...extra,
  };
}

export const alphaCatalog: Catalog = catalog({
  tools: [{ name: "search", tokens: 10 }],
  prompts: [{ name: "greet", tokens: 5 }],
  resources: [{ name: "readme", uri: "file:///readme.md", tokens: 5 }],
});
