import { describe, expect, it } from "vitest";
import { copyText, countShownMatches, detectedLabel, rawText, searchableTexts } from "./card";
import { convertView } from "./convertView";
import type { Format } from "./detectFormat";
import { compactJson, prettyJsonText, readJson } from "./json";
import { splitResultText } from "./splitResult";
import { tableToCsv, tableToJson, tableToTsv } from "./tableWriters";
import { plainTable } from "./table.testing";
import { denseTable, toTable } from "./toTable";
import type { View } from "./views";
import { escapeXml, jsonToXml, tableToXml, xmlName } from "./xml";

const BIG = "9007199254740993";

describe("toTable", () => {
  it.each<[string, Format, { headers: string[]; rows: string[][] } | null]>([
    ['{"a":1,"b":"x","c":null,"d":true}', "json", { headers: ["a", "b", "c", "d"], rows: [["1", "x", "", "true"]] }],
    ['{"a":{"b":1}}', "json", null],
    ["{}", "json", null],
    ["[]", "json", null],
    ['[{"a":1},2]', "json", null],
    [
      '[{"a":1,"b":null},{"c":[1,2],"a":"s"},{"b":{"k":"v"}}]',
      "json",
      { headers: ["a", "b", "c"], rows: [["1", "null", ""], ["s", "", "[1,2]"], ["", '{"k":"v"}', ""]] },
    ],
    [`[{"id":${BIG},"x":1.50,"e":1E5}]`, "json", { headers: ["id", "x", "e"], rows: [[BIG, "1.50", "1E5"]] }],
    ['{"a":1,"b":2,"a":3}', "json", { headers: ["a", "b"], rows: [["3", "2"]] }],
    [
      '[{"__proto__":1,"constructor":2,"toString":3}]',
      "json",
      { headers: ["__proto__", "constructor", "toString"], rows: [["1", "2", "3"]] },
    ],
    ["not json", "json", null],
    ["\n a,b\n1,\"x,y\"\n", "csv", { headers: ["a", "b"], rows: [["1", "x,y"]] }],
    ["a\tb\n1\t2\n3\t4", "tsv", { headers: ["a", "b"], rows: [["1", "2"], ["3", "4"]] }],
    ["a,b\n1,2", "markdown", null],
    ["<p>x", "html", null],
  ])("%j as %s", (text, format, table) => {
    expect(plainTable(toTable(text, format))).toEqual(table);
  });
});

describe("table writers", () => {
  const table = denseTable(
    ["name", "note", "1a", ""],
    [
      ["x", 'say "hi", then\nleave', "a\tb\r\nc", "<&>"],
      ["y", "plain", "", "'"],
    ],
  );

  it("writes CSV with quotes only where a cell needs them", () => {
    expect(tableToCsv(table)).toBe(
      'name,note,1a,\nx,"say ""hi"", then\nleave","a\tb\r\nc",<&>\ny,plain,,\'',
    );
  });

  it("writes TSV with runs of tabs and line breaks as one space", () => {
    expect(tableToTsv(table)).toBe("name\tnote\t1a\t\nx\tsay \"hi\", then leave\ta b c\t<&>\ny\tplain\t\t'");
  });

  it("writes XML rows with cleaned element names and escaped cells", () => {
    expect(tableToXml(table)).toBe(
      "<rows>\n" +
        '  <row><name>x</name><note>say &quot;hi&quot;, then\nleave</note><_1a>a\tb\r\nc</_1a><_>&lt;&amp;&gt;</_></row>\n' +
        "  <row><name>y</name><note>plain</note><_1a></_1a><_>&apos;</_></row>\n" +
        "</rows>",
    );
  });

  it("writes JSON rows, short rows padded and a repeated header once with its last cell", () => {
    expect(tableToJson(denseTable(["a", "b", "a"], [["1", "2", "3"], ["4"]]))).toBe(
      JSON.stringify([{ a: "3", b: "2" }, { a: "", b: "" }], null, 2),
    );
    expect(tableToJson(denseTable(["__proto__"], [["x"]]))).toBe('[\n  {\n    "__proto__": "x"\n  }\n]');
    expect(tableToJson(denseTable(["a"], []))).toBe("[]");
  });

  it.each<[string, string]>([
    ["name", "name"],
    ["1a", "_1a"],
    ["", "_"],
    ["a-b.c", "abc"],
    ["_x", "_x"],
    ["é", "_"],
    ["__proto__", "__proto__"],
  ])("element name of %j is %j", (key, name) => {
    expect(xmlName(key)).toBe(name);
  });

  it("escapes the five XML characters", () => {
    expect(escapeXml(`a&b<c>d"e'f`)).toBe("a&amp;b&lt;c&gt;d&quot;e&apos;f");
  });
});

describe("jsonToXml", () => {
  it.each<[string, string]>([
    ['{"1a":[1,null,{"b":"<x>"}],"c":true}', "<root><_1a><item>1</item><item></item><item><b>&lt;x&gt;</b></item></_1a><c>true</c></root>"],
    ["null", "<root></root>"],
    ['"t&t"', "<root>t&amp;t</root>"],
    [`{"id":${BIG}}`, `<root><id>${BIG}</id></root>`],
    ['{"a":1,"a":2}', "<root><a>2</a></root>"],
  ])("%j", (text, xml) => {
    expect(jsonToXml(readJson(text)!)).toBe(xml);
  });

  it("stops nesting at depth 32 and writes the rest as escaped JSON", () => {
    const deep = "[".repeat(40) + '{"k":"<"}' + "]".repeat(40);
    const xml = jsonToXml(readJson(deep)!);
    expect(xml).toBe("<root>" + "<item>".repeat(32) + escapeXml("[".repeat(8) + '{"k":"<"}' + "]".repeat(8)) + "</item>".repeat(32) + "</root>");
  });

  it("leaves null empty even below the depth limit", () => {
    const deep = "[".repeat(32) + "null" + "]".repeat(32);
    expect(jsonToXml(readJson(deep)!)).toBe("<root>" + "<item>".repeat(32) + "</item>".repeat(32) + "</root>");
  });
});

