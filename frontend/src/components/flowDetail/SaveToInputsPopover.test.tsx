// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { SavedInput } from "../../types";
import { SaveToInputsPopover } from "./SaveToInputsPopover";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Built from local time parts, so the expected clock reads the same in every time zone.
const TS = new Date(2026, 4, 6, 7, 8, 9).getTime();
const DEFAULT_NAME = "From flow · 07:08:09";
const target = { serverId: "s1", kind: "tools" as const, name: "search", argsJson: '{"id":9007199254740993}' };

function input(id: string, name: string, argsJson: string): SavedInput {
  return { id, serverId: "s1", kind: "tools", item: "search", name, argsJson, createdMs: 0 };
}

async function opened(h: Harness, list: SavedInput[] = [], t = target) {
  renderWithStore(
    h.store,
    <div>
      <span>outside</span>
      <SaveToInputsPopover target={t} flow={{ tsMs: TS, serverName: "Alpha" }} />
    </div>,
  );
  const button = screen.getByTestId("save-to-inputs");
  expect(button.getAttribute("aria-expanded")).toBe("false");
  fireEvent.click(button);
  await act(() => settle());
  expect(h.t.next("inputs_list").args).toEqual({ serverId: t.serverId, kind: t.kind, item: t.name });
  h.t.next("inputs_list").resolve(list);
  await act(() => settle());
  return screen.getByTestId("save-popover");
}

const nameField = () => within(screen.getByTestId("save-popover")).getByRole("textbox", { name: "Input name" }) as HTMLInputElement;
const saveButton = () => within(screen.getByTestId("save-popover")).getByRole("button", { name: "Save" }) as HTMLButtonElement;

