// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { SavedInput } from "../../types";
import { SavedInputsPopover, type Composed } from "./SavedInputsPopover";

afterEach(cleanup);

const input = (id: string, name: string, argsJson: string): SavedInput => ({
  id,
  serverId: "a",
  kind: "tools",
  item: "search",
  name,
  argsJson,
  createdMs: 1,
});

const LIST = [input("i1", "first", '{"a":1,"b":2,"c":3,"d":4,"e":5}'), input("i2", "second", "[]")];

function mount(h: Harness, saved: SavedInput[] = LIST, compose: () => Composed = () => ({ json: '{"q":1}' })) {
  const onRecall = vi.fn();
  h.store.setState({ servers: [server("a")], selectedServerId: "a", selectedItem: { kind: "tools", name: "search" }, savedInputs: saved });
  renderWithStore(
    h.store,
    <div>
      <p data-testid="elsewhere">elsewhere</p>
      <SavedInputsPopover composeCurrent={compose} onRecall={onRecall} />
    </div>,
  );
  return onRecall;
}

const trigger = () => screen.getByRole("button", { name: /Saved inputs/ });
const popover = () => screen.queryByTestId("saved-inputs-popover");
const openIt = () => fireEvent.click(trigger());
const nameField = () => screen.getByPlaceholderText("Name this input…") as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: "Save current" }) as HTMLButtonElement;
const errorLine = () => within(popover()!).queryByRole("alert")?.textContent ?? null;

