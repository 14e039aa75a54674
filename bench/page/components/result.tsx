// The shipped result card alone, over a store of its own, for the page benchmarks: the
// driver hands it a tools/call answer as the text it came in, as the store keeps it.
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { StoreContext } from "../../../frontend/src/components/common/storeContext";
import { ResultCard } from "../../../frontend/src/components/result/ResultViewer";
import { readJson } from "../../../frontend/src/result/json";
import { createAppStore } from "../../../frontend/src/store/appStore";
import "../../../frontend/src/index.css";
import "./frame.css";
import { installCardProbes } from "./cardProbes";

const container = document.getElementById("root")!;
let root: Root | null = null;

installCardProbes({
  findField: 'input[placeholder="Find in result…"]',
  card: () => document.querySelector<HTMLElement>("#root"),
  show(answerText: string) {
    // The same reading the viewer does of the store's text.
    const answer = readJson(answerText);
    if (answer === null) throw new Error("the answer is not JSON");
    root = createRoot(container);
    root.render(
      <StoreContext.Provider value={createAppStore()}>
        <ResultCard answer={answer} />
      </StoreContext.Provider>,
    );
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
  },
});
