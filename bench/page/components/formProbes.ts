// What the benchmark driver asks of a form page, ours or the reference, in the same words.
export interface FormPage {
  show(schema: unknown): void;
  clear(): void;
}

declare global {
  interface Window {
    __benchForm: {
      show(schema: unknown): void;
      clear(): void;
      /** Whether `fields` inputs are on screen. */
      shown(fields: number): boolean;
      /** Focuses the `index`th input and says how many there are. */
      focusInput(index: number): number;
      /** The focused input's value. */
      focusedValue(): string | null;
    };
  }
}

export function installFormProbes(page: FormPage): void {
  const root = document.getElementById("root")!;
  window.__benchForm = {
    show: (s) => page.show(s),
    clear: () => page.clear(),
    shown: (fields) => root.getElementsByTagName("input").length >= fields,
    focusInput(index) {
      const inputs = root.getElementsByTagName("input");
      inputs[index]?.focus();
      return inputs.length;
    },
    focusedValue() {
      const el = document.activeElement;
      return el instanceof HTMLInputElement ? el.value : null;
    },
  };
}
