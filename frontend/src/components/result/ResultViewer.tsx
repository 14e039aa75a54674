// Placeholder until the result card lands: the store's answer as raw text.
import type { JsonNode } from "../../result/json";
import { prettyJson, readJson, fromPlain } from "../../result/json";
import { useStore } from "../common/storeContext";

export function ResultCard({ answer }: { answer: JsonNode }) {
  return <pre data-testid="result-card">{prettyJson(answer)}</pre>;
}

export function ResultViewer() {
  const text = useStore((s) => s.resultText);
  const result = useStore((s) => s.result);
  const answer = (text !== null ? readJson(text) : null) ?? fromPlain(result);
  return <ResultCard answer={answer} />;
}