describe("SavedInputsPopover", () => {
  it("counts the saved inputs on its trigger, and shows no count without any", () => {
    const h = harness();
    mount(h);
    expect(screen.getByTestId("saved-inputs-count").textContent).toBe("2");
    act(() => h.store.setState({ savedInputs: [] }));
    expect(screen.queryByTestId("saved-inputs-count")).toBeNull();
  });

  it("toggles from its trigger and closes on Escape and on a press outside", () => {
    const h = harness();
    mount(h);
    openIt();
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    fireEvent.mouseDown(popover()!);
    expect(popover()).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId("elsewhere"));
    expect(popover()).toBeNull();
    openIt();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(popover()).toBeNull();
    openIt();
    openIt();
    expect(popover()).toBeNull();
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
  });

  it("lists names with summaries and recalls a row's text, closing", () => {
    const h = harness();
    const onRecall = mount(h);
    openIt();
    expect(within(popover()!).getByText("Saved inputs")).toBeTruthy();
    expect(within(popover()!).getByText("a, b, c +2")).toBeTruthy();
    expect(within(popover()!).getByText("(json)")).toBeTruthy();
    fireEvent.click(within(popover()!).getByText("a, b, c +2"));
    expect(onRecall).toHaveBeenCalledWith('{"a":1,"b":2,"c":3,"d":4,"e":5}');
    expect(popover()).toBeNull();
  });

  it("says so when nothing is saved", () => {
    const h = harness();
    mount(h, []);
    openIt();
    expect(screen.getByText("No saved inputs yet. Fill the form, name it, and save.")).toBeTruthy();
  });

  it.each([
    ["the button", () => fireEvent.click(saveButton())],
    ["Enter", () => fireEvent.keyDown(nameField(), { key: "Enter" })],
  ])("saves with %s under the trimmed name, empties the field and reloads the list", async (_name, press) => {
    const h = harness();
    h.t.answer("input_save", () => input("i3", "mine", '{"q":1}'));
    h.t.answer("inputs_list", () => [input("i3", "mine", '{"q":1}'), ...LIST]);
    mount(h);
    openIt();
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(nameField(), { target: { value: "   " } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.change(nameField(), { target: { value: "  mine " } });
    expect(saveButton().disabled).toBe(false);
    press();
    await act(() => settle());
    expect(h.t.sent("input_save").map((c) => c.args)).toEqual([
      { serverId: "a", kind: "tools", item: "search", name: "mine", argsJson: '{"q":1}' },
    ]);
    expect(nameField().value).toBe("");
    expect(screen.getByTestId("saved-inputs-count").textContent).toBe("3");
    expect(errorLine()).toBeNull();
  });

  it("does not save on Enter with a blank name", async () => {
    const h = harness();
    mount(h);
    openIt();
    fireEvent.change(nameField(), { target: { value: "  " } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    await act(() => settle());
    expect(h.t.count("input_save")).toBe(0);
  });

  it("shows what the current input cannot be saved for, then clears it on the next save", async () => {
    const h = harness();
    h.t.answer("input_save", () => input("i3", "n", "{}"));
    h.t.answer("inputs_list", () => LIST);
    let composed: Composed = { error: "Invalid JSON — fix before saving" };
    mount(h, LIST, () => composed);
    openIt();
    fireEvent.change(nameField(), { target: { value: "n" } });
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(errorLine()).toBe("Invalid JSON — fix before saving");
    expect(h.t.count("input_save")).toBe(0);
    expect(nameField().value).toBe("n");
    composed = { json: "{}" };
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(errorLine()).toBeNull();
    expect(h.t.count("input_save")).toBe(1);
  });

  it("saves once while a save is in flight, and shows a failure's text", async () => {
    const h = harness();
    mount(h);
    openIt();
    fireEvent.change(nameField(), { target: { value: "n" } });
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(saveButton().disabled).toBe(true);
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.click(saveButton());
    await act(() => settle());
    expect(h.t.count("input_save")).toBe(1);
    await act(async () => {
      h.t.next("input_save").reject("disk full");
      await settle();
    });
    expect(errorLine()).toBe("disk full");
    expect(nameField().value).toBe("n");
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByTestId("saved-inputs-count").textContent).toBe("2");
  });

  it("renames with Enter or Save under the trimmed name, ignores a blank one, and leaves with Escape", async () => {
    const h = harness();
    h.t.answer("input_rename", () => null);
    h.t.answer("inputs_list", () => LIST);
    mount(h);
    openIt();
    fireEvent.click(screen.getByTitle("Rename first"));
    const field = screen.getByLabelText("Rename saved input") as HTMLInputElement;
    expect(field.value).toBe("first");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "  renamed  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(() => settle());
    expect(h.t.sent("input_rename").map((c) => c.args)).toEqual([{ id: "i1", name: "renamed" }]);
    expect(screen.queryByLabelText("Rename saved input")).toBeNull();

    fireEvent.click(screen.getByTitle("Rename second"));
    fireEvent.change(screen.getByLabelText("Rename saved input"), { target: { value: "   " } });
    fireEvent.click(within(popover()!).getByRole("button", { name: "Save" }));
    await act(() => settle());
    expect(h.t.count("input_rename")).toBe(1);

    fireEvent.click(screen.getByTitle("Rename second"));
    fireEvent.keyDown(screen.getByLabelText("Rename saved input"), { key: "Escape" });
    expect(screen.queryByLabelText("Rename saved input")).toBeNull();
    expect(popover()).toBeTruthy();
    expect(h.t.count("input_rename")).toBe(1);
  });

  it.each([
    ["rename", "input_rename", () => {
      fireEvent.click(screen.getByTitle("Rename first"));
      fireEvent.keyDown(screen.getByLabelText("Rename saved input"), { key: "Enter" });
    }],
    ["delete", "input_delete", () => fireEvent.click(screen.getByTitle("Delete first"))],
  ])("shows a failed %s's text and keeps the list", async (_name, cmd, act_) => {
    const h = harness();
    h.t.answer(cmd, () => {
      throw "no such input";
    });
    mount(h);
    openIt();
    act_();
    await act(() => settle());
    expect(errorLine()).toBe("no such input");
    expect(within(popover()!).getByText("first")).toBeTruthy();
    expect(h.t.count("inputs_list")).toBe(0);
  });

  it("deletes at once, without asking", async () => {
    const h = harness();
    h.t.answer("input_delete", () => null);
    h.t.answer("inputs_list", () => [LIST[1]]);
    mount(h);
    openIt();
    fireEvent.click(screen.getByTitle("Delete first"));
    await act(() => settle());
    expect(h.t.sent("input_delete").map((c) => c.args)).toEqual([{ id: "i1" }]);
    expect(within(popover()!).queryByText("first")).toBeNull();
    expect(within(popover()!).getByText("second")).toBeTruthy();
  });

  it("shows hostile names and texts as they are", () => {
    const h = harness();
    const huge = "x".repeat(200_000);
    mount(h, [input("p", "__proto__", '{"__proto__":1,"constructor":2}'), input("h", huge, "{\"\\ud800\":1}")]);
    openIt();
    expect(within(popover()!).getByText("__proto__, constructor")).toBeTruthy();
    expect(within(popover()!).getByText(huge)).toBeTruthy();
    expect(within(popover()!).getByText("\ud800")).toBeTruthy();
  });
});
