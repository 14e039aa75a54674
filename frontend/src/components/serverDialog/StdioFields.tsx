// The fields of a server run as a local process: its command line and environment.
import type { FieldGroupProps } from "./serverForm";
import { LineField, LinesField } from "./TextFields";

export function StdioFields({ fields, edit, onEnter }: FieldGroupProps) {
  return (
    <>
      <LineField
        id="srv-cmd"
        label="Command"
        placeholder="npx"
        value={fields.command}
        onChange={(command) => edit({ command })}
        onEnter={onEnter}
      />
      <LineField
        id="srv-args"
        label="Arguments"
        placeholder="-y @modelcontextprotocol/server-everything"
        value={fields.args}
        onChange={(args) => edit({ args })}
        onEnter={onEnter}
      />
      <LinesField
        id="srv-env"
        label="Environment variables"
        rows={3}
        placeholder="API_KEY=sk-…"
        value={fields.env}
        onChange={(env) => edit({ env })}
        hint="One KEY=VALUE per line, available to the server at launch. Values are stored encrypted."
      />
    </>
  );
}
