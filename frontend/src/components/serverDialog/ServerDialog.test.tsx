// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { harness, type Harness } from "../../test/harness";
import { pressEscape } from "../../test/dialogPolyfill";
import { renderWithStore } from "../../test/renderWithStore";
import { settle } from "../../test/scriptedTransport";
import type { ServerConfig } from "../../types";
import { ServerDialog } from "./ServerDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const httpServer: ServerConfig = {
  id: "h1",
  name: "Remote",
  transport: "http",
  url: "https://example.test/mcp",
  auth: "bearer",
  headerNames: ["X-Api-Key", "X-Tenant"],
  passthroughHeaders: ["X-Trace"],
};
const stdioServer: ServerConfig = { id: "s1", name: "Echo", transport: "stdio", command: "node", args: ["srv.js", "#general", "a b"], envKeys: ["TOKEN"] };
const oauthServer: ServerConfig = { ...httpServer, id: "o1", name: "Signed", auth: "oauth", headerNames: [] };

// The dialog as its hosts use it: closing drops `open`, which ends the form.
function Host({ serverId, closes }: { serverId: string | null; closes: { n: number } }) {
  const [open, setOpen] = useState(true);
  return (
    <ServerDialog
      open={open}
      serverId={serverId}
      onClose={() => {
        closes.n++;
        setOpen(false);
      }}
    />
  );
}

function openDialog(h: Harness, serverId: string | null = null) {
  const closes = { n: 0 };
  renderWithStore(h.store, <Host serverId={serverId} closes={closes} />);
  return closes;
}

const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const enterIn = (label: string | RegExp) => fireEvent.keyDown(screen.getByLabelText(label), { key: "Enter" });
const button = (name: string | RegExp) => screen.getByRole("button", { name });

