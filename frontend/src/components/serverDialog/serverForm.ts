// The server dialog's fields, when they may be sent, and what is sent.
import type { KeyboardEvent } from "react";
import { api } from "../../api";
import type { SecretsInput, ServerConfig, TransportConfig } from "../../types";
import { formatHeaderLines, formatEnvLines, nonEmptyLines, parseEnvLines, parseHeaderLines, quoteArgs } from "./lines";

export type AuthKind = "none" | "bearer" | "oauth";

export interface FormFields {
  name: string;
  transport: "stdio" | "http";
  command: string;
  args: string;
  env: string;
  url: string;
  auth: AuthKind;
  bearer: string;
  headers: string;
  passthrough: string;
}

/** What a group of fields gets from the form that holds them. */
export interface FieldGroupProps {
  fields: FormFields;
  edit(changes: Partial<FormFields>): void;
  /** Enter in a one-line field submits the form. */
  onEnter(e: KeyboardEvent<HTMLInputElement>): void;
}

export const EMPTY_FIELDS: Readonly<FormFields> = Object.freeze({
  name: "",
  transport: "stdio",
  command: "",
  args: "",
  env: "",
  url: "",
  auth: "none",
  bearer: "",
  headers: "",
  passthrough: "",
});

/** The fields of a configured server before its secrets have arrived. */
export function fieldsOf(server: ServerConfig): FormFields {
  if (server.transport === "stdio")
    return { ...EMPTY_FIELDS, name: server.name, transport: "stdio", command: server.command, args: quoteArgs(server.args ?? []) };
  const auth: AuthKind = server.auth === "bearer" || server.auth === "oauth" ? server.auth : "none";
  return {
    ...EMPTY_FIELDS,
    name: server.name,
    transport: "http",
    url: server.url,
    auth,
    headers: (server.headerNames ?? []).join("\n"),
    passthrough: (server.passthroughHeaders ?? []).join("\n"),
  };
}

/** The fields once the stored secrets are in: the token, the environment and the header values. */
export function withSecrets(fields: FormFields, server: ServerConfig, secrets: SecretsInput): FormFields {
  const next = { ...fields };
  if (typeof secrets.bearerToken === "string") next.bearer = secrets.bearerToken;
  if (secrets.env && Object.keys(secrets.env).length > 0)
    next.env = formatEnvLines(secrets.env, server.transport === "stdio" ? (server.envKeys ?? []) : []);
  if (server.transport === "http") next.headers = formatHeaderLines(server.headerNames ?? [], secrets.headers ?? {});
  return next;
}

export function isComplete(f: FormFields): boolean {
  if (f.name.trim().length === 0) return false;
  return f.transport === "stdio" ? f.command.trim().length > 0 : f.url.trim().length > 0;
}

/** OAuth is ready once signed in here, or when the edited server already used it. */
export function isAuthReady(f: FormFields, signedIn: boolean, alreadyOAuth: boolean): boolean {
  return !(f.transport === "http" && f.auth === "oauth" && !signedIn && !alreadyOAuth);
}

export interface Outgoing {
  transport: TransportConfig;
  secrets: SecretsInput;
}

/** What a test or a save sends; rejects with "args_parse"'s text when the arguments do not read. */
export async function buildOutgoing(f: FormFields, completedFlowId: string | null): Promise<Outgoing> {
  if (f.transport === "stdio") {
    const args = await api.argsParse(f.args);
    const env = parseEnvLines(f.env);
    return {
      transport: { transport: "stdio", command: f.command.trim(), args, envKeys: env.names },
      secrets: { headers: {}, env: env.values },
    };
  }
  const headers = parseHeaderLines(f.headers);
  const secrets: SecretsInput = { headers: headers.values, env: {} };
  const token = f.bearer.trim();
  if (f.auth === "bearer" && token.length > 0) secrets.bearerToken = token;
  if (f.auth === "oauth" && completedFlowId !== null) secrets.oauthFlowId = completedFlowId;
  return {
    transport: {
      transport: "http",
      url: f.url.trim(),
      auth: f.auth,
      headerNames: headers.names,
      passthroughHeaders: nonEmptyLines(f.passthrough),
    },
    secrets,
  };
}
