// The plain page the flow detail is measured against: the same two texts the detail shows
// (pretty and with embedded JSON opened, made before the clock starts) in two <pre>s.
import { flowBodyText } from "../../../frontend/src/components/flowDetail/flowTexts";
import "./frame.css";
import "./reference.css";
import { installDetailProbes } from "./detailProbes";

const texts = new Map<number, [string, string]>();
const container = document.getElementById("root")!;

function pre(text: string): HTMLPreElement {
  const el = document.createElement("pre");
  el.className = "ref-body";
  el.textContent = text;
  return el;
}

installDetailProbes({
  keep(id, reply) {
    const d = JSON.parse(reply) as { reqJson: string; resJson: string };
    texts.set(id, [flowBodyText(d.reqJson, true), flowBodyText(d.resJson, true)]);
  },
  open(id) {
    const [req, res] = texts.get(id)!;
    const panes = document.createElement("div");
    panes.className = "ref-panes";
    panes.append(pre(req), pre(res));
    container.replaceChildren(panes);
  },
  clear() {
    container.replaceChildren();
    texts.clear();
  },
  bodies: () => {
    const pres = container.getElementsByTagName("pre");
    return [pres[0] ?? null, pres[1] ?? null];
  },
});
