// Turns the front end's build output into the program's asset table: every file of the
// build is compressed with Brotli and placed in the program image by the assembler
// (.incbin), and a C++ table names each one by its absolute path and MIME type. The
// hash source of the one script that index.html loads goes with the table, for the
// page's content security policy.
//
//   node embed-assets.mjs <build output dir> <generated dir>
//
// writes <generated dir>/embedded_assets.cpp and <generated dir>/br/<n>.br.

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, relative, resolve, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { brotliCompressSync, brotliDecompressSync, constants } from "node:zlib";

// The shell decodes no asset larger than this (shell/asset_table.hpp); refuse it here first.
export const MAX_ASSET_BYTES = 64 * 1024 * 1024;

// Module scripts are refused by the web view unless served with a JavaScript type. An
// extension missing here fails the build, so a new kind of asset gets a deliberate type.
export const MIME_TYPES = new Map([
  [".html", "text/html; charset=utf-8"],
  [".js", "text/javascript"],
  [".mjs", "text/javascript"],
  [".css", "text/css"],
  [".svg", "image/svg+xml"],
  [".png", "image/png"],
  [".jpg", "image/jpeg"],
  [".jpeg", "image/jpeg"],
  [".webp", "image/webp"],
  [".ico", "image/x-icon"],
  [".woff2", "font/woff2"],
  [".woff", "font/woff"],
  [".ttf", "font/ttf"],
  [".json", "application/json"],
  [".txt", "text/plain; charset=utf-8"],
]);

export function mimeFor(path) {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  const ext = dot > slash ? path.slice(dot).toLowerCase() : "";
  const mime = MIME_TYPES.get(ext);
  if (!mime) throw new Error(`no MIME type for ${path}`);
  return mime;
}

// The path of the one module script that the page loads. The policy trusts that script
// by its hash and nothing else, so any other script element, inline code above all,
// fails the build rather than the page at run time.
export function indexScriptPath(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)];
  const opened = (html.match(/<script\b/gi) ?? []).length;
  if (opened !== scripts.length) throw new Error("index.html has a script element that is not closed");
  if (scripts.length !== 1) throw new Error(`index.html has ${scripts.length} script elements, expected one`);
  const [, attrs, body] = scripts[0];
  if (body.trim() !== "") throw new Error("index.html has an inline script");
  const src = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/i.exec(attrs);
  if (!src) throw new Error("index.html has a script element without src");
  if (!/\btype\s*=\s*["']?module\b/i.test(attrs)) throw new Error("index.html's script is not a module");
  const path = src[1] ?? src[2] ?? src[3];
  if (!path.startsWith("/")) throw new Error(`index.html's script path ${path} is not absolute`);
  return path;
}

// 'sha256-' + standard Base64 of the digest, in single quotes: a CSP hash source.
export function hashSource(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

// A C++ or assembler string literal's contents; octal escapes take at most three digits,
// so the next character can never extend one.
export function quoted(text) {
  let out = "";
  for (const byte of Buffer.from(text, "utf8")) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9/._@+\-' ;=]/.test(c) ? c : "\\" + byte.toString(8).padStart(3, "0");
  }
  return `"${out}"`;
}

function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const full = join(d, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(full);
      else throw new Error(`${full} is neither a file nor a directory`);
    }
  };
  walk(dir);
  return out
    .map((full) => ({ full, path: "/" + relative(dir, full).split(sep).join("/") }))
    .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

function compress(bytes, mime) {
  const text = mime.startsWith("text/") || mime === "image/svg+xml" || mime === "application/json";
  const packed = brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: text ? constants.BROTLI_MODE_TEXT : constants.BROTLI_MODE_GENERIC,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  if (!brotliDecompressSync(packed).equals(bytes)) throw new Error("Brotli round trip changed an asset");
  return packed;
}

export function generate(distDir, outDir) {
  const files = listFiles(distDir);
  const byPath = new Map(files.map((f) => [f.path, f]));
  const index = byPath.get("/index.html");
  if (!index) throw new Error(`${distDir} has no index.html`);
  const scriptPath = indexScriptPath(readFileSync(index.full, "utf8"));
  const script = byPath.get(scriptPath);
  if (!script) throw new Error(`index.html loads ${scriptPath}, which the build did not write`);
  const scriptHash = hashSource(readFileSync(script.full));

  const brDir = join(outDir, "br");
  rmSync(brDir, { recursive: true, force: true });
  mkdirSync(brDir, { recursive: true });

  const asm = [];
  const decls = [];
  const rows = [];
  files.forEach((file, n) => {
    const bytes = readFileSync(file.full);
    if (bytes.length > MAX_ASSET_BYTES) throw new Error(`${file.path} is larger than ${MAX_ASSET_BYTES} bytes`);
    const mime = mimeFor(file.path);
    const packed = compress(bytes, mime);
    const brFile = resolve(brDir, `${n}.br`);
    writeFileSync(brFile, packed);
    const symbol = `zarvo_asset_${n}`;
    asm.push(
      `    ".type ${symbol}, @object\\n"`,
      `    "${symbol}:\\n"`,
      `    ".incbin \\"" ${quoted(brFile)} "\\"\\n"`,
      `    ".size ${symbol}, . - ${symbol}\\n"`,
    );
    decls.push(`extern "C" const char ${symbol}[];`);
    rows.push(`    {${quoted(file.path)}, ${quoted(mime)}, {${symbol}, ${packed.length}}},`);
  });

  const cpp = `// Generated from the front end's build by frontend/scripts/embed-assets.mjs; do not edit.
#include "app/embedded_assets.hpp"

__asm__(
    ".pushsection .rodata.zarvo_assets, \\"a\\", @progbits\\n"
${asm.join("\n")}
    ".popsection\\n");

${decls.join("\n")}

namespace app {
namespace {

const shell::EmbeddedAsset kAssets[] = {
${rows.join("\n")}
};

const shell::AssetBundle kBundle{kAssets, ${quoted(scriptHash)}};

}  // namespace

const shell::AssetBundle& embedded_assets() { return kBundle; }

}  // namespace app
`;
  writeFileSync(join(outDir, "embedded_assets.cpp"), cpp);
  return { count: files.length, scriptPath, scriptHash };
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const [distDir, outDir] = process.argv.slice(2);
  if (!distDir || !outDir) {
    console.error("usage: embed-assets.mjs <build output dir> <generated dir>");
    process.exit(2);
  }
  try {
    mkdirSync(outDir, { recursive: true });
    const { count, scriptPath } = generate(distDir, outDir);
    console.log(`embed-assets: ${count} assets, script ${scriptPath}`);
  } catch (e) {
    console.error(`embed-assets: ${e.message}`);
    process.exit(1);
  }
}
