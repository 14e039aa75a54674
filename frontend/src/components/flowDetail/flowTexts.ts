// The request and response texts as the detail shows, searches and copies them: two-space
// JSON without rounding, and with embedded JSON opened while nested expansion is on.
import { prettyFlowJson } from "../../lib/prettyFlowJson";
import { prettyJsonText } from "../../result/json";

export function flowBodyText(raw: string, nested: boolean): string {
  const pretty = prettyJsonText(raw);
  return nested ? prettyFlowJson(pretty) : pretty;
}
