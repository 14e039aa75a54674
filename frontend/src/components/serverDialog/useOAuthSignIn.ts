// The browser sign-in a server form runs, and the finished flow it holds until a save takes it.
// Closing the form stops a running sign-in and abandons a finished one that no save took.
import { useEffect, useRef, useState } from "react";
import { api } from "../../api";
import { startOAuthSignIn, type SignIn } from "../../oauthSignIn";

const cancelFlow = (flowId: string) => void api.oauthCancel(flowId).catch(() => undefined);

export interface SignInOutcome {
  onCompleted(): void;
  onFailed(text: string): void;
}

export interface OAuthSignIn {
  running: boolean;
  authUrl: string | null;
  signedIn: boolean;
  /** Whether a sign-in runs, seen at once: the guards run between renders. */
  isRunning(): boolean;
  /** The finished flow no save has taken yet, seen at once. */
  completedFlow(): string | null;
  /** Starts a sign-in at `url`, abandoning a finished flow the new one replaces. */
  start(url: string, outcome: SignInOutcome): void;
  stop(): void;
  /** After a failed save the user signs in again, so the flow it carried is released. */
  release(flowId: string): void;
  /** A save carried the flow: it belongs to the saved server and closing leaves it alone. */
  handOver(flowId: string): void;
}

export function useOAuthSignIn(): OAuthSignIn {
  const [running, setRunning] = useState(false);
  const [authUrl, setAuthUrl] = useState<string | null>(null);
  const [completedFlowId, setCompletedFlowId] = useState<string | null>(null);
  // Refs mirror what the guards and the unmount must see at once, between renders.
  const signIn = useRef<SignIn | null>(null);
  const completed = useRef<string | null>(null);

  const setCompleted = (id: string | null) => {
    completed.current = id;
    setCompletedFlowId(id);
  };

  useEffect(
    () => () => {
      signIn.current?.cancel();
      signIn.current = null;
      if (completed.current !== null) cancelFlow(completed.current);
      completed.current = null;
    },
    [],
  );

  const stop = () => {
    signIn.current?.cancel();
    signIn.current = null;
    setRunning(false);
    setAuthUrl(null);
  };

  const start = (url: string, outcome: SignInOutcome) => {
    setRunning(true);
    setAuthUrl(null);
    if (completed.current !== null) {
      cancelFlow(completed.current);
      setCompleted(null);
    }
    const handle: SignIn = startOAuthSignIn(url, {
      onUrl: (u) => {
        if (signIn.current === handle) setAuthUrl(u);
      },
      onCompleted: (flowId) => {
        if (signIn.current !== handle) return;
        signIn.current = null;
        setRunning(false);
        setAuthUrl(null);
        setCompleted(flowId);
        outcome.onCompleted();
      },
      onFailed: (text) => {
        if (signIn.current !== handle) return;
        signIn.current = null;
        setRunning(false);
        setAuthUrl(null);
        outcome.onFailed(text);
      },
    });
    signIn.current = handle;
  };

  const release = (flowId: string) => {
    if (completed.current !== flowId) return;
    cancelFlow(flowId);
    setCompleted(null);
  };

  const handOver = (flowId: string) => {
    if (completed.current === flowId) completed.current = null;
  };

  return {
    running,
    authUrl,
    signedIn: completedFlowId !== null,
    isRunning: () => signIn.current !== null,
    completedFlow: () => completed.current,
    start,
    stop,
    release,
    handOver,
  };
}
