// @vitest-environment jsdom
// The flow detail and the inspector over one store: opening a recorded call shows its
// item with the call's arguments in place, and nothing is run.
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { parseLossless } from "../../lib/losslessJson";
import { compactJson } from "../../result/json";
import { harness } from "../../test/harness";
import { catalog, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import { InspectorPane } from "../inspector/InspectorPane";
import { FlowDetailView } from "./FlowDetailView";
import { detail } from "./testFlows";

afterEach(cleanup);

const ARGS = '{"q":"cats","limit":9007199254740993}';
const formSchema = { type: "object", properties: { q: { type: "string" }, limit: { type: "integer" } } };
// A top-level array is nothing the form can show: the call's text goes to the JSON editor.
const jsonOnlySchema = { type: "array" };

describe("Open in inspector", () => {
  it.each([
    ["the form", formSchema, "form"],
    ["the JSON editor", jsonOnlySchema, "json"],
  ])("fills %s from the call and runs nothing", async (_, inputSchema, mode) => {
    const h = harness();
    h.t.answer("inputs_list", () => []);
    h.store.setState({
      servers: [server("s1", "Alpha")],
      statuses: { s1: "connected" },
      catalogs: { s1: catalog({ tools: [{ name: "search", tokens: 10, inputSchema }, { name: "other", tokens: 1 }] }) },
      selectedServerId: "s1",
      selectedItem: { kind: "tools", name: "other" },
      proxyOpen: true,
    });
    renderWithStore(
      h.store,
      <>
        <FlowDetailView flowId={1} />
        <InspectorPane />
      </>,
    );
    await act(() => settle());
    h.t.next("proxy_flow_detail").resolve(detail(1, { reqJson: `{"name":"search","arguments":${ARGS}}` }));
    await act(() => settle());
    fireEvent.click(screen.getByTestId("open-in-inspector"));
    await act(() => settle());

    expect(screen.getByTestId("tool-view")).toBeTruthy();
    expect(h.s().selectedItem).toEqual({ kind: "tools", name: "search" });
    expect(h.s().pendingArgs).toBeNull();
    const current = h.s().currentInput!;
    expect(compactJson(parseLossless(current)!)).toBe(ARGS);
    if (mode === "json") expect((screen.getByRole("textbox", { name: /json/i }) as HTMLTextAreaElement).value).toBe(ARGS);
    else expect(screen.getByTestId("schema-form")).toBeTruthy();
    for (const cmd of ["tool_call", "prompt_get", "resource_read"]) expect(h.t.count(cmd)).toBe(0);
  });
});
