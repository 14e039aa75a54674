// The choice between a local process and a remote endpoint, as a group of radio cards.
import type { FormFields } from "./serverForm";

type Transport = FormFields["transport"];

const TRANSPORTS: readonly (readonly [Transport, string, string])[] = [
  ["http", "HTTP", "Remote SSE / streamable endpoint"],
  ["stdio", "stdio", "Local process over stdin/stdout"],
];

export function TransportChoice({ transport, onChoose }: { transport: Transport; onChoose(t: Transport): void }) {
  return (
    <>
      <div className="field-label" id="srv-transport-label">
        Transport
      </div>
      <div className="choice-cards" role="radiogroup" aria-labelledby="srv-transport-label">
        {TRANSPORTS.map(([id, label, hint]) => (
          <button
            key={id}
            type="button"
            role="radio"
            aria-checked={transport === id}
            aria-label={label}
            className={transport === id ? "choice-card active" : "choice-card"}
            onClick={() => onChoose(id)}
          >
            <span className="strong">{label}</span>
            <span className="hint">{hint}</span>
          </button>
        ))}
      </div>
    </>
  );
}
