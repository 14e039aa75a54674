// The custom bind address; the trimmed text is sent 500 ms after the last edit.
import { useEffect, useState } from "react";
import { textInputAttrs } from "../../lib/textInputAttrs";
import type { ProxyConfig } from "../../types";
import { useDelayedSend } from "./useDelayedSend";

interface Props {
  customHost: string;
  resync: number;
  send(patch: Partial<ProxyConfig>): void;
}

export function CustomHostField({ customHost, resync, send }: Props) {
  const [text, setText] = useState(customHost);
  const delayed = useDelayedSend();

  useEffect(() => {
    if (!delayed.waiting()) setText(customHost);
  }, [customHost, resync, delayed]);

  return (
    <input
      {...textInputAttrs}
      className="input mono proxy-custom-host"
      data-testid="proxy-custom-host"
      aria-label="Custom IP"
      placeholder="10.0.0.4"
      value={text}
      onChange={(e) => {
        const next = e.target.value;
        setText(next);
        delayed.schedule(() => send({ customHost: next.trim() }));
      }}
    />
  );
}
