// The main area while the proxy view is open. The flow page itself is drawn by the proxy
// view; until it is, the region stands empty.
export function ConnectionFlowPage() {
  return <section className="inspector" data-testid="connection-flow-region" aria-label="Connection flow" />;
}
