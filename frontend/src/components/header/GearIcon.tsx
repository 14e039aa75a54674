// The settings button's gear: eight square-cut teeth around a hub with a hole, so it
// cannot be read as a sun (a theme switch).
const TEETH = 8;
const OUTER = 10.5;
const ROOT = 7.8;
// Half the angle of a tooth at its tip and at its root, in radians.
const TIP_HALF = 0.2;
const ROOT_HALF = 0.32;

function gearOutline(): string {
  const at = (r: number, a: number) => `${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`;
  const points: string[] = [];
  for (let i = 0; i < TEETH; i++) {
    const mid = (i / TEETH) * 2 * Math.PI - Math.PI / 2;
    points.push(at(ROOT, mid - ROOT_HALF), at(OUTER, mid - TIP_HALF), at(OUTER, mid + TIP_HALF), at(ROOT, mid + ROOT_HALF));
  }
  return `M${points.join("L")}Z`;
}
const OUTLINE = gearOutline();

export function GearIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d={OUTLINE} />
      <circle cx="12" cy="12" r="3.2" />
    </svg>
  );
}
