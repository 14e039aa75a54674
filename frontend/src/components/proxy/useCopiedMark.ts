// A mark that shows for 1200 ms after a copy; a newer copy restarts it, unmounting ends it.
import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_MS = 1200;

export function useCopiedMark<K>(): [K | null, (key: K) => void] {
  const [mark, setMark] = useState<K | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback((key: K) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setMark(() => key);
    timer.current = setTimeout(() => {
      timer.current = null;
      setMark(null);
    }, COPIED_MS);
  }, []);
  return [mark, show];
}