describe("adding a server", () => {
  it("sends the parsed arguments and environment, then closes and connects", async () => {
    const h = harness();
    const closes = openDialog(h);
    expect(screen.getByRole("dialog", { name: "Add server" })).toBeTruthy();
    type("Server name", "  Echo  ");
    type("Command", " node ");
    type("Arguments", "srv.js '#general'");
    type("Environment variables", "TOKEN = abc\nbad line\n=x");
    fireEvent.click(button("Add server"));
    await act(() => settle());
    expect(h.t.next("args_parse").args).toEqual({ input: "srv.js '#general'" });
    h.t.next("args_parse").resolve(["srv.js", "#general"]);
    await act(() => settle());
    expect(h.t.next("server_add").args).toEqual({
      name: "Echo",
      transport: { transport: "stdio", command: "node", args: ["srv.js", "#general"], envKeys: ["TOKEN"] },
      secrets: { headers: {}, env: { TOKEN: "abc" } },
    });
    h.t.next("server_add").resolve({ ...stdioServer, id: "new" });
    await act(() => settle());
    expect(closes.n).toBe(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(h.s().servers.map((s) => s.id)).toEqual(["new"]);
    expect(h.t.count("server_connect")).toBe(1);
  });

  it("adds once when Enter is pressed twice before the first save answers", async () => {
    const h = harness();
    h.t.answer("args_parse", () => ["x"]);
    openDialog(h);
    type("Server name", "Echo");
    type("Command", "node");
    // Both in one frame: no render between them to disable the button.
    act(() => {
      enterIn("Command");
      enterIn("Server name");
    });
    await act(() => settle());
    enterIn("Arguments");
    fireEvent.click(button("Add server"));
    await act(() => settle());
    expect(h.t.count("server_add")).toBe(1);
  });

  it("does nothing on Enter while the form is incomplete", async () => {
    const h = harness();
    openDialog(h);
    type("Server name", "Echo");
    enterIn("Server name");
    await act(() => settle());
    expect(h.t.calls.filter((c) => !c.cmd.startsWith("plugin:"))).toEqual([]);
  });

  it("shows a failing args_parse and sends nothing", async () => {
    const h = harness();
    h.t.answer("args_parse", () => {
      throw "missing closing quote";
    });
    const closes = openDialog(h);
    type("Server name", "Echo");
    type("Command", "node");
    type("Arguments", "'open");
    fireEvent.click(button("Add server"));
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("missing closing quote");
    expect(h.t.count("server_add")).toBe(0);
    expect(closes.n).toBe(0);
    expect((screen.getByLabelText("Arguments") as HTMLInputElement).value).toBe("'open");
  });

  it("tests the connection and clears the result when a field changes, but not the name", async () => {
    const h = harness();
    h.t.answer("server_test", () => "stdio");
    openDialog(h);
    type("Server name", "Echo");
    type("Command", "node");
    h.t.answer("args_parse", () => []);
    fireEvent.click(button("Test connection"));
    await act(() => settle());
    expect(h.t.sent("server_test")[0].args).toEqual({
      transport: { transport: "stdio", command: "node", args: [], envKeys: [] },
      secrets: { headers: {}, env: {} },
    });
    expect(screen.getByText("✓ stdio")).toBeTruthy();
    type("Server name", "Echo 2");
    expect(screen.getByText("✓ stdio")).toBeTruthy();
    type("Command", "node2");
    expect(screen.queryByText("✓ stdio")).toBeNull();
  });
});

describe("editing a server", () => {
  it("refuses every submit until the stored secrets arrive, then saves them untouched", async () => {
    const h = harness();
    h.store.setState({ servers: [httpServer] });
    openDialog(h, "h1");
    expect(screen.getByRole("dialog", { name: "Edit server" })).toBeTruthy();
    expect(screen.getByText("Loading saved secrets…")).toBeTruthy();
    expect((screen.getByLabelText("Custom headers") as HTMLTextAreaElement).value).toBe("X-Api-Key\nX-Tenant");
    expect((button("Save changes") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Test connection") as HTMLButtonElement).disabled).toBe(true);
    enterIn("Server name");
    enterIn("Server URL");
    await act(() => settle());
    expect(h.t.count("server_update")).toBe(0);

    h.t.next("server_secrets").resolve({ bearerToken: "tok-1", headers: { "X-Tenant": "t1" }, env: {} });
    await act(() => settle());
    expect(screen.queryByText("Loading saved secrets…")).toBeNull();
    expect((screen.getByLabelText("Bearer token") as HTMLInputElement).value).toBe("tok-1");
    expect((screen.getByLabelText("Custom headers") as HTMLTextAreaElement).value).toBe("X-Api-Key\nX-Tenant: t1");
    enterIn("Server URL");
    await act(() => settle());
    expect(h.t.next("server_update").args).toEqual({
      config: httpServer,
      secrets: { headers: { "X-Tenant": "t1" }, env: {}, bearerToken: "tok-1" },
    });
  });

  it("fills a stdio server's arguments so they read back the same, and its environment from the secrets", async () => {
    const h = harness();
    h.store.setState({ servers: [stdioServer] });
    openDialog(h, "s1");
    expect((screen.getByLabelText("Arguments") as HTMLInputElement).value).toBe("srv.js '#general' 'a b'");
    h.t.next("server_secrets").resolve({ headers: {}, env: { TOKEN: "abc" } });
    await act(() => settle());
    expect((screen.getByLabelText("Environment variables") as HTMLTextAreaElement).value).toBe("TOKEN=abc");
  });

  it("lists the environment in the server's order, whatever order the vault answers in, and saves it so", async () => {
    const h = harness();
    const server: ServerConfig = { ...stdioServer, envKeys: ["ZETA", "ALPHA"] };
    h.store.setState({ servers: [server] });
    openDialog(h, "s1");
    h.t.next("server_secrets").resolve({ headers: {}, env: { ALPHA: "a", ZETA: "z" } });
    await act(() => settle());
    expect((screen.getByLabelText("Environment variables") as HTMLTextAreaElement).value).toBe("ZETA=z\nALPHA=a");
    enterIn("Server name");
    await act(() => settle());
    h.t.next("args_parse").resolve(server.args);
    await act(() => settle());
    const update = h.t.next("server_update").args as { config: ServerConfig };
    expect(update.config).toEqual(server);
  });

  it("a failing server_secrets shows its text and keeps save and test off", async () => {
    const h = harness();
    h.store.setState({ servers: [httpServer] });
    openDialog(h, "h1");
    h.t.next("server_secrets").reject("io: vault unreadable");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("io: vault unreadable");
    // It will not arrive: no "loading" beside the failure.
    expect(screen.queryByText("Loading saved secrets…")).toBeNull();
    expect((button("Save changes") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Test connection") as HTMLButtonElement).disabled).toBe(true);
    enterIn("Server URL");
    fireEvent.submit(screen.getByLabelText("Server URL").closest("form")!);
    await act(() => settle());
    expect(h.t.count("server_update")).toBe(0);
  });

  it("an unknown id leaves the dialog empty and usable", () => {
    const h = harness();
    openDialog(h, "missing");
    expect((screen.getByLabelText("Server name") as HTMLInputElement).value).toBe("");
    expect(h.t.count("server_secrets")).toBe(0);
    expect(screen.queryByText("Loading saved secrets…")).toBeNull();
  });

  it("deletes after confirmation and closes; a failure stays open with its text", async () => {
    const h = harness();
    h.store.setState({ servers: [stdioServer] });
    const closes = openDialog(h, "s1");
    h.t.next("server_secrets").resolve({ headers: {}, env: {} });
    await act(() => settle());
    fireEvent.click(button("Delete server"));
    expect(screen.getByText("Delete this server and its saved secrets?")).toBeTruthy();
    fireEvent.click(button("Keep"));
    expect(screen.queryByText("Delete this server and its saved secrets?")).toBeNull();
    fireEvent.click(button("Delete server"));
    fireEvent.click(button("Delete"));
    await act(() => settle());
    expect((button("Deleting…") as HTMLButtonElement).disabled).toBe(true);
    expect((button("Keep") as HTMLButtonElement).disabled).toBe(true);
    h.t.next("server_delete").reject("io: disk full");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("io: disk full");
    expect(closes.n).toBe(0);
    fireEvent.click(button("Delete"));
    h.t.next("server_delete").resolve(null);
    await act(() => settle());
    expect(closes.n).toBe(1);
    expect(h.s().servers).toEqual([]);
  });
});

describe("browser sign-in", () => {
  async function startSignIn(h: Harness) {
    fireEvent.click(screen.getByRole("radio", { name: "HTTP" }));
    type("Server name", "Remote");
    type("Server URL", "https://example.test/mcp");
    fireEvent.click(button("OAuth"));
    expect(screen.getByText(/Authorize first/)).toBeTruthy();
    expect((button("Add server") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(button("Connect & authorize"));
    await act(() => settle());
    h.t.next("oauth_start").resolve({ flowId: "f1", authUrl: "https://auth.test/authorize?x=1" });
    await act(() => settle());
  }

  async function poll(h: Harness, done: boolean) {
    await act(async () => {
      vi.advanceTimersByTime(1000);
      await settle();
    });
    h.t.next("oauth_poll").resolve(done);
    await act(() => settle());
  }

  it("Escape while the sign-in runs cancels it on the back end", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.t.answer("oauth_cancel", () => null);
    const closes = openDialog(h);
    await startSignIn(h);
    expect(screen.getByText("Waiting for browser…")).toBeTruthy();
    expect(screen.getByText("https://auth.test/authorize?x=1")).toBeTruthy();
    pressEscape(screen.getByLabelText("Server URL"));
    await act(() => settle());
    expect(closes.n).toBe(1);
    expect(h.t.sent("oauth_cancel").map((c) => c.args)).toEqual([{ flowId: "f1" }]);
    await act(async () => {
      vi.advanceTimersByTime(5000);
      await settle();
    });
    expect(h.t.count("oauth_poll")).toBe(0);
  });

  it("Escape after a finished but unsaved sign-in cancels that flow", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.t.answer("oauth_cancel", () => null);
    openDialog(h);
    await startSignIn(h);
    await poll(h, false);
    await poll(h, true);
    expect(screen.getByText("✓ Authorized")).toBeTruthy();
    expect((button("Add server") as HTMLButtonElement).disabled).toBe(false);
    pressEscape();
    await act(() => settle());
    expect(h.t.sent("oauth_cancel").map((c) => c.args)).toEqual([{ flowId: "f1" }]);
  });

  it.each([
    ["a save with OAuth hands the flow to the new server and nothing is cancelled", null, { oauthFlowId: "f1" }, []],
    // A sign-in left behind by a switch away from OAuth was not handed to the save: it is ours to cancel.
    ["a save after a switch to None does not send the flow, and closing cancels it", "None", {}, [{ flowId: "f1" }]],
  ])("%s", async (_name, switchTo, sentFlow, cancelled) => {
    vi.useFakeTimers();
    const h = harness();
    h.t.answer("oauth_cancel", () => null);
    const closes = openDialog(h);
    await startSignIn(h);
    await poll(h, true);
    if (switchTo !== null) fireEvent.click(button(switchTo));
    expect(h.t.count("oauth_cancel")).toBe(0);
    fireEvent.click(button("Add server"));
    await act(() => settle());
    expect(h.t.next("server_add").args.secrets).toEqual({ headers: {}, env: {}, ...sentFlow });
    h.t.next("server_add").resolve({ ...oauthServer, id: "n1" });
    await act(() => settle());
    expect(closes.n).toBe(1);
    expect(h.t.sent("oauth_cancel").map((c) => c.args)).toEqual(cancelled);
  });

  it("a failed save after a sign-in shows the text and asks for a new sign-in", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.t.answer("oauth_cancel", () => null);
    openDialog(h);
    await startSignIn(h);
    await poll(h, true);
    fireEvent.click(button("Add server"));
    await act(() => settle());
    h.t.next("server_add").reject("io: state file busy");
    await act(() => settle());
    expect(screen.getByRole("alert").textContent).toBe("io: state file busy");
    expect(screen.queryByText("✓ Authorized")).toBeNull();
    expect((button("Add server") as HTMLButtonElement).disabled).toBe(true);
  });

  it("switching away from OAuth during a sign-in cancels it", async () => {
    vi.useFakeTimers();
    const h = harness();
    h.t.answer("oauth_cancel", () => null);
    openDialog(h);
    await startSignIn(h);
    fireEvent.click(button("None"));
    await act(() => settle());
    expect(h.t.sent("oauth_cancel").map((c) => c.args)).toEqual([{ flowId: "f1" }]);
    expect(screen.queryByText("Waiting for browser…")).toBeNull();
  });

  it("an OAuth server being edited can be saved without a new sign-in", async () => {
    const h = harness();
    h.store.setState({ servers: [oauthServer] });
    openDialog(h, "o1");
    h.t.next("server_secrets").resolve({ headers: {}, env: {} });
    await act(() => settle());
    expect(screen.getByText("✓ Authorized previously — run again only to re-authorize.")).toBeTruthy();
    const save = button("Save changes") as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    expect(within(screen.getByRole("dialog")).queryByText(/Authorize first/)).toBeNull();
  });
});
