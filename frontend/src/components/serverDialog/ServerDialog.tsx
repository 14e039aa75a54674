// The modal form that adds a server or edits one. Its fields live only while it is open:
// the form is mounted at each opening and its unmount is the end of the closing steps.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { startOAuthSignIn, type SignIn } from "../../oauthSignIn";
import type { ServerConfig } from "../../types";
import { ModalDialog } from "../common/ModalDialog";
import { useStoreApi } from "../common/storeContext";
import { OAuthBlock } from "./OAuthBlock";
import {
  buildOutgoing,
  EMPTY_FIELDS,
  fieldsOf,
  isAuthReady,
  isComplete,
  withSecrets,
  type AuthKind,
  type FormFields,
} from "./serverForm";

interface Props {
  open: boolean;
  /** The server to edit, or null to add one. */
  serverId: string | null;
  onClose(): void;
}

export function ServerDialog({ open, serverId, onClose }: Props) {
  return (
    <ModalDialog open={open} onClose={onClose} labelledBy="srv-title" describedBy="srv-desc" className="server-dialog" testId="server-dialog">
      <ServerForm serverId={serverId} onClose={onClose} />
    </ModalDialog>
  );
}

const AUTH_KINDS: { id: AuthKind; label: string }[] = [
  { id: "none", label: "None" },
  { id: "bearer", label: "Authorization header" },
  { id: "oauth", label: "OAuth" },
];

const cancelFlow = (flowId: string) => void api.oauthCancel(flowId).catch(() => undefined);

