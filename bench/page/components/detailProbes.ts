// What the benchmark driver asks of a flow detail page, ours or the reference, in the same
// words: keep the back end's answer for a flow, open the flow, and say whether both bodies
// are on screen.
export interface DetailPage {
  /** Keeps `reply`, the "proxy_flow_detail" answer's JSON text, for flow `id`. */
  keep(id: number, reply: string): void;
  open(id: number): void;
  clear(): void;
  /** The request's and response's text elements, once drawn. */
  bodies(): [Element | null, Element | null];
}

declare global {
  interface Window {
    __benchDetail: {
      keep(id: number, reply: string): void;
      open(id: number): void;
      clear(): void;
      /** Whether both bodies are drawn and hold text. */
      shown(): boolean;
      /** The drawn bodies' lengths, for a check that both pages show the same texts. */
      lengths(): [number, number];
    };
  }
}

export function installDetailProbes(page: DetailPage): void {
  window.__benchDetail = {
    keep: (id, reply) => page.keep(id, reply),
    open: (id) => page.open(id),
    clear: () => page.clear(),
    shown() {
      const [req, res] = page.bodies();
      return req?.firstChild != null && res?.firstChild != null;
    },
    lengths() {
      const [req, res] = page.bodies();
      return [req?.textContent?.length ?? 0, res?.textContent?.length ?? 0];
    },
  };
}
