// A native modal <dialog>. Every way the browser closes it (Escape, the close watcher)
// goes through onClose, so the owner's closing steps always run; the owner then drops
// `open`, which closes the element.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";

interface Props {
  open: boolean;
  onClose(): void;
  labelledBy: string;
  describedBy?: string;
  className?: string;
  testId?: string;
  /**
   * The control that takes the focus on opening. Without it the browser focuses the first
   * focusable control, which must then be one that Enter or Space may press unseen.
   */
  initialFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

export function ModalDialog({ open, onClose, labelledBy, describedBy, className, testId, initialFocus, children }: Props) {
  const ref = useRef<HTMLDialogElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const openRef = useRef(open);
  openRef.current = open;
  // The focus target is read at opening only.
  const initialFocusRef = useRef(initialFocus);
  initialFocusRef.current = initialFocus;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      dialog.showModal();
      initialFocusRef.current?.current?.focus();
    } else if (!open && dialog.open) dialog.close();
  }, [open]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    // Escape: the closing steps are ours, not the browser's.
    const onCancel = (e: Event) => {
      e.preventDefault();
      onCloseRef.current();
    };
    // A close we did not ask for (a forced close after repeated Escapes).
    const onNativeClose = () => {
      if (openRef.current) onCloseRef.current();
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onNativeClose);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onNativeClose);
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={className ? `modal ${className}` : "modal"}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      data-testid={testId}
    >
      {open ? children : null}
    </dialog>
  );
}