function ServerForm({ serverId, onClose }: { serverId: string | null; onClose(): void }) {
  const store = useStoreApi();
  const editing = serverId !== null;
  // Read once per opening: the form does not follow later changes of the list.
  const [server] = useState<ServerConfig | undefined>(() =>
    serverId === null ? undefined : store.getState().servers.find((s) => s.id === serverId),
  );
  const [fields, setFields] = useState<FormFields>(() => (server ? fieldsOf(server) : { ...EMPTY_FIELDS }));
  const [alreadyOAuth] = useState(() => server?.transport === "http" && server.auth === "oauth");
  const [secretsArrived, setSecretsArrived] = useState(() => server === undefined);
  // A failed read will not arrive: the form says so instead of "loading".
  const [secretsFailed, setSecretsFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [authorizing, setAuthorizing] = useState(false);
  const [authUrl, setAuthUrl] = useState<string | null>(null);
  const [completedFlowId, setCompletedFlowId] = useState<string | null>(null);

  // Refs mirror what the guards and the unmount must see at once, between renders: two
  // Enters in one frame must not both save.
  const busy = useRef({ saving: false, testing: false, deleting: false });
  const signIn = useRef<SignIn | null>(null);
  const completed = useRef<string | null>(null);

  const setCompleted = (id: string | null) => {
    completed.current = id;
    setCompletedFlowId(id);
  };

  // The stored secrets of the edited server; an answer after closing is dropped.
  useEffect(() => {
    if (!server) return;
    let current = true;
    api.serverSecrets(server.id).then(
      (secrets) => {
        if (!current) return;
        setFields((f) => withSecrets(f, server, secrets ?? { headers: {}, env: {} }));
        setSecretsArrived(true);
      },
      (e: unknown) => {
        if (!current) return;
        setSecretsFailed(true);
        setError(String(e));
      },
    );
    return () => {
      current = false;
    };
  }, [server]);

  // Closing: a running sign-in stops, and a finished one no save took is abandoned.
  useEffect(
    () => () => {
      signIn.current?.cancel();
      signIn.current = null;
      if (completed.current !== null) cancelFlow(completed.current);
      completed.current = null;
    },
    [],
  );

  const signedIn = completedFlowId !== null;
  const complete = isComplete(fields);
  const authReady = isAuthReady(fields, signedIn, alreadyOAuth);
  const canTest = !testing && complete && secretsArrived && authReady;
  const canSubmit = !saving && secretsArrived && authReady;

  const stopSignIn = () => {
    signIn.current?.cancel();
    signIn.current = null;
    setAuthorizing(false);
    setAuthUrl(null);
  };

  const edit = (changes: Partial<FormFields>) => {
    setTestResult(null);
    const leavesOAuth =
      (changes.auth !== undefined && changes.auth !== "oauth") || (changes.transport !== undefined && changes.transport !== "http");
    if (leavesOAuth && signIn.current) stopSignIn();
    setFields((f) => ({ ...f, ...changes }));
  };

  const startSignIn = () => {
    const url = fields.url.trim();
    if (url.length === 0 || signIn.current) return;
    setError(null);
    setAuthorizing(true);
    setAuthUrl(null);
    if (completed.current !== null) {
      cancelFlow(completed.current);
      setCompleted(null);
    }
    const handle: SignIn = startOAuthSignIn(url, {
      onUrl: (u) => {
        if (signIn.current === handle) setAuthUrl(u);
      },
      onCompleted: (flowId) => {
        if (signIn.current !== handle) return;
        signIn.current = null;
        setAuthorizing(false);
        setAuthUrl(null);
        setCompleted(flowId);
        setTestResult(null);
      },
      onFailed: (text) => {
        if (signIn.current !== handle) return;
        signIn.current = null;
        setAuthorizing(false);
        setAuthUrl(null);
        setError(text);
      },
    });
    signIn.current = handle;
  };

  const test = async () => {
    if (!canTest || busy.current.testing) return;
    busy.current.testing = true;
    setTesting(true);
    setError(null);
    setTestResult(null);
    try {
      const out = await buildOutgoing(fields, completed.current);
      const label = await api.serverTest(out.transport, out.secrets, server?.id);
      setTestResult(String(label));
    } catch (e) {
      setError(String(e));
    } finally {
      busy.current.testing = false;
      setTesting(false);
    }
  };

  // Every way of submitting (the button, Enter in a field) passes the button's own
  // condition: no save on its way, the secrets in, authentication ready; and a complete form.
  const submit = async () => {
    if (!canSubmit || busy.current.saving || busy.current.deleting || !complete) return;
    busy.current.saving = true;
    setSaving(true);
    setError(null);
    const flowId = completed.current;
    // Only a flow the save carries is handed over: one left behind by a switch away from
    // OAuth stays ours, and closing cancels it.
    let handed: string | null;
    try {
      const out = await buildOutgoing(fields, flowId);
      handed = out.secrets.oauthFlowId ?? null;
      if (editing) {
        const config = { ...out.transport, id: serverId, name: fields.name.trim() } as ServerConfig;
        await store.getState().updateServer(config, out.secrets);
      } else {
        await store.getState().addServer(fields.name.trim(), out.transport, out.secrets);
      }
    } catch (e) {
      setError(String(e));
      // The user signs in again before the next save; the flow is released.
      if (flowId !== null && completed.current === flowId) {
        cancelFlow(flowId);
        setCompleted(null);
      }
      busy.current.saving = false;
      setSaving(false);
      return;
    }
    // The sign-in now belongs to the saved server.
    if (handed !== null && completed.current === handed) completed.current = null;
    busy.current.saving = false;
    onClose();
  };

  const remove = async () => {
    if (serverId === null || busy.current.deleting) return;
    busy.current.deleting = true;
    setError(null);
    setDeleting(true);
    try {
      await store.getState().deleteServer(serverId);
    } catch (e) {
      setError(String(e));
      busy.current.deleting = false;
      setDeleting(false);
      return;
    }
    busy.current.deleting = false;
    onClose();
  };

  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void submit();
  };

  const http = fields.transport === "http";

  return (
    <form
      className="server-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="dialog-head">
        <h2 id="srv-title">{editing ? "Edit server" : "Add server"}</h2>
      </div>
      <p id="srv-desc" className="lead">
        {editing
          ? "Update how MCP Zarvo reaches this server. Secrets are stored encrypted."
          : "Connect a local stdio process or a remote HTTP endpoint."}
      </p>

      <label className="field-label" htmlFor="srv-name">
        Server name
      </label>
      <input
        id="srv-name"
        className="input"
        placeholder="my-mcp-server"
        value={fields.name}
        onChange={(e) => setFields((f) => ({ ...f, name: e.target.value }))}
        onKeyDown={onEnter}
        {...textInputAttrs}
      />

      <div className="field-label" id="srv-transport-label">
        Transport
      </div>
      <div className="choice-cards" role="radiogroup" aria-labelledby="srv-transport-label">
        {(
          [
            ["http", "HTTP", "Remote SSE / streamable endpoint"],
            ["stdio", "stdio", "Local process over stdin/stdout"],
          ] as const
        ).map(([id, label, hint]) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={fields.transport === id}
            aria-label={label}
            className={fields.transport === id ? "choice-card active" : "choice-card"}
            onClick={() => edit({ transport: id })}
          >
            <span className="strong">{label}</span>
            <span className="hint">{hint}</span>
          </button>
        ))}
      </div>

      {http ? (
        <>
          <label className="field-label" htmlFor="srv-url">
            Server URL
          </label>
          <input
            id="srv-url"
            className="input mono"
            placeholder="https://example.com/mcp"
            value={fields.url}
            onChange={(e) => edit({ url: e.target.value })}
            onKeyDown={onEnter}
            {...textInputAttrs}
          />

          <div className="field-label" id="srv-auth-label">
            Authentication
          </div>
          <div className="segmented" role="group" aria-labelledby="srv-auth-label">
            {AUTH_KINDS.map((k) => (
              <button
                key={k.id}
                type="button"
                aria-pressed={fields.auth === k.id}
                className={fields.auth === k.id ? "segment active" : "segment"}
                onClick={() => edit({ auth: k.id })}
              >
                {k.label}
              </button>
            ))}
          </div>

          {fields.auth === "bearer" && (
            <input
              id="srv-bearer"
              className="input mono"
              aria-label="Bearer token"
              placeholder="Bearer sk-…"
              value={fields.bearer}
              onChange={(e) => edit({ bearer: e.target.value })}
              onKeyDown={onEnter}
              {...textInputAttrs}
            />
          )}
          {fields.auth === "oauth" && (
            <OAuthBlock
              alreadyOAuth={alreadyOAuth}
              signedIn={signedIn}
              running={authorizing}
              authUrl={authUrl}
              urlEmpty={fields.url.trim().length === 0}
              onStart={startSignIn}
              onCancel={stopSignIn}
            />
          )}

          <label className="field-label" htmlFor="srv-headers">
            Custom headers
          </label>
          <textarea
            id="srv-headers"
            className="input mono"
            rows={2}
            placeholder="X-Api-Key: value"
            value={fields.headers}
            onChange={(e) => edit({ headers: e.target.value })}
            {...textInputAttrs}
          />
          <p className="hint">One Name: value per line. Values are stored encrypted.</p>

          <label className="field-label" htmlFor="srv-passthrough">
            Passthrough headers
          </label>
          <textarea
            id="srv-passthrough"
            className="input mono"
            rows={2}
            placeholder="X-Tenant-Id"
            value={fields.passthrough}
            onChange={(e) => edit({ passthrough: e.target.value })}
            {...textInputAttrs}
          />
          <p className="hint">Header names forwarded from the MCP client to the server, one per line.</p>
        </>
      ) : (
        <>
          <label className="field-label" htmlFor="srv-cmd">
            Command
          </label>
          <input
            id="srv-cmd"
            className="input mono"
            placeholder="npx"
            value={fields.command}
            onChange={(e) => edit({ command: e.target.value })}
            onKeyDown={onEnter}
            {...textInputAttrs}
          />
          <label className="field-label" htmlFor="srv-args">
            Arguments
          </label>
          <input
            id="srv-args"
            className="input mono"
            placeholder="-y @modelcontextprotocol/server-everything"
            value={fields.args}
            onChange={(e) => edit({ args: e.target.value })}
            onKeyDown={onEnter}
            {...textInputAttrs}
          />
          <label className="field-label" htmlFor="srv-env">
            Environment variables
          </label>
          <textarea
            id="srv-env"
            className="input mono"
            rows={3}
            placeholder="API_KEY=sk-…"
            value={fields.env}
            onChange={(e) => edit({ env: e.target.value })}
            {...textInputAttrs}
          />
          <p className="hint">One KEY=VALUE per line, available to the server at launch. Values are stored encrypted.</p>
        </>
      )}

      {error !== null && (
        <pre className="form-error tone-danger selectable" role="alert">
          {error}
        </pre>
      )}

      {confirmDelete ? (
        <div className="dialog-foot">
          <span className="tone-danger">Delete this server and its saved secrets?</span>
          <div className="grow" />
          <button type="button" className="btn btn-danger" disabled={deleting} onClick={() => void remove()}>
            {deleting ? "Deleting…" : "Delete"}
          </button>
          <button type="button" className="btn" disabled={deleting} onClick={() => setConfirmDelete(false)}>
            Keep
          </button>
        </div>
      ) : (
        <div className="dialog-foot">
          {editing && (
            <button type="button" className="btn btn-danger-quiet" onClick={() => setConfirmDelete(true)}>
              Delete server
            </button>
          )}
          {!secretsArrived && !secretsFailed && <span className="hint">Loading saved secrets…</span>}
          {testResult !== null && <span className="tone-ok">{`✓ ${testResult}`}</span>}
          <div className="grow" />
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn" disabled={!canTest} onClick={() => void test()}>
            {testing ? "Testing…" : "Test connection"}
          </button>
          <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
            {editing ? "Save changes" : "Add server"}
          </button>
        </div>
      )}
    </form>
  );
}
