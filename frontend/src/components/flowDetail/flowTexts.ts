// The request and response texts as the detail shows, searches and copies them: two-space
// JSON without rounding, and with embedded JSON opened while nested expansion is on.
import { prettyFlowJson } from "../../lib/prettyFlowJson";
import { prettyJsonText } from "../../result/json";

/** prettyJsonText, then prettyFlowJson while nested expansion is on. */
export function flowBodyText(raw: string, nested: boolean): string {
  if (!nested) return prettyJsonText(raw);
  // Both steps read the same tree, so the nested writer can start from the raw text and
  // the body is parsed once rather than twice. It hands back its input when it cannot write
  // it (not JSON, or over its budget, which grows with the input): then the two steps run
  // as written.
  const direct = prettyFlowJson(raw);
  return direct !== raw ? direct : prettyFlowJson(prettyJsonText(raw));
}
