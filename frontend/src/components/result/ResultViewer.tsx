// The result card for the store's last answer, read from the text as it came so numbers
// keep their digits; the parsed value only stands in when no text was kept. A text that is
// not JSON (a cut reply) is shown as itself.
import { useMemo } from "react";
import { fromPlain, readJson, type JsonNode } from "../../result/json";
import { useStore } from "../common/storeContext";
import { ResultCard } from "./ResultCard";

export { ResultCard };

export function ResultViewer() {
  const text = useStore((s) => s.resultText);
  const result = useStore((s) => s.result);
  // One node per answer: the card keeps its state while the answer stands.
  const answer = useMemo<JsonNode>(
    () => (text !== null ? (readJson(text) ?? { t: "str", v: text }) : fromPlain(result)),
    [text, result],
  );
  return <ResultCard answer={answer} />;
}
