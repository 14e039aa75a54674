// A send that waits 500 ms after the last keystroke; cancelled by the next one, by an
// invalid text or when the field goes away.
import { useCallback, useEffect, useMemo, useRef } from "react";

export const SEND_DELAY_MS = 500;

export interface DelayedSend {
  schedule(run: () => void): void;
  cancel(): void;
  /** Whether a send is waiting; a field with one keeps its text when a status arrives. */
  waiting(): boolean;
}

export function useDelayedSend(): DelayedSend {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const schedule = useCallback(
    (run: () => void) => {
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        run();
      }, SEND_DELAY_MS);
    },
    [cancel],
  );
  const waiting = useCallback(() => timer.current !== null, []);
  useEffect(() => cancel, [cancel]);
  return useMemo(() => ({ schedule, cancel, waiting }), [schedule, cancel, waiting]);
}
