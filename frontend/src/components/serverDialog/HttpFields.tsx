// The fields of a server reached over HTTP: its URL, how it authenticates, and its headers.
import type { ReactNode } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { AuthKind, FieldGroupProps } from "./serverForm";
import { LineField, LinesField } from "./TextFields";

const AUTH_KINDS: { id: AuthKind; label: string }[] = [
  { id: "none", label: "None" },
  { id: "bearer", label: "Authorization header" },
  { id: "oauth", label: "OAuth" },
];

interface Props extends FieldGroupProps {
  /** Shown while OAuth is the chosen authentication; the sign-in runs in the form. */
  oauthBlock: ReactNode;
}

export function HttpFields({ fields, edit, onEnter, oauthBlock }: Props) {
  return (
    <>
      <LineField
        id="srv-url"
        label="Server URL"
        placeholder="https://example.com/mcp"
        value={fields.url}
        onChange={(url) => edit({ url })}
        onEnter={onEnter}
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
      {fields.auth === "oauth" && oauthBlock}

      <LinesField
        id="srv-headers"
        label="Custom headers"
        rows={2}
        placeholder="X-Api-Key: value"
        value={fields.headers}
        onChange={(headers) => edit({ headers })}
        hint="One Name: value per line. Values are stored encrypted."
      />
      <LinesField
        id="srv-passthrough"
        label="Passthrough headers"
        rows={2}
        placeholder="X-Tenant-Id"
        value={fields.passthrough}
        onChange={(passthrough) => edit({ passthrough })}
        hint="Header names forwarded from the MCP client to the server, one per line."
      />
    </>
  );
}
