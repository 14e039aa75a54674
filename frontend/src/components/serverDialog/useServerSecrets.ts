// The stored secrets of the server a form edits, merged into its fields once they arrive.
// An answer after closing is dropped; a failed read never arrives, so the form shows the
// error rather than "loading".
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { api } from "../../api";
import type { ServerConfig } from "../../types";
import { withSecrets, type FormFields } from "./serverForm";

export interface ServerSecretsState {
  arrived: boolean;
  failed: boolean;
}

export function useServerSecrets(
  server: ServerConfig | undefined,
  setFields: Dispatch<SetStateAction<FormFields>>,
  setError: Dispatch<SetStateAction<string | null>>,
): ServerSecretsState {
  // A new server has no stored secrets to wait for.
  const [arrived, setArrived] = useState(() => server === undefined);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!server) return;
    let current = true;
    api.serverSecrets(server.id).then(
      (secrets) => {
        if (!current) return;
        setFields((f) => withSecrets(f, server, secrets ?? { headers: {}, env: {} }));
        setArrived(true);
      },
      (e: unknown) => {
        if (!current) return;
        setFailed(true);
        setError(String(e));
      },
    );
    return () => {
      current = false;
    };
  }, [server, setFields, setError]);

  return { arrived, failed };
}
