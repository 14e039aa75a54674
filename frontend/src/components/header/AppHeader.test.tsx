// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { harness } from "../../test/harness";
import { catalog, flag, server } from "../../test/records";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { AppHeader } from "./AppHeader";
import { brandTileMeasures } from "./BrandTile";
import { UpdateBanner } from "./UpdateBanner";

afterEach(cleanup);

const width = (id: string) => (screen.getByTestId(id) as HTMLElement).style.width;

describe("AppHeader and ContextGauge", () => {
  it("counts the selected item of its own kind while another kind's tab is shown", () => {
    const h = harness();
    h.store.setState({
      servers: [server("a")],
      selectedServerId: "a",
      selectedKind: "prompts",
      selectedItem: { kind: "tools", name: "search" },
      catalogs: { a: catalog({ tools: [{ name: "search", tokens: 50000 }], prompts: [{ name: "search", tokens: 9 }] }) },
    });
    renderWithStore(h.store, <AppHeader />);
    const gauge = screen.getByTestId("context-gauge");
    expect(gauge.textContent).toContain("Context50K/ 200K");
    expect(gauge.textContent).toContain("sel 50K");
    expect(width("gauge-sel")).toBe("25%");
    expect(width("gauge-flag")).toBe("0%");
  });

  it("counts a flagged selection once, shows the flag badge and changes the budget", () => {
    const h = harness();
    h.t.answer("ui_set_prefs", () => null);
    h.store.setState({
      servers: [server("a")],
      selectedServerId: "a",
      selectedItem: { kind: "tools", name: "one" },
      catalogs: { a: catalog({ tools: [{ name: "one", tokens: 1 }, { name: "big", tokens: 400000 }] }) },
      flags: [flag("a", "tools", "one"), flag("a", "tools", "big")],
    });
    renderWithStore(h.store, <AppHeader />);
    expect(screen.getByTestId("flag-count-badge").textContent).toBe("2");
    expect(width("gauge-flag")).toBe("100%");
    expect(width("gauge-sel")).toBe("0%");
    expect(screen.getByTestId("context-gauge").textContent).toContain("sel 1");
    const select = screen.getByRole("combobox", { name: "Context budget" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["128K", "200K", "1M"]);
    fireEvent.change(select, { target: { value: "1000000" } });
    expect(h.s().uiPrefs.contextBudgetTokens).toBe(1000000);
    expect(parseFloat(width("gauge-flag"))).toBeCloseTo(40.0001, 6);
  });

  it("has no flag badge without flags", () => {
    const h = harness();
    renderWithStore(h.store, <AppHeader />);
    expect(screen.queryByTestId("flag-count-badge")).toBeNull();
    expect(screen.getByRole("button", { name: "Export brief" })).toBeTruthy();
  });

  it("opens the review brief from the button and closes it again", () => {
    const h = harness();
    h.store.setState({ servers: [server("a")], flags: [flag("a", "tools", "one")] });
    renderWithStore(h.store, <AppHeader />);
    expect(screen.queryByTestId("brief-markdown")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Export brief/ }));
    expect(screen.getByTestId("brief-markdown").textContent).toContain("# MCP Review Brief\n1 item flagged");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByTestId("brief-markdown")).toBeNull();
  });
});

describe("UpdateBanner", () => {
  it.each([
    ["idle", null, null, ""],
    ["checking", null, null, ""],
    ["downloading", "1.2.0", 0.426, "Downloading update… 43%"],
    ["downloading", "1.2.0", null, "Downloading update…"],
    ["installed", "1.2.0", null, "MCP Zarvo v1.2.0 installed — restart to finishRestart now"],
    ["available", "1.2.0", null, "MCP Zarvo v1.2.0 is availableWhat's newInstall & restart×"],
  ] as const)("phase %s (%s, %s) reads %j", (phase, version, progress, text) => {
    const h = harness();
    h.store.setState({ updateStatus: { phase, version, progress } });
    renderWithStore(h.store, <UpdateBanner />);
    const banner = screen.getByRole("status");
    expect(banner.getAttribute("aria-live")).toBe("polite");
    expect(banner.textContent).toBe(text);
    expect(screen.queryByTestId("update-progress") !== null).toBe(phase === "downloading" && progress !== null);
  });

  it("stays hidden for a dismissed version and shows another one", () => {
    const h = harness();
    h.store.setState({ updateStatus: { phase: "available", version: "1.2.0", progress: null } });
    renderWithStore(h.store, <UpdateBanner />);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notification" }));
    expect(screen.getByRole("status").textContent).toBe("");
    act(() => h.store.setState({ updateStatus: { phase: "available", version: "1.2.0", progress: null } }));
    expect(screen.getByRole("status").textContent).toBe("");
    act(() => h.store.setState({ updateStatus: { phase: "available", version: "1.3.0", progress: null } }));
    expect(screen.getByRole("status").textContent).toContain("v1.3.0 is available");
  });
});

describe("ErrorBoundary", () => {
  it("replaces the page with one alert and reports the failure", async () => {
    const h = harness();
    h.t.answer("report_frontend_error", () => null);
    function Broken(): never {
      throw new Error("render failed");
    }
    const quiet = console.error;
    console.error = () => undefined;
    try {
      render(
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>,
      );
    } finally {
      console.error = quiet;
    }
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.The error was reported. Try reloading the window.");
    const [report] = h.t.sent("report_frontend_error");
    expect(String(report.args.message)).toMatch(/^render failed\n.*Error: render failed|^render failed\n/s);
    expect(String(report.args.source)).toContain("Broken");
  });
});

describe("BrandTile", () => {
  it.each([
    [18, 5, 12],
    [22, 6, 15],
    [38, 9, 24],
    [64, 17, 42],
    [100, 27, 66],
  ])("edge %d has radius %d and mark %d", (edge, radius, mark) => {
    expect(brandTileMeasures(edge)).toEqual({ radius, mark });
  });
});
