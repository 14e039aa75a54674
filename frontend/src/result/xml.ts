// XML written by hand: the element names and the depth limit are exact rules of the view,
// and no XML library writes a JSON value this way.
import { compactJson, members, textForm, type JsonNode } from "./json";
import { rowCells, type Table } from "./toTable";

/** A key as an element name: ASCII letters, digits and "_" only, never starting with a digit. */
export function xmlName(key: string): string {
  const rest = key.replace(/[^A-Za-z0-9_]/g, "");
  return /^[A-Za-z_]/.test(rest) ? rest : "_" + rest;
}

const XML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };

export function escapeXml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
}

export function tableToXml(table: Table): string {
  const names = table.headers.map(xmlName);
  const lines: string[] = [];
  for (let r = 0; r < table.rowCount; r++) {
    const row = rowCells(table, r);
    lines.push("  <row>" + names.map((n, i) => `<${n}>${escapeXml(row[i])}</${n}>`).join("") + "</row>");
  }
  return "<rows>\n" + lines.join("\n") + "\n</rows>";
}

// Below this depth a value is written as escaped JSON text, so the element nesting (and
// this writer's recursion) stays bounded whatever the answer's depth.
const MAX_XML_DEPTH = 32;

function node(v: JsonNode, depth: number, out: string[]): void {
  if (v.t === "lit" && v.raw === "null") return;
  if (depth >= MAX_XML_DEPTH) {
    out.push(escapeXml(compactJson(v)));
    return;
  }
  if (v.t === "arr") {
    for (const item of v.items) {
      out.push("<item>");
      node(item, depth + 1, out);
      out.push("</item>");
    }
  } else if (v.t === "obj") {
    for (const [k, item] of members(v)) {
      const name = xmlName(k);
      out.push(`<${name}>`);
      node(item, depth + 1, out);
      out.push(`</${name}>`);
    }
  } else out.push(escapeXml(textForm(v)));
}

export function jsonToXml(value: JsonNode): string {
  const out: string[] = ["<root>"];
  node(value, 0, out);
  out.push("</root>");
  return out.join("");
}