describe("SaveToInputsPopover", () => {
  it("shows the button, the place and the empty list", async () => {
    const h = harness();
    const pop = await opened(h);
    const button = screen.getByTestId("save-to-inputs");
    expect(button.textContent).toBe("Save to inputs ▾");
    expect(button.getAttribute("title")).toBe("Save this request under search · Alpha");
    expect(button.getAttribute("aria-expanded")).toBe("true");
    expect(pop.querySelector(".save-popover-head")!.textContent).toBe("Save to inputs" + "search · Alpha");
    expect(pop.textContent).toContain("No saved inputs yet for this tool.");
    expect(nameField().placeholder).toBe(DEFAULT_NAME);
  });

  it("lists the saved inputs with their summaries", async () => {
    const h = harness();
    const pop = await opened(h, [input("i1", "first", '{"a":1,"b":2,"c":3,"d":4,"e":5}'), input("i2", "second", "{}")]);
    const rows = [...pop.querySelectorAll(".save-popover-row")].map((r) => r.querySelector(".save-popover-row-main")!.textContent);
    expect(rows).toEqual(["firsta, b, c +2", "second(no args)"]);
  });

  it("saves under the default name with the digits kept, shows Saved ✓ for 1500 ms and reloads", async () => {
    vi.useFakeTimers();
    const h = harness();
    await opened(h);
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(h.t.next("input_save").args).toEqual({ serverId: "s1", kind: "tools", item: "search", name: DEFAULT_NAME, argsJson: '{"id":9007199254740993}' });
    h.t.next("input_save").resolve(input("i9", DEFAULT_NAME, target.argsJson));
    await act(() => settle());
    const button = screen.getByTestId("save-to-inputs");
    expect(button.textContent).toBe("Saved ✓");
    h.t.next("inputs_list").resolve([input("i9", DEFAULT_NAME, target.argsJson)]);
    await act(() => settle());
    expect(screen.getByTestId("save-popover").textContent).toContain(DEFAULT_NAME + "id");
    await act(async () => {
      vi.advanceTimersByTime(1499);
    });
    expect(button.textContent).toBe("Saved ✓");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(button.textContent).toBe("Save to inputs ▾");
  });

  it("saves a typed name, trimmed, on Enter, empties the field, and sends {} for a target without arguments", async () => {
    const h = harness();
    await opened(h, [], { ...target, kind: "tools", argsJson: null as unknown as string });
    fireEvent.change(nameField(), { target: { value: "  mine  " } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    await act(() => settle());
    expect(h.t.next("input_save").args).toMatchObject({ name: "mine", argsJson: "{}" });
    h.t.next("input_save").resolve(input("i1", "mine", "{}"));
    await act(() => settle());
    expect(nameField().value).toBe("");
  });

  it("saves once while a save is in flight", async () => {
    const h = harness();
    await opened(h);
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(h.t.count("input_save")).toBe(1);
    expect(saveButton().disabled).toBe(true);
    h.t.next("input_save").reject("store: disk full");
    await act(() => settle());
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe("store: disk full");
    expect(screen.getByTestId("save-to-inputs").textContent).toBe("Save to inputs ▾");
    // The next attempt clears the old error.
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(h.t.count("input_save")).toBe(2);
  });

  it("shows a failed list load and keeps the popover usable", async () => {
    const h = harness();
    renderWithStore(h.store, <SaveToInputsPopover target={target} flow={{ tsMs: TS, serverName: "Alpha" }} />);
    fireEvent.click(screen.getByTestId("save-to-inputs"));
    await act(() => settle());
    h.t.next("inputs_list").reject("not connected: s1");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("not connected: s1");
    expect(saveButton().disabled).toBe(false);
  });

  it("renames with the commands themselves and reloads; an empty name renames nothing", async () => {
    const h = harness();
    const pop = await opened(h, [input("i1", "first", "{}")]);
    fireEvent.click(within(pop).getByTitle("Rename first"));
    const field = within(pop).getByRole("textbox", { name: "Rename saved input" }) as HTMLInputElement;
    expect(field.value).toBe("first");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "  renamed " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(() => settle());
    expect(h.t.next("input_rename").args).toEqual({ id: "i1", name: "renamed" });
    h.t.next("input_rename").resolve(null);
    await act(() => settle());
    h.t.next("inputs_list").resolve([input("i1", "renamed", "{}")]);
    await act(() => settle());
    expect(pop.querySelector(".save-popover-row")!.textContent).toContain("renamed");
    // The store's list is not this popover's: it is left as it was.
    expect(h.t.count("input_save")).toBe(0);

    fireEvent.click(within(pop).getByTitle("Rename renamed"));
    fireEvent.change(within(pop).getByRole("textbox", { name: "Rename saved input" }), { target: { value: "   " } });
    fireEvent.click(within(pop.querySelector<HTMLElement>(".save-popover-row.editing")!).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.t.count("input_rename")).toBe(1);
  });

  it("leaves rename on Escape with the popover open, and closes the popover on a second Escape", async () => {
    const h = harness();
    const pop = await opened(h, [input("i1", "first", "{}")]);
    fireEvent.click(within(pop).getByTitle("Rename first"));
    fireEvent.keyDown(within(pop).getByRole("textbox", { name: "Rename saved input" }), { key: "Escape" });
    expect(screen.getByTestId("save-popover")).toBeTruthy();
    expect(within(pop).queryByRole("textbox", { name: "Rename saved input" })).toBeNull();
    expect(h.t.count("input_rename")).toBe(0);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByTestId("save-popover")).toBeNull();
    expect(screen.getByTestId("save-to-inputs").getAttribute("aria-expanded")).toBe("false");
  });

  it("closes on a press outside and stays open on a press inside", async () => {
    const h = harness();
    const pop = await opened(h);
    fireEvent.mouseDown(nameField());
    expect(screen.getByTestId("save-popover")).toBe(pop);
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByTestId("save-popover")).toBeNull();
  });

  it("deletes at once and reloads; failures of rename and delete show their text", async () => {
    const h = harness();
    const pop = await opened(h, [input("i1", "first", "{}"), input("i2", "second", "{}")]);
    fireEvent.click(within(pop).getByTitle("Delete first"));
    await act(() => settle());
    expect(h.t.next("input_delete").args).toEqual({ id: "i1" });
    h.t.next("input_delete").resolve(null);
    await act(() => settle());
    h.t.next("inputs_list").resolve([input("i2", "second", "{}")]);
    await act(() => settle());
    expect(pop.querySelectorAll(".save-popover-row")).toHaveLength(1);

    fireEvent.click(within(pop).getByTitle("Delete second"));
    await act(() => settle());
    h.t.next("input_delete").reject("store: locked");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("store: locked");
    expect(pop.querySelectorAll(".save-popover-row")).toHaveLength(1);

    fireEvent.click(within(pop).getByTitle("Rename second"));
    fireEvent.change(within(pop).getByRole("textbox", { name: "Rename saved input" }), { target: { value: "x" } });
    fireEvent.keyDown(within(pop).getByRole("textbox", { name: "Rename saved input" }), { key: "Enter" });
    await act(() => settle());
    h.t.next("input_rename").reject("store: no such input");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("store: no such input");
  });

  it("fills the list only from the newest load", async () => {
    const h = harness();
    renderWithStore(h.store, <SaveToInputsPopover target={target} flow={{ tsMs: TS, serverName: "Alpha" }} />);
    const button = screen.getByTestId("save-to-inputs");
    fireEvent.click(button);
    fireEvent.click(button);
    fireEvent.click(button);
    await act(() => settle());
    const [old, fresh] = h.t.pending("inputs_list");
    fresh.resolve([input("i2", "fresh", "{}")]);
    await act(() => settle());
    old.resolve([input("i1", "stale", "{}")]);
    await act(() => settle());
    expect(screen.getByTestId("save-popover").textContent).toContain("fresh");
    expect(screen.getByTestId("save-popover").textContent).not.toContain("stale");
  });
  it("places itself inside the window beside its button, and again when a column under it scrolls", async () => {
    const h = harness();
    const view = document.documentElement;
    vi.spyOn(view, "clientWidth", "get").mockReturnValue(1280);
    vi.spyOn(view, "clientHeight", "get").mockReturnValue(800);
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(300);
    vi.spyOn(Element.prototype, "scrollHeight", "get").mockReturnValue(300);
    // A button near the window's left edge: right edges in line would leave the window.
    let at = { x: 20, y: 100, width: 110, height: 22 };
    vi.spyOn(HTMLButtonElement.prototype, "getBoundingClientRect").mockImplementation(() => DOMRect.fromRect(at));
    try {
      const pop = await opened(h);
      expect([pop.style.left, pop.style.top, pop.style.maxHeight]).toEqual(["20px", "126px", "666px"]);
      // Scrolled down to the window's foot, the popover opens above the button.
      at = { x: 900, y: 600, width: 110, height: 22 };
      act(() => void screen.getByText("outside").dispatchEvent(new Event("scroll")));
      expect([pop.style.left, pop.style.top, pop.style.maxHeight]).toEqual(["710px", "296px", "588px"]);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it("is placed again when content growing above its button moves it", async () => {
    // The page's resize observer stands in for layout, which jsdom has none of.
    const observers: { observed: Element[]; changed: () => void }[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observed: Element[] = [];
        constructor(readonly changed: () => void) {
          observers.push(this);
        }
        observe(el: Element) {
          this.observed.push(el);
        }
        disconnect() {}
      },
    );
    const h = harness();
    vi.spyOn(document.documentElement, "clientWidth", "get").mockReturnValue(1280);
    vi.spyOn(document.documentElement, "clientHeight", "get").mockReturnValue(800);
    let at = { x: 900, y: 100, width: 110, height: 22 };
    vi.spyOn(HTMLButtonElement.prototype, "getBoundingClientRect").mockImplementation(() => DOMRect.fromRect(at));
    try {
      const pop = await opened(h);
      expect(pop.style.top).toBe("126px");
      const page = screen.getByText("outside").parentElement!;
      const watching = observers.find((o) => o.observed.includes(page));
      expect(watching).toBeDefined();
      at = { x: 900, y: 300, width: 110, height: 22 };
      act(() => watching!.changed());
      expect(pop.style.top).toBe("326px");
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it("keeps the button's width whichever label it shows", async () => {
    const h = harness();
    await opened(h);
    const label = screen.getByTestId("save-to-inputs").querySelector<HTMLElement>(".steady-label")!;
    expect(label.dataset.room).toBe("Save to inputs ▾");
  });
});
