// The plain page the result card is measured against: the answer's one text in a <pre>,
// and a find field that marks the query's matches by one split of that text.
import "./frame.css";
import "./reference.css";
import { installCardProbes } from "./cardProbes";

const container = document.getElementById("root")!;
let text = "";
let pre: HTMLPreElement | null = null;
let count: HTMLSpanElement | null = null;

function escapeRegExp(s: string): string {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function find(query: string): void {
  if (pre === null || count === null) return;
  if (query === "") {
    pre.textContent = text;
    count.textContent = "";
    return;
  }
  // With a capture group, split keeps the matches at the odd places.
  const parts = text.split(new RegExp(`(${escapeRegExp(query)})`, "i"));
  const out = document.createDocumentFragment();
  for (let i = 0; i < parts.length; ++i) {
    if (i % 2 === 0) out.append(parts[i]);
    else {
      const mark = document.createElement("mark");
      mark.textContent = parts[i];
      out.append(mark);
    }
  }
  pre.replaceChildren(out);
  const n = (parts.length - 1) / 2;
  count.textContent = `${n} ${n === 1 ? "match" : "matches"}`;
}

installCardProbes({
  findField: 'input[placeholder="Find"]',
  card: () => container,
  show(answerText) {
    text = JSON.parse(answerText).content[0].text;
    const bar = document.createElement("div");
    bar.className = "find-bar";
    const input = document.createElement("input");
    input.placeholder = "Find";
    input.addEventListener("input", () => find(input.value.trim()));
    count = document.createElement("span");
    bar.append(input, count);
    pre = document.createElement("pre");
    pre.textContent = text;
    container.replaceChildren(bar, pre);
  },
  clear() {
    container.replaceChildren();
    pre = null;
    count = null;
  },
});
