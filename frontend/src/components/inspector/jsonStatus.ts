// What the raw arguments editor says about its text, in the order the rules are tried.
import { hasOptionalPlaceholder, hasRequiredPlaceholder, parseJsonValue } from "../../schema";
import type { Tone } from "../../lib/tones";

/** Why a tool's or prompt's input cannot be saved. */
export const INVALID_FOR_SAVING = "Invalid JSON — fix before saving";

export type JsonStatusKind = "invalid" | "required" | "optional" | "valid";

export interface JsonStatus {
  kind: JsonStatusKind;
  tone: Tone;
  text: string;
}

export function jsonStatus(text: string): JsonStatus {
  // The lossless reader: JSON.parse would accept the same texts, but this is what is sent.
  if (parseJsonValue(text) === undefined) return { kind: "invalid", tone: "danger", text: "Invalid JSON — fix before running" };
  if (hasRequiredPlaceholder(text))
    return { kind: "required", tone: "warn", text: 'Replace the "<required>" placeholders before running' };
  if (hasOptionalPlaceholder(text)) return { kind: "optional", tone: "ok", text: "Valid · unfilled optional fields are omitted" };
  return { kind: "valid", tone: "ok", text: "Valid · sent as the call arguments" };
}
