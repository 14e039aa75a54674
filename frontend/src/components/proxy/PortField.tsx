// The port row: digits only, at most five; a valid port is sent 500 ms after the last edit.
import { useEffect, useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { ProxyConfig } from "../../types";
import { PORT_MESSAGE, portDigits, portValue } from "./portText";
import { useDelayedSend } from "./useDelayedSend";

interface Props {
  /** The loaded configuration's port. */
  port: number;
  /** Changes after a failed send, so the field shows the loaded port again. */
  resync: number;
  send(patch: Partial<ProxyConfig>): void;
}

export function PortField({ port, resync, send }: Props) {
  const [text, setText] = useState(String(port));
  const [invalid, setInvalid] = useState(false);
  const delayed = useDelayedSend();

  useEffect(() => {
    if (delayed.waiting()) return;
    setText(String(port));
    setInvalid(false);
  }, [port, resync, delayed]);

  const edit = (raw: string) => {
    const digits = portDigits(raw);
    setText(digits);
    const value = portValue(digits);
    if (value === null) {
      setInvalid(true);
      delayed.cancel();
      return;
    }
    setInvalid(false);
    delayed.schedule(() => send({ port: value }));
  };

  return (
    <div className="proxy-port">
      <label className="proxy-row">
        <span className="proxy-row-label">Port</span>
        <input
          {...textInputAttrs}
          className="input mono proxy-port-input"
          data-testid="proxy-port"
          inputMode="numeric"
          maxLength={5}
          value={text}
          aria-invalid={invalid}
          onChange={(e) => edit(e.target.value)}
        />
      </label>
      {invalid && (
        <p className="proxy-field-error tone-danger" role="alert">
          {PORT_MESSAGE}
        </p>
      )}
    </div>
  );
}
