// The fields of a server run as a local process: its command line and environment.
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { FieldGroupProps } from "./serverForm";

export function StdioFields({ fields, edit, onEnter }: FieldGroupProps) {
  return (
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
  );
}