describe("convertView", () => {
  const list = `[{"id":${BIG},"tag":"a,b"}]`;
  it.each<[string, Format, View, string | null]>([
    [list, "json", "json", null],
    [list, "json", "csv", `id,tag\n${BIG},"a,b"`],
    [list, "json", "tsv", `id\ttag\n${BIG}\ta,b`],
    [list, "json", "table", null],
    [list, "json", "raw", null],
    [list, "json", "xml", `<root><item><id>${BIG}</id><tag>a,b</tag></item></root>`],
    ['{"a":{"b":1}}', "json", "csv", null],
    ["{bad", "json", "xml", null],
    [`id,n\n${BIG},x`, "csv", "json", `[\n  {\n    "id": "${BIG}",\n    "n": "x"\n  }\n]`],
    ["a,b\n1,2", "csv", "tsv", "a\tb\n1\t2"],
    ["a,b\n1,2", "csv", "xml", "<rows>\n  <row><a>1</a><b>2</b></row>\n</rows>"],
    ["a\tb\n1,5\t2", "tsv", "csv", 'a,b\n"1,5",2'],
    ["<p>a</p><p>b</p>", "html", "text", "a\n\nb"],
    ["<h2>T</h2><ul><li>x</li></ul>", "html", "markdown", "## T\n\n-   x"],
    ["# T", "markdown", "text", null],
    ["plain", "text", "markdown", null],
    ["<x/>", "xml", "json", null],
  ])("%j (%s) as %s", (text, format, view, out) => {
    expect(convertView(text, format, view)).toBe(out);
  });
});

describe("the card", () => {
  const answer = `{"content":[{"type":"text","text":"{\\"id\\":${BIG}}"}],"structuredContent":{"id":${BIG}}}`;

  it("keeps the digits of big integers in the raw text, JSON view and Copy", () => {
    const node = readJson(answer)!;
    const { blocks } = splitResultText(answer);
    expect(rawText(node)).toContain(`"id": ${BIG}`);
    expect(prettyJsonText(blocks[0].kind === "text" ? blocks[0].text : "")).toBe(`{\n  "id": ${BIG}\n}`);
    expect(copyText(node, blocks)).toBe(rawText(node));
    expect(copyText(node, blocks)).not.toContain("9007199254740992");
  });

  it.each<[string, string]>([
    ['{"content":[{"type":"text","text":"only"},{"type":"image","data":"AA"}]}', "only"],
    ['{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}', JSON.stringify({ content: [{ type: "text", text: "a" }, { type: "text", text: "b" }] }, null, 2)],
    ['{"content":[{"type":"image","data":"AA"}]}', JSON.stringify({ content: [{ type: "image", data: "AA" }] }, null, 2)],
  ])("Copy of %j", (text, copied) => {
    expect(copyText(readJson(text), splitResultText(text).blocks)).toBe(copied);
  });

  it.each<[string, string]>([
    ['{"content":[{"type":"image","data":"AA"},{"type":"text","text":"a,b\\n1,2"}]}', "csv"],
    ['{"content":[{"type":"audio","data":"AA"}]}', "audio"],
    ['{"contents":[{"uri":"u","blob":"AA=="}]}', "blob"],
    ['{"content":[{"type":"text","text":"[{\\"a\\":1}]"}]}', "json"],
  ])("Detected chip of %j is %s", (text, label) => {
    expect(detectedLabel(splitResultText(text).blocks)).toBe(label);
  });

  it.each<[string, View, string[]]>([
    ["ok", "markdown", ["ok"]],
    ["# Title\n\ntext", "auto", []],
    ["<p>x</p>", "auto", []],
    ["<p>x</p>", "text", ["x"]],
    ['{"a":1}', "auto", ['{\n  "a": 1\n}']],
    ['{"a":1}', "csv", ["a\n1"]],
    ["a,b\n1,2\n3,4", "auto", ["1", "2", "3", "4"]],
    ["a,b\n1,2", "raw", ["a,b\n1,2"]],
    ['{"a":{"b":1}}', "table", ['{"a":{"b":1}}']],
    ["<x>1</x>", "auto", ["<x>1</x>"]],
  ])("%j in view %s is searched in %j", (text, view, texts) => {
    expect(searchableTexts({ kind: "text", text }, view)).toEqual(texts);
  });

  it("counts matches over blocks in their views, or in the raw text", () => {
    const blocks = splitResultText(
      '{"content":[{"type":"text","text":"a,b\\nab,x"},{"type":"text","text":"# ab"},{"type":"image","data":"ab"},{"type":"text","text":"cab"}]}',
    ).blocks;
    // Table body cells "ab" and "x" give one; Markdown and images count nothing; "cab" one.
    expect(countShownMatches("ab", { raw: false, blocks, views: new Map() })).toBe(2);
    // In CSV the header line counts too.
    expect(countShownMatches("a", { raw: false, blocks, views: new Map([[0, "csv"]]) })).toBe(3);
    expect(countShownMatches("ab", { raw: true, rawText: '"ab" "AB" "ab"' })).toBe(3);
    expect(countShownMatches("", { raw: true, rawText: "x" })).toBe(0);
  });

  it("writes compact JSON with the server's own number text", () => {
    expect(compactJson(readJson('{ "a" : [ 1.0 , -0 , 1e400 ] }')!)).toBe('{"a":[1.0,-0,1e400]}');
  });
});
