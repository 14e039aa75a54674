// Where a popover that hangs from a button goes in the window: under the button with their
// right edges in line when it fits, else with their left edges in line, else pushed in from
// the window's edge; above the button when the room below is too short and above is not.
// Coordinates are the viewport's, as for a fixed box.

export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  maxWidth: number;
  maxHeight: number;
}

// The box's distance from the button and the least it keeps from the window's edges.
export const POPOVER_GAP = 4;
export const POPOVER_MARGIN = 8;

export function placePopover(anchor: Rect, size: Size, view: Size, gap = POPOVER_GAP, margin = POPOVER_MARGIN): Placement {
  const maxWidth = Math.max(0, view.width - 2 * margin);
  const width = Math.min(size.width, maxWidth);
  let left = anchor.right - width;
  if (left < margin) left = anchor.left;
  left = Math.max(margin, Math.min(left, view.width - margin - width));

  // A button scrolled partly out of the window still gets its box whole inside it.
  const below = Math.max(margin, anchor.bottom + gap);
  const roomBelow = Math.max(0, view.height - margin - below);
  const roomAbove = Math.max(0, Math.min(anchor.top - gap, view.height - margin) - margin);
  if (size.height <= roomBelow || roomBelow >= roomAbove) return { left, top: below, maxWidth, maxHeight: roomBelow };
  const height = Math.min(size.height, roomAbove);
  return { left, top: margin + roomAbove - height, maxWidth, maxHeight: roomAbove };
}
