// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { followAttention, UNWATCHED_CLASS } from "./attention";

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.className = "";
});

// The page's state as the window would set it, with the event the window sends on a change.
function windowState(visibility: DocumentVisibilityState, focused: boolean) {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(visibility);
  vi.spyOn(document, "hasFocus").mockReturnValue(focused);
}
const unwatched = () => document.documentElement.classList.contains(UNWATCHED_CLASS);

describe("followAttention", () => {
  it.each([
    ["visible and focused", "visible", true, false],
    ["visible, its window in the background", "visible", false, true],
    ["hidden, though focused", "hidden", true, true],
    ["hidden and in the background", "hidden", false, true],
  ] as const)("at the start: %s", (_name, visibility, focused, want) => {
    windowState(visibility, focused);
    const stop = followAttention();
    expect(unwatched()).toBe(want);
    stop();
  });

  it("follows the window's focus and the page's visibility, and clears up when stopped", () => {
    windowState("visible", true);
    const stop = followAttention();
    const steps: [DocumentVisibilityState, boolean, string, EventTarget, boolean][] = [
      ["visible", false, "blur", window, true],
      ["visible", true, "focus", window, false],
      ["hidden", true, "visibilitychange", document, true],
      ["visible", true, "visibilitychange", document, false],
      ["hidden", false, "visibilitychange", document, true],
      ["visible", false, "visibilitychange", document, true],
      ["visible", true, "focus", window, false],
    ];
    for (const [visibility, focused, event, target, want] of steps) {
      windowState(visibility, focused);
      target.dispatchEvent(new Event(event));
      expect(unwatched(), `${event} to ${visibility}, focused ${focused}`).toBe(want);
    }
    windowState("visible", false);
    window.dispatchEvent(new Event("blur"));
    expect(unwatched()).toBe(true);
    stop();
    expect(unwatched()).toBe(false);
    window.dispatchEvent(new Event("blur"));
    expect(unwatched()).toBe(false);
  });
});
