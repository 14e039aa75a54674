// The modal form that adds a server or edits one. Its fields live only while it is open:
// the form is mounted at each opening and its unmount is the end of the closing steps.
import { useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api";
import type { ServerConfig } from "../../types";
import { ModalDialog } from "../common/ModalDialog";
import { useStoreApi } from "../common/storeContext";
import { HttpFields } from "./HttpFields";
import { OAuthBlock } from "./OAuthBlock";
import { buildOutgoing, EMPTY_FIELDS, fieldsOf, isAuthReady, isComplete, type FormFields } from "./serverForm";
import { StdioFields } from "./StdioFields";
import { LineField } from "./TextFields";
import { TransportChoice } from "./TransportChoice";
import { useOAuthSignIn } from "./useOAuthSignIn";
import { useServerSecrets } from "./useServerSecrets";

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

function ServerForm({ serverId, onClose }: { serverId: string | null; onClose(): void }) {
  const store = useStoreApi();
  const editing = serverId !== null;
  // Read once per opening: the form does not follow later changes of the list.
  const [server] = useState<ServerConfig | undefined>(() =>
    serverId === null ? undefined : store.getState().servers.find((s) => s.id === serverId),
  );
  const [fields, setFields] = useState<FormFields>(() => (server ? fieldsOf(server) : { ...EMPTY_FIELDS }));
  const [alreadyOAuth] = useState(() => server?.transport === "http" && server.auth === "oauth");
  const [error, setError] = useState<string | null>(null);
  const [testResult, setTestResult] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const secrets = useServerSecrets(server, setFields, setError);
  const oauth = useOAuthSignIn();

  // The guards must see a running action at once, between renders: two Enters in one frame
  // must not both save.
  const busy = useRef({ saving: false, testing: false, deleting: false });

  const complete = isComplete(fields);
  const authReady = isAuthReady(fields, oauth.signedIn, alreadyOAuth);
  const canTest = !testing && complete && secrets.arrived && authReady;
  const canSubmit = !saving && secrets.arrived && authReady;

  const edit = (changes: Partial<FormFields>) => {
    setTestResult(null);
    const leavesOAuth =
      (changes.auth !== undefined && changes.auth !== "oauth") || (changes.transport !== undefined && changes.transport !== "http");
    if (leavesOAuth && oauth.isRunning()) oauth.stop();
    setFields((f) => ({ ...f, ...changes }));
  };

  const startSignIn = () => {
    const url = fields.url.trim();
    if (url.length === 0 || oauth.isRunning()) return;
    setError(null);
    oauth.start(url, { onCompleted: () => setTestResult(null), onFailed: setError });
  };

  const test = async () => {
    if (!canTest || busy.current.testing) return;
    busy.current.testing = true;
    setTesting(true);
    setError(null);
    setTestResult(null);
    try {
      const out = await buildOutgoing(fields, oauth.completedFlow());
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
    const flowId = oauth.completedFlow();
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
      if (flowId !== null) oauth.release(flowId);
      busy.current.saving = false;
      setSaving(false);
      return;
    }
    if (handed !== null) oauth.handOver(handed);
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

      <LineField
        id="srv-name"
        label="Server name"
        className="input"
        placeholder="my-mcp-server"
        value={fields.name}
        onChange={(name) => setFields((f) => ({ ...f, name }))}
        onEnter={onEnter}
      />

      <TransportChoice transport={fields.transport} onChoose={(transport) => edit({ transport })} />

      {fields.transport === "http" ? (
        <HttpFields
          fields={fields}
          edit={edit}
          onEnter={onEnter}
          oauthBlock={
            <OAuthBlock
              alreadyOAuth={alreadyOAuth}
              signedIn={oauth.signedIn}
              running={oauth.running}
              authUrl={oauth.authUrl}
              urlEmpty={fields.url.trim().length === 0}
              onStart={startSignIn}
              onCancel={oauth.stop}
            />
          }
        />
      ) : (
        <StdioFields fields={fields} edit={edit} onEnter={onEnter} />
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
          {!secrets.arrived && !secrets.failed && <span className="hint">Loading saved secrets…</span>}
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
