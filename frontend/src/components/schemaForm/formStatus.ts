// What every field of a form reads besides its own value: the messages, the touched
// paths and the form's callbacks. Fields subscribe to it instead of taking the lists as
// props, so a keystroke that changes one message re-renders one field, not a thousand.
import { createContext, useContext, useSyncExternalStore } from "react";
import { errorOf } from "./fieldError";

export interface FormState {
  errors: readonly string[];
  /** Remarks that block nothing, such as a pattern left to the server; shown untouched too. */
  notes: readonly string[];
  touched: ReadonlySet<string>;
}

export class FormStatus {
  private listeners = new Set<() => void>();
  constructor(public state: FormState) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(state: FormState): void {
    const same = state.errors === this.state.errors && state.notes === this.state.notes && state.touched === this.state.touched;
    if (same) return;
    this.state = state;
    for (const l of [...this.listeners]) l();
  }
}

export interface FormScope {
  status: FormStatus;
  /** The messages as this part of the form sees them (a union moves its own down a step). */
  view(errors: readonly string[]): readonly string[];
  onTouch(pathText: string): void;
  onExtraError(pathText: string, message: string | null): void;
}

const idle = new FormStatus({ errors: [], notes: [], touched: new Set() });

export const FormScopeContext = createContext<FormScope>({
  status: idle,
  view: (errors) => errors,
  onTouch: () => {},
  onExtraError: () => {},
});

export function useFormScope(): FormScope {
  return useContext(FormScopeContext);
}

/** The message shown under the control at the path: only once the path is touched. */
export function useShownError(pathText: string): string | undefined {
  const scope = useFormScope();
  return useSyncExternalStore(scope.status.subscribe, () => {
    const { errors, touched } = scope.status.state;
    return touched.has(pathText) ? errorOf(scope.view(errors), pathText) : undefined;
  });
}

/** The note shown under the control at the path, touched or not. */
export function useFieldNote(pathText: string): string | undefined {
  const scope = useFormScope();
  return useSyncExternalStore(scope.status.subscribe, () => errorOf(scope.view(scope.status.state.notes), pathText));
}
