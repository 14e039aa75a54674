// The plain React form the schema form is measured against: one controlled <input> a
// property, all over one state object replaced on every change.
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import "./frame.css";
import "./reference.css";
import { installFormProbes } from "./formProbes";

function PlainForm({ names }: { names: string[] }) {
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(names.map((n) => [n, ""])));
  return (
    <div>
      {names.map((name) => (
        <div className="field" key={name}>
          <label htmlFor={name}>{name}</label>
          <input id={name} value={values[name]} onChange={(e) => setValues({ ...values, [name]: e.target.value })} />
        </div>
      ))}
    </div>
  );
}

const container = document.getElementById("root")!;
let root: Root | null = null;

installFormProbes({
  show(schema) {
    const names = Object.keys((schema as { properties: Record<string, unknown> }).properties);
    root = createRoot(container);
    root.render(<PlainForm names={names} />);
  },
  clear() {
    flushSync(() => root?.unmount());
    root = null;
  },
});
