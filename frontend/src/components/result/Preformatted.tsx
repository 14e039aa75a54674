// Text as the card shows it: monospace, line breaks kept, wrapping anywhere, selectable,
// at the reading size of the surface around it, with the query's matches marked.
import { Highlighted } from "../common/Highlighted";

export function Preformatted({ text, query }: { text: string; query: string }) {
  return (
    <pre className="result-pre mono selectable">
      <Highlighted text={text} query={query} />
    </pre>
  );
}
