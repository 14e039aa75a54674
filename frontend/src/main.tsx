import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppFrame } from "./components/frame/AppFrame";
import { ErrorBoundary } from "./components/frame/ErrorBoundary";
import "./index.css";

// Kept in the built module's exports: the window's tests import the served entry to call
// the back end through the same transport the interface uses.
export { Channel, invoke, invokeRaw, listen } from "./transport";
export type { BackendEvent, UnlistenFn } from "./transport";

const container = document.getElementById("root");
if (container) {
  const root = createRoot(container);
  // Rendered before this script returns rather than in a task of its own: otherwise the
  // browser may paint the empty root first and the interface waits for the frame after it,
  // which in a window drawn on software OpenGL comes a good while later.
  flushSync(() =>
    root.render(
      <StrictMode>
        <ErrorBoundary>
          <AppFrame />
        </ErrorBoundary>
      </StrictMode>,
    ),
  );
}
