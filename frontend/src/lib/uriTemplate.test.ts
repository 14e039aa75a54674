import { describe, expect, it } from "vitest";
import { expandUriTemplate, uriOperators, uriTemplateVariables } from "./uriTemplate";

// The string-valued variables of RFC 6570 section 3.2; "undef" and "bar" stay undefined.
const rfc: Record<string, string> = {
  dub: "me/too",
  hello: "Hello World!",
  half: "50%",
  var: "value",
  who: "fred",
  base: "http://example.com/home/",
  path: "/foo/bar",
  v: "6",
  x: "1024",
  y: "768",
  empty: "",
};

describe("expandUriTemplate: RFC 6570 section 3.2 examples with text values", () => {
  it.each([
    // 3.2.2 simple string expansion
    ["{var}", "value"],
    ["{hello}", "Hello%20World%21"],
    ["{half}", "50%25"],
    ["O{empty}X", "OX"],
    ["O{undef}X", "OX"],
    ["{x,y}", "1024,768"],
    ["{x,hello,y}", "1024,Hello%20World%21,768"],
    ["?{x,empty}", "?1024,"],
    ["?{x,undef}", "?1024"],
    ["?{undef,y}", "?768"],
    ["{var:3}", "val"],
    ["{var:30}", "value"],
    // 3.2.3 reserved expansion
    ["{+var}", "value"],
    ["{+hello}", "Hello%20World!"],
    ["{+half}", "50%25"],
    ["{base}index", "http%3A%2F%2Fexample.com%2Fhome%2Findex"],
    ["{+base}index", "http://example.com/home/index"],
    ["O{+empty}X", "OX"],
    ["O{+undef}X", "OX"],
    ["{+path}/here", "/foo/bar/here"],
    ["here?ref={+path}", "here?ref=/foo/bar"],
    ["up{+path}{var}/here", "up/foo/barvalue/here"],
    ["{+x,hello,y}", "1024,Hello%20World!,768"],
    ["{+path,x}/here", "/foo/bar,1024/here"],
    ["{+path:6}/here", "/foo/b/here"],
    // 3.2.4 fragment expansion
    ["{#var}", "#value"],
    ["{#hello}", "#Hello%20World!"],
    ["{#half}", "#50%25"],
    ["foo{#empty}", "foo#"],
    ["foo{#undef}", "foo"],
    ["{#x,hello,y}", "#1024,Hello%20World!,768"],
    ["{#path,x}/here", "#/foo/bar,1024/here"],
    ["{#path:6}/here", "#/foo/b/here"],
    // 3.2.5 label expansion
    ["{.who}", ".fred"],
    ["{.who,who}", ".fred.fred"],
    ["{.half,who}", ".50%25.fred"],
    ["X{.var}", "X.value"],
    ["X{.empty}", "X."],
    ["X{.undef}", "X"],
    ["X{.var:3}", "X.val"],
    // 3.2.6 path segments
    ["{/who}", "/fred"],
    ["{/who,who}", "/fred/fred"],
    ["{/half,who}", "/50%25/fred"],
    ["{/who,dub}", "/fred/me%2Ftoo"],
    ["{/var}", "/value"],
    ["{/var,empty}", "/value/"],
    ["{/var,undef}", "/value"],
    ["{/var,x}/here", "/value/1024/here"],
    ["{/var:1,var}", "/v/value"],
    // 3.2.7 path-style parameters
    ["{;who}", ";who=fred"],
    ["{;half}", ";half=50%25"],
    ["{;empty}", ";empty"],
    ["{;v,empty,who}", ";v=6;empty;who=fred"],
    ["{;v,bar,who}", ";v=6;who=fred"],
    ["{;x,y}", ";x=1024;y=768"],
    ["{;x,y,empty}", ";x=1024;y=768;empty"],
    ["{;x,y,undef}", ";x=1024;y=768"],
    ["{;hello:5}", ";hello=Hello"],
    // 3.2.8 form-style query
    ["{?who}", "?who=fred"],
    ["{?half}", "?half=50%25"],
    ["{?x,y}", "?x=1024&y=768"],
    ["{?x,y,empty}", "?x=1024&y=768&empty="],
    ["{?x,y,undef}", "?x=1024&y=768"],
    ["{?var:3}", "?var=val"],
    // 3.2.9 form-style query continuation
    ["{&who}", "&who=fred"],
    ["{&half}", "&half=50%25"],
    ["?fixed=yes{&x}", "?fixed=yes&x=1024"],
    ["{&x,y,empty}", "&x=1024&y=768&empty="],
    ["{&var:3}", "&var=val"],
  ])("%s → %s", (template, expected) => {
    expect(expandUriTemplate(template, rfc)).toBe(expected);
  });
});

