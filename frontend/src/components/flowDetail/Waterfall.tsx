// Where a flow's round trip went: time in the proxy before forwarding, the server's own
// processing, and the way back, as one bar of shares and a legend of all three.

export const WATERFALL_PARTS = ["proxy in", "server processing", "return"] as const;

// A part the back end could not measure reads as nothing rather than bending the bar.
function width(value: number): number {
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export function Waterfall({ timing, ms }: { timing: readonly number[]; ms: number }) {
  const parts = WATERFALL_PARTS.map((label, i) => ({ label, i, value: timing[i] ?? 0 }));
  const sum = parts.reduce((acc, p) => acc + width(p.value), 0);
  return (
    <div className="waterfall" data-testid="waterfall">
      <div className="waterfall-head">
        <span>Round trip</span>
        <span className="mono">{ms} ms</span>
      </div>
      <div className="waterfall-bar">
        {sum > 0 &&
          parts
            .filter((p) => width(p.value) > 0)
            .map((p) => (
              <div
                key={p.i}
                className={`waterfall-seg waterfall-tone-${p.i}`}
                data-testid={`waterfall-seg-${p.i}`}
                title={`${p.label} ${p.value}ms`}
                style={{ width: `${(width(p.value) / sum) * 100}%` }}
              />
            ))}
      </div>
      <ul className="waterfall-legend">
        {parts.map((p) => (
          <li key={p.i}>
            <span className={`waterfall-swatch waterfall-tone-${p.i}`} />
            <span>{p.label}</span> <span className="mono">{p.value} ms</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
