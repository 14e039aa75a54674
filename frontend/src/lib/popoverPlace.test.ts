import { describe, expect, it } from "vitest";
import { placePopover, type Rect } from "./popoverPlace";

const view = { width: 1280, height: 800 };
const size = { width: 300, height: 200 };
const button = (left: number, top: number, width = 110, height = 22): Rect => ({ left, top, right: left + width, bottom: top + height });

describe("placePopover", () => {
  it.each([
    ["room on the left: right edges in line, below", button(900, 100), size, view, { left: 710, top: 126, maxWidth: 1264, maxHeight: 666 }],
    ["near the left edge: left edges in line", button(20, 100), size, view, { left: 20, top: 126, maxWidth: 1264, maxHeight: 666 }],
    ["a button at the very left: kept off the edge", button(0, 100), size, view, { left: 8, top: 126, maxWidth: 1264, maxHeight: 666 }],
    ["right edges in line would leave the window on the right", button(1220, 100, 110), size, view, { left: 972, top: 126, maxWidth: 1264, maxHeight: 666 }],
    ["no room below, room above: above", button(900, 700), size, view, { left: 710, top: 496, maxWidth: 1264, maxHeight: 688 }],
    ["room on neither side: the larger, cut to it", button(900, 500), { width: 300, height: 700 }, view, { left: 710, top: 8, maxWidth: 1264, maxHeight: 488 }],
    ["room on neither side, more below: below, cut", button(900, 200), { width: 300, height: 700 }, view, { left: 710, top: 226, maxWidth: 1264, maxHeight: 566 }],
    ["a window narrower than the box", button(10, 10), size, { width: 200, height: 800 }, { left: 8, top: 36, maxWidth: 184, maxHeight: 756 }],
  ])("%s", (_name, anchor, box, viewport, want) => {
    expect(placePopover(anchor, box, viewport)).toEqual(want);
  });

  it("keeps the box inside the window for buttons anywhere in it", () => {
    for (let x = -50; x <= 1330; x += 37) {
      for (let y = -20; y <= 820; y += 41) {
        const at = placePopover(button(x, y), size, view);
        const height = Math.min(size.height, at.maxHeight);
        expect(at.left).toBeGreaterThanOrEqual(8);
        expect(at.left + Math.min(size.width, at.maxWidth)).toBeLessThanOrEqual(1272);
        expect(at.top).toBeGreaterThanOrEqual(8);
        expect(at.top + height).toBeLessThanOrEqual(792);
      }
    }
  });
});
