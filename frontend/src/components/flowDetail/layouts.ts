// The four ways the request and response panes can be laid out.

export type FlowLayout = "split" | "stack" | "req" | "res";

export const FLOW_LAYOUTS: readonly FlowLayout[] = ["split", "stack", "req", "res"];

export const LAYOUT_TITLES: Readonly<Record<FlowLayout, string>> = {
  split: "Side by side",
  stack: "Request above response",
  req: "Request only",
  res: "Response only",
};

export function showsRequest(layout: FlowLayout): boolean {
  return layout !== "res";
}

export function showsResponse(layout: FlowLayout): boolean {
  return layout !== "req";
}
