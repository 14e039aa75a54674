// The short type text of a form node, as the form heads and the schema panel show it.
import type { FormNode } from "../../schema";

export function typeLabel(node: FormNode): string {
  switch (node.kind) {
    case "object":
      return "object";
    case "array":
      return `array<${typeLabel(node.item)}>`;
    case "union":
      return "one of: " + node.variants.map((v) => typeLabel(v.node)).join(" | ");
    case "map":
      return `{ string: ${typeLabel(node.value)} }`;
    case "tuple":
      return "[" + node.items.map(typeLabel).join(", ") + "]";
    case "leaf":
      // An enum is picked from texts whatever its values are; the value sent keeps its type.
      if (node.control.type === "enum") return "string";
      return node.control.type;
  }
}
