// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildReviewBrief } from "../../flags/buildReviewBrief";
import { harness, type Harness } from "../../test/harness";
import { catalog, flag, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import { FlagToggle } from "./FlagToggle";
import { ReviewBrief } from "./ReviewBrief";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

// A clipboard that records what is written and can refuse.
function clipboard(refuse = false) {
  const writes: string[] = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: (text: string) => {
        writes.push(text);
        return refuse ? Promise.reject(new Error("denied")) : Promise.resolve();
      },
    },
  });
  return writes;
}

function opened(setup: (h: Harness) => void) {
  const h = harness();
  setup(h);
  const onClose = vi.fn();
  renderWithStore(h.store, <ReviewBrief open onClose={onClose} />);
  return { ...h, onClose };
}

const brief = () => screen.getByTestId("brief-markdown");
const button = (name: string) => screen.getByRole("button", { name });

describe("ReviewBrief", () => {
  it.each([
    [[], "0 flagged items across 0 servers"],
    [[flag("a", "tools", "t")], "1 flagged item across 1 server"],
    [[flag("a", "tools", "t"), flag("a", "prompts", "p")], "2 flagged items across 1 server"],
    // A removed server counts too.
    [[flag("a", "tools", "t"), flag("gone", "tools", "t")], "2 flagged items across 2 servers"],
  ])("counts flags and servers: %#", (flags, line) => {
    opened((h) => h.store.setState({ servers: [server("a")], flags }));
    expect(screen.getByRole("heading", { name: "Review brief" })).toBeTruthy();
    expect(screen.getByTestId("brief-count").textContent).toBe(line);
    expect(screen.queryByRole("button", { name: "Clear all flags" }) !== null).toBe(flags.length > 0);
  });

  it("shows the brief as text and builds it again when servers, catalogs or flags change", () => {
    const name = "<img src=x onerror=alert(1)> **Alpha**\nsecond line";
    const note = "<script>x()</script>\n# heading\n```";
    const { store } = opened((h) => h.store.setState({ servers: [server("a", name)], flags: [flag("a", "tools", "t", { note })] }));
    const s = () => store.getState();
    expect(brief().tagName).toBe("PRE");
    expect(brief().className).toContain("selectable");
    expect(brief().textContent).toBe(buildReviewBrief(s().servers, s().catalogs, s().flags));
    expect(brief().textContent).toContain(note);
    expect(screen.getByTestId("review-brief").querySelector("img, script, strong, h1")).toBeNull();

    act(() => store.setState({ catalogs: { a: catalog({ tools: [{ name: "t", tokens: 1 }] }) } }));
    expect(brief().textContent).not.toContain("(no longer in catalog)");
    act(() => store.setState({ flags: [...s().flags, flag("a", "tools", "u")] }));
    expect(brief().textContent).toContain("### Tool: `u` (no longer in catalog)");
    act(() => store.setState({ servers: [server("a", "Renamed")] }));
    expect(brief().textContent).toBe(buildReviewBrief(s().servers, s().catalogs, s().flags));
    expect(brief().textContent).toContain("## mcp server: `Renamed` (STDIO)");
  });

  it("Clear all flags empties the list at once and closes; refused, the flags come back", async () => {
    const flags = [flag("a", "tools", "t"), flag("b", "tools", "u")];
    const { t, s, onClose } = opened((h) => h.store.setState({ servers: [server("a")], flags }));
    fireEvent.click(button("Clear all flags"));
    expect(s().flags).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(t.count("flags_clear_all")).toBe(1);
    await act(async () => {
      t.next("flags_clear_all").reject("io: locked");
      await settle();
    });
    expect(s().flags).toBe(flags);
  });

  it("Copy markdown writes the brief, reads Copied ✓ for 1500 ms and reports the flag count", async () => {
    const writes = clipboard();
    const { t, s } = opened((h) => h.store.setState({ servers: [server("a")], flags: [flag("a", "tools", "t"), flag("a", "tools", "u"), flag("z", "tools", "v")] }));
    t.answer("track_event", () => null);
    await act(async () => {
      fireEvent.click(button("Copy markdown"));
      await settle();
    });
    expect(writes).toEqual([buildReviewBrief(s().servers, s().catalogs, s().flags)]);
    expect(button("Copied ✓")).toBeTruthy();
    expect(t.sent("track_event").map((c) => c.args)).toEqual([{ event: "brief_exported", count: 3 }]);
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(button("Copied ✓")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(button("Copy markdown")).toBeTruthy();
  });

  it("a failed usage event changes nothing shown", async () => {
    clipboard();
    const { t } = opened((h) => h.store.setState({ flags: [flag("a", "tools", "t")] }));
    t.answer("track_event", () => {
      throw "offline";
    });
    await act(async () => {
      fireEvent.click(button("Copy markdown"));
      await settle();
    });
    expect(button("Copied ✓")).toBeTruthy();
  });

  it.each([
    ["a refused write", () => clipboard(true)],
    ["no clipboard at all", () => []],
  ])("%s shows nothing and reports nothing", async (_n, install) => {
    install();
    const { t } = opened((h) => h.store.setState({ flags: [flag("a", "tools", "t")] }));
    await act(async () => {
      fireEvent.click(button("Copy markdown"));
      await settle();
    });
    expect(button("Copy markdown")).toBeTruthy();
    expect(t.count("track_event")).toBe(0);
  });

  it("Close and Escape go through onClose; a closed dialog holds no brief", () => {
    const { onClose } = opened((h) => h.store.setState({ flags: [] }));
    fireEvent.click(button("Close"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent(screen.getByTestId("review-brief"), new Event("cancel", { cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(2);
    cleanup();
    const h = harness();
    renderWithStore(h.store, <ReviewBrief open={false} onClose={() => undefined} />);
    expect(screen.queryByTestId("brief-markdown")).toBeNull();
  });
});

describe("FlagToggle", () => {
  it("is absent without a selected server", () => {
    const h = harness();
    renderWithStore(h.store, <FlagToggle kind="tools" name="t" />);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("Flag makes a flag with an empty note; Flagged, in the warn tone, removes it; refusals roll back", async () => {
    const h = harness();
    h.store.setState({ selectedServerId: "a", flags: [flag("a", "prompts", "t", { note: "other kind" })] });
    renderWithStore(h.store, <FlagToggle kind="tools" name="t" />);
    fireEvent.click(button("Flag"));
    expect(h.t.next("flag_set").args).toEqual({ serverId: "a", kind: "tools", item: "t", note: "" });
    expect(button("Flagged").className).toContain("tone-warn");
    await act(async () => {
      h.t.next("flag_set").resolve(null);
      await settle();
    });
    fireEvent.click(button("Flagged"));
    expect(h.t.next("flag_clear").args).toEqual({ serverId: "a", kind: "tools", item: "t" });
    expect(button("Flag").className).not.toContain("tone-warn");
    await act(async () => {
      h.t.next("flag_clear").reject("io: locked");
      await settle();
    });
    expect(button("Flagged")).toBeTruthy();
    expect(h.s().flags.map((f) => [f.kind, f.note])).toEqual([
      ["prompts", "other kind"],
      ["tools", ""],
    ]);
  });
});
