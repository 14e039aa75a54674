// URI template expansion for resource templates: RFC 6570 Level 3 with the Level 4 prefix
// modifier, for text values only. Written here because its departures from the RFC are
// deliberate (literals copied as they are, braces outside expressions kept, names not
// validated, prefixes counted in UTF-16 units of any length), and because
// encodeURIComponent leaves "!'()*" alone and throws on half a surrogate pair.
import { cutAtCodePoint } from "./snapshot";

interface OperatorRow {
  first: string;
  sep: string;
  named: boolean;
  ifEmpty: string;
  allowReserved: boolean;
}

/** RFC 6570 Appendix A, keyed by the operator character; "none" is simple string expansion. */
export const uriOperators: Readonly<Record<string, OperatorRow>> = {
  none: { first: "", sep: ",", named: false, ifEmpty: "", allowReserved: false },
  "+": { first: "", sep: ",", named: false, ifEmpty: "", allowReserved: true },
  "#": { first: "#", sep: ",", named: false, ifEmpty: "", allowReserved: true },
  ".": { first: ".", sep: ".", named: false, ifEmpty: "", allowReserved: false },
  "/": { first: "/", sep: "/", named: false, ifEmpty: "", allowReserved: false },
  ";": { first: ";", sep: ";", named: true, ifEmpty: "", allowReserved: false },
  "?": { first: "?", sep: "&", named: true, ifEmpty: "=", allowReserved: false },
  "&": { first: "&", sep: "&", named: true, ifEmpty: "=", allowReserved: false },
};

const EXPRESSION = /\{([^{}]*)\}/g;
const OPERATORS = "+#./;?&";
const UNRESERVED = /[A-Za-z0-9\-._~]/;
const RESERVED = /[:/?#[\]@!$&'()*+,;=]/;
const PERCENT_TRIPLET = /^%[0-9A-Fa-f]{2}/;
const PREFIX_LENGTH = /^\s*([+-]?\d+)/;

interface TemplateVariable {
  name: string;
  maxLength?: number;
}

function parseExpression(body: string): { operator: string; vars: TemplateVariable[] } {
  const operator = body !== "" && OPERATORS.includes(body[0]) ? body[0] : "";
  const list = operator === "" ? body : body.slice(1);
  const vars: TemplateVariable[] = [];
  for (const raw of list.split(",")) {
    let item = raw.trim();
    if (item === "") continue;
    if (item.endsWith("*")) item = item.slice(0, -1);
    const colon = item.indexOf(":");
    if (colon < 0) {
      vars.push({ name: item });
      continue;
    }
    const m = PREFIX_LENGTH.exec(item.slice(colon + 1));
    const variable: TemplateVariable = { name: item.slice(0, colon) };
    if (m) variable.maxLength = Number(m[1]);
    vars.push(variable);
  }
  return { operator, vars };
}

function percentEncode(codePoint: number): string {
  const bytes = new TextEncoder().encode(String.fromCodePoint(codePoint));
  let out = "";
  for (const b of bytes) out += "%" + b.toString(16).toUpperCase().padStart(2, "0");
  return out;
}

function encode(value: string, allowReserved: boolean): string {
  let out = "";
  for (let i = 0; i < value.length; ) {
    const c = value[i];
    if (allowReserved && c === "%" && PERCENT_TRIPLET.test(value.slice(i, i + 3))) {
      out += value.slice(i, i + 3);
      i += 3;
      continue;
    }
    if (UNRESERVED.test(c) || (allowReserved && RESERVED.test(c))) {
      out += c;
      i++;
      continue;
    }
    let cp = value.codePointAt(i)!;
    i += cp > 0xffff ? 2 : 1;
    // Half a surrogate pair has no UTF-8 form; it stands for the replacement character.
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    out += percentEncode(cp);
  }
  return out;
}

/** The variable names of a template, in order of first appearance, each once. */
export function uriTemplateVariables(template: string): string[] {
  // A set, not a search of the list: a template may hold tens of thousands of names.
  const names = new Set<string>();
  for (const m of template.matchAll(EXPRESSION)) {
    for (const v of parseExpression(m[1]).vars) names.add(v.name);
  }
  return [...names];
}

/**
 * The template with every expression expanded from the values; a name the values do not
 * hold is undefined, which differs from the empty text.
 */
export function expandUriTemplate(template: string, values: Readonly<Record<string, string>>): string {
  return template.replace(EXPRESSION, (_whole, body: string) => {
    const { operator, vars } = parseExpression(body);
    const row = uriOperators[operator === "" ? "none" : operator];
    const expansions: string[] = [];
    for (const v of vars) {
      if (!Object.prototype.hasOwnProperty.call(values, v.name)) continue;
      let value = values[v.name];
      if (typeof value !== "string") continue;
      // A cut that would split a pair keeps one unit less.
      if (v.maxLength !== undefined && v.maxLength >= 0) value = cutAtCodePoint(value, v.maxLength);
      const encoded = encode(value, row.allowReserved);
      if (row.named) expansions.push(encoded === "" ? v.name + row.ifEmpty : `${v.name}=${encoded}`);
      else expansions.push(encoded);
    }
    return expansions.length === 0 ? "" : row.first + expansions.join(row.sep);
  });
}