describe("expandUriTemplate: the rules of this interface", () => {
  it.each<[string, Record<string, string>, string]>([
    ["{?q,lang}", { q: "a b" }, "?q=a%20b"],
    ["{?q,lang}", {}, ""],
    ["{/path}", { path: "a/b" }, "/a%2Fb"],
    ["{+path}", { path: "a/b" }, "a/b"],
    ["{#path}", { path: "a/b" }, "#a/b"],
    ["{;x}", { x: "" }, ";x"],
    ["{?x}", { x: "" }, "?x="],
    ["{x}", { x: "" }, ""],
    ["{x,y}", { x: "", y: "b" }, ",b"],
    ["{x:3}", { x: "abcdef" }, "abc"],
    ["{x:0}", { x: "abcdef" }, ""],
    ["{x:-2}", { x: "abcdef" }, "abcdef"],
    ["{x: +2junk}", { x: "abcdef" }, "ab"],
    ["{x:junk}", { x: "abcdef" }, "abcdef"],
    ["{x:12345}", { x: "abcdef" }, "abcdef"],
    ["{x*}", { x: "a,b" }, "a%2Cb"],
    ["{x*:2}", { "x*": "abc" }, "ab"],
    ["{ x , y }", { x: "1", y: "2" }, "1,2"],
    ["{x,,y}", { x: "1", y: "2" }, "1,2"],
    ["{}", {}, ""],
    ["no expressions / ä %", {}, "no expressions / ä %"],
    ["a}b{c", { c: "x" }, "a}b{c"],
    ["{a{b}", { b: "x" }, "{ax"],
    ["{=x}", { "=x": "y" }, "y"],
    ["{x|y}", { "x|y": "z" }, "z"],
    ["{é}", { é: "ü" }, "%C3%BC"],
    ["{x}", { x: "é" }, "%C3%A9"],
    ["{x}", { x: "!'()*" }, "%21%27%28%29%2A"],
    ["{+x}", { x: "!'()*[]" }, "!'()*[]"],
    ["{+x}", { x: "%2F%2f" }, "%2F%2f"],
    ["{+x}", { x: "%zz%" }, "%25zz%25"],
    ["{x}", { x: "%2F" }, "%252F"],
    ["{#x}", { x: "a b\u00a0" }, "#a%20b%C2%A0"],
    ["{x}", { x: "😀" }, "%F0%9F%98%80"],
    ["{toString}{constructor}", {}, ""],
  ])("%s with %j", (template, values, expected) => {
    expect(expandUriTemplate(template, values)).toBe(expected);
  });

  it.each<[string, string, string]>([
    ["a prefix that would split a pair keeps one unit less", "{x:1}", ""],
    ["a prefix at the end of a pair keeps it", "{x:2}", "%F0%9F%98%80"],
    ["a prefix after the pair", "{x:3}", "%F0%9F%98%80a"],
  ])("%s", (_name, template, expected) => {
    expect(expandUriTemplate(template, { x: "😀ab" })).toBe(expected);
  });

  it("would throw on the split pair with encodeURIComponent, the rule this replaces", () => {
    // The literal cut leaves half a pair, which has no UTF-8 bytes.
    expect(() => encodeURIComponent("😀".slice(0, 1))).toThrow(URIError);
    expect(expandUriTemplate("{x:1}", { x: "😀" })).toBe("");
  });

  it.each([
    ["\ud800", "%EF%BF%BD"],
    ["a\udc00b", "a%EF%BF%BDb"],
    ["\udc00\ud800", "%EF%BF%BD%EF%BF%BD"],
  ])("encodes the lone surrogate in %j as the replacement character", (value, expected) => {
    expect(expandUriTemplate("{x}", { x: value })).toBe(expected);
    expect(expandUriTemplate("{+x}", { x: value })).toBe(expected);
  });

  it("has the operator table of RFC 6570 Appendix A", () => {
    const rows = Object.entries(uriOperators).map(([op, r]) => [op, r.first, r.sep, r.named, r.ifEmpty, r.allowReserved].join(" "));
    expect(rows).toEqual([
      "none  , false  false",
      "+  , false  true",
      "# # , false  true",
      ". . . false  false",
      "/ / / false  false",
      "; ; ; true  false",
      "? ? & true = false",
      "& & & true = false",
    ]);
  });
});

describe("uriTemplateVariables", () => {
  it.each<[string, string[]]>([
    ["{a}{a}", ["a"]],
    ["/{b}{?a,b,c}{&d:3}{#e*}", ["b", "a", "c", "d", "e"]],
    ["no variables", []],
    ["{}{,}", []],
    ["{=x,y|z}", ["=x", "y|z"]],
    ["{x*:2}{x:3}", ["x*", "x"]],
    ["a}{b", []],
    ["{__proto__}{constructor,__proto__}{toString}", ["__proto__", "constructor", "toString"]],
  ])("%s", (template, names) => {
    expect(uriTemplateVariables(template)).toEqual(names);
  });

  it("lists twenty thousand names once each, in order of first appearance", () => {
    const names = Array.from({ length: 20_000 }, (_, i) => `v${i}`);
    const template = names.map((n, i) => `{${n},${names[i >> 1]}}`).join("/");
    expect(uriTemplateVariables(template)).toEqual(names);
  });
});
