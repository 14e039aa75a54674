// @vitest-environment jsdom
// How much of the list redraws: each drawn row reads its flow's time once, so the times
// read name the rows React drew.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { harness } from "../../test/harness";
import { flow, proxyStatus } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { ConnectionFlowPage } from "./ConnectionFlowPage";
import { aggregate, endpoint } from "./proxyTestKit";

const drawn = vi.hoisted(() => ({ times: [] as number[] }));

vi.mock("../../lib/format", async (original) => {
  const real = await original<typeof import("../../lib/format")>();
  return {
    ...real,
    clockTime: (ms: number) => {
      drawn.times.push(ms);
      return real.clockTime(ms);
    },
  };
});

vi.mock("../flowDetail/FlowDetailView", () => ({ FlowDetailView: () => null }));

const T0 = 1_800_000_000_000;
// A flow's time names it: T0 + id.
const at = (id: number) => flow(id, { serverId: "a", tsMs: T0 + id, method: id % 2 ? "tools/call odd" : "tools/call even" });
const drawnIds = () => drawn.times.splice(0).map((ms) => ms - T0).sort((x, y) => x - y);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0 + 10_000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the live list redraws only what changed", () => {
  it("with 500 rows under a filter: an appended flow, a selection and the rate's tick", async () => {
    const h = harness();
    h.store.setState({
      proxyOpen: true,
      proxyStatus: proxyStatus({ running: true, endpoints: [aggregate(), endpoint("a", "Alpha", "alpha")] }),
      flows: Array.from({ length: 500 }, (_, i) => at(i + 1)),
    });
    renderWithStore(h.store, <ConnectionFlowPage />);
    fireEvent.change(screen.getByTestId("flow-filter"), { target: { value: "odd" } });
    expect(screen.getAllByTestId(/^flow-row-/)).toHaveLength(250);
    drawnIds();

    // The 501st flow pushes out the first, which matched the filter too.
    act(() => h.store.getState().appendFlow(at(501)));
    expect(drawnIds()).toEqual([501]);
    expect(screen.getAllByTestId(/^flow-row-/)).toHaveLength(250);
    expect(screen.queryByTestId("flow-row-1")).toBeNull();
    expect(screen.getByTestId("flow-count").textContent).toBe("250/500");

    act(() => h.store.getState().appendFlow(at(502)));
    expect(drawnIds()).toEqual([]);

    fireEvent.click(screen.getByTestId("flow-row-7"));
    expect(drawnIds()).toEqual([7]);
    fireEvent.click(screen.getByTestId("flow-row-9"));
    expect(drawnIds()).toEqual([7, 9]);

    await act(async () => {
      vi.advanceTimersByTime(5000);
    });
    expect(drawnIds()).toEqual([]);
  });
});
