// What the benchmark driver asks of a result page, ours or the reference, in the same
// words: draw an answer, and say whether an answer or a search is on screen yet. The
// driver polls these once a frame, so they only read the DOM, and cheaply.
export interface CardPage {
  /** The find field's selector. */
  findField: string;
  /** The element holding the card. */
  card(): HTMLElement | null;
  show(answerText: string): void;
  clear(): void;
}

declare global {
  interface Window {
    __bench: {
      findField: string;
      show(answerText: string): void;
      clear(): void;
      /** Whether the card shows `probe` (a text from the answer's first line). */
      shown(probe: string): boolean;
      /** Whether the card shows the count of `n` matches and at least one highlight. */
      counted(n: number): boolean;
      /** The count the card shows, for a driver that waited in vain. */
      countShown(): string | null;
    };
  }
}

const COUNT = /^\s*(\d[\d,]*) match(?:es)?\s*$/;

// The first text node that reads as a match count; the card's header comes before its
// body, so the walk stops early.
function countText(card: HTMLElement): string | null {
  const walk = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n !== null; n = walk.nextNode()) {
    const text = n.nodeValue ?? "";
    if (text.length < 40 && COUNT.test(text)) return text.trim();
  }
  return null;
}

// Whether a text node under `card` holds `probe`: a virtualised view holds only what is on
// screen, a plain one the whole text in few nodes.
function holds(card: HTMLElement, probe: string): boolean {
  const walk = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
  let seen = 0;
  for (let n = walk.nextNode(); n !== null && seen < 20000; n = walk.nextNode(), ++seen) {
    if ((n.nodeValue ?? "").includes(probe)) return true;
  }
  return false;
}

export function installCardProbes(page: CardPage): void {
  window.__bench = {
    findField: page.findField,
    show: (t) => page.show(t),
    clear: () => page.clear(),
    shown(probe) {
      const card = page.card();
      return card !== null && holds(card, probe);
    },
    counted(n) {
      const card = page.card();
      if (card === null) return false;
      const text = countText(card);
      if (text === null || Number(COUNT.exec(text)![1].replaceAll(",", "")) !== n) return false;
      return n === 0 || card.querySelector("mark") !== null;
    },
    countShown() {
      const card = page.card();
      return card === null ? null : countText(card);
    },
  };
}
