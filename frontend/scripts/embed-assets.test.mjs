import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { brotliDecompressSync } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";
import { generate, hashSource, indexScriptPath, mimeFor, quoted } from "./embed-assets.mjs";

describe("mimeFor", () => {
  it.each([
    ["/index.html", "text/html; charset=utf-8"],
    ["/assets/index-Ab_1.js", "text/javascript"],
    ["/assets/x.mjs", "text/javascript"],
    ["/assets/index-Ab_1.css", "text/css"],
    ["/icon.svg", "image/svg+xml"],
    ["/assets/appicon-x.png", "image/png"],
    ["/assets/geist-latin.woff2", "font/woff2"],
    ["/assets/f.woff", "font/woff"],
    ["/manifest.json", "application/json"],
    ["/PHOTO.JPG", "image/jpeg"],
  ])("%s is %s", (path, mime) => {
    expect(mimeFor(path)).toBe(mime);
  });

  it.each(["/Makefile", "/assets/x.wasm", "/a.b/README", "/x.exe"])("%s has no type and fails", (path) => {
    expect(() => mimeFor(path)).toThrow(`no MIME type for ${path}`);
  });
});

describe("indexScriptPath", () => {
  it.each([
    ['<script type="module" crossorigin src="/assets/index-A.js"></script>', "/assets/index-A.js"],
    ["<SCRIPT type='module' src='/assets/b.js'></SCRIPT>", "/assets/b.js"],
    ["<script src=/assets/c.js type=module></script >", "/assets/c.js"],
  ])("finds the module script in %s", (html, path) => {
    expect(indexScriptPath(`<head>${html}</head>`)).toBe(path);
  });

  it.each([
    ["an inline script", '<script type="module">alert(1)</script>', "inline script"],
    ["an inline script beside the bundle", '<script type="module" src="/a.js"></script><script>x()</script>', "2 script"],
    ["no script", "<div></div>", "0 script"],
    ["a classic script", '<script src="/a.js"></script>', "not a module"],
    ["a relative path", '<script type="module" src="a.js"></script>', "not absolute"],
    ["an unclosed script", '<script type="module" src="/a.js">', "not closed"],
    ["no src", '<script type="module"></script>', "without src"],
  ])("fails on %s", (_what, html, message) => {
    expect(() => indexScriptPath(html)).toThrow(message);
  });
});

describe("hashSource", () => {
  it("is the quoted CSP source of the SHA-256 digest in standard Base64", () => {
    expect(hashSource(Buffer.from("abc"))).toBe("'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  });
});

describe("quoted", () => {
  it("escapes quotes, backslashes, newlines and non-ASCII as three-digit octal", () => {
    expect(quoted('/a"b\\c\n\u00e9')).toBe('"/a\\042b\\134c\\012\\303\\251"');
    // A digit after an escape stays a digit of its own.
    expect(quoted('"1')).toBe('"\\0421"');
  });
});

describe("generate", () => {
  let dir;
  afterEach(() => rmSync(dir, { recursive: true, force: true }));

  function build(files) {
    dir = mkdtempSync(join(tmpdir(), "embed-assets-"));
    for (const [path, text] of Object.entries(files)) {
      const full = join(dir, "dist", path);
      mkdirSync(join(full, ".."), { recursive: true });
      writeFileSync(full, text);
    }
    return { dist: join(dir, "dist"), out: join(dir, "out") };
  }

  it("writes one table row per file, sorted, with the script's hash source", () => {
    const js = "export const x = 1;\n";
    const { dist, out } = build({
      "index.html": '<script type="module" src="/assets/index-A.js"></script>',
      "assets/index-A.js": js,
      "icon.svg": "<svg/>",
    });
    mkdirSync(out);
    const result = generate(dist, out);
    expect(result).toEqual({ count: 3, scriptPath: "/assets/index-A.js", scriptHash: hashSource(Buffer.from(js)) });
    const cpp = readFileSync(join(out, "embedded_assets.cpp"), "utf8");
    const rows = [...cpp.matchAll(/^ {4}\{"([^"]+)", "([^"]+)", \{(zarvo_asset_\d+), (\d+)\}\},$/gm)];
    expect(rows.map((r) => [r[1], r[2], r[3]])).toEqual([
      ["/assets/index-A.js", "text/javascript", "zarvo_asset_0"],
      ["/icon.svg", "image/svg+xml", "zarvo_asset_1"],
      ["/index.html", "text/html; charset=utf-8", "zarvo_asset_2"],
    ]);
    // Each row's size is its .br file's, and the file decodes to the asset.
    const packed = readFileSync(join(out, "br", "0.br"));
    expect(Number(rows[0][4])).toBe(packed.length);
    expect(brotliDecompressSync(packed).toString()).toBe(js);
    expect(cpp).toContain(`${quoted(hashSource(Buffer.from(js)))}};`);
  });

  it.each([
    ["no index.html", { "a.js": "" }, "has no index.html"],
    ["a script the build did not write", { "index.html": '<script type="module" src="/gone.js"></script>' }, "did not write"],
    ["an inline script", { "index.html": "<script>1</script>" }, "inline script"],
    ["an asset of no known type", { "index.html": '<script type="module" src="/a.js"></script>', "a.js": "", "x.bin": "" }, "no MIME type"],
  ])("fails on %s", (_what, files, message) => {
    const { dist, out } = build(files);
    mkdirSync(out);
    expect(() => generate(dist, out)).toThrow(message);
  });
});
