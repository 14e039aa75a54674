// The flat list of a form's fields, with dotted names, for the read-only schema panel.
import type { FormNode } from "../../schema";
import { scalarText, writeJson } from "../../schema/jsonValue";
import { typeLabel } from "./typeLabel";

export interface SchemaField {
  /** Dotted path of the field; "[]" follows an array whose items are objects. */
  name: string;
  typeLabel: string;
  required: boolean;
  description?: string;
  enumValues?: string[];
}

function entry(node: FormNode, name: string): SchemaField {
  const e: SchemaField = { name, typeLabel: typeLabel(node), required: node.required };
  if (node.description !== undefined) e.description = node.description;
  return e;
}

export function schemaFields(root: readonly FormNode[]): SchemaField[] {
  const out: SchemaField[] = [];
  // A null prefix is the top, where a name stands alone (even an empty one).
  const walk = (nodes: readonly FormNode[], prefix: string | null): void => {
    for (const node of nodes) {
      const full = prefix === null ? node.name : prefix + "." + node.name;
      const e = entry(node, full);
      out.push(e);
      if (node.kind === "object") walk(node.children, full);
      else if (node.kind === "array" && node.item.kind === "object") walk(node.item.children, full + "[]");
      else if (node.kind === "leaf") {
        if (node.control.type === "enum") e.enumValues = node.control.values.map(scalarText);
        else if (node.control.type === "const") e.enumValues = [writeJson(node.control.value, 0)];
      }
    }
  };
  walk(root, null);
  return out;
}
