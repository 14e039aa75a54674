// Prints `count` random texts with their o200k_base counts from tiktoken's
// encode_ordinary, one JSON line each: {"text", "count"}, or {"hex", "count"} for bytes
// that need not be UTF-8 (counted as their lossy decoding). The same seed prints the
// same lines.
//
//   node tests/bpe/differential.mjs <seed> <count>
import { generator, lossy, tiktoken } from './reference.mjs';

const [seedArg, countArg] = process.argv.slice(2);
if (seedArg === undefined || countArg === undefined) {
  console.error('usage: differential.mjs <seed> <count>');
  process.exit(2);
}
const g = generator(Number(seedArg));
const enc = tiktoken();

const words = [
  'the', 'The', 'THE', 'hello', 'World', 'tokenizer', 'naïve', 'Ünïcödé', 'straße', 'ÉCOLE', 'İstanbul',
  'привет', 'МИР', 'Ελληνικά', 'ΣΟΦΙΑ', '中文', '日本語', 'カタカナ', 'ひらがな', '한국어', 'مرحبا', 'שלום',
  'नमस्ते', 'สวัสดี', 'ქართული', 'Հայերեն', 'ᚠᚢᚦ', 'camelCase', 'snake_case', 'kebab-case', 'PascalCase',
  'x', 'I', 'a', 'ß', 'ǅ', 'ǈ',
];
const contractions = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE", "'Ve", "'lL", "'D", "'\u017F", "'", "''"];
const spaces = [' ', '  ', '\t', '\n', '\r\n', '\r', '\n\n', ' \n', '\u00A0', '\u1680', '\u180E', '\u2000', '\u2005',
  '\u200A', '\u2028', '\u2029', '\u202F', '\u205F', '\u3000', '\u0085', '\u000B', '\u000C', '   ', '\t\t', '\r\n\r\n'];
const punctuation = ['.', ',', '!', '?', '...', ';', ':', '-', '--', '—', '(', ')', '[', ']', '{', '}', '"', '/', '//',
  '\\', '<', '>', '=', '==', '=>', '->', '::', '#', '@', '$', '%', '^', '&', '*', '+', '|', '~', '`', '«', '»', '¿', '¡',
  '、', '。', '，', '！', '<|endoftext|>', '<|endofprompt|>'];
const emoji = ['😀', '🚀', '❤️', '👍🏽', '👨‍👩‍👧‍👦', '🏳️‍🌈', '🇯🇵', '✨', '🤖', '🧑‍💻', '☕', '1️⃣'];
const marks = ['\u0301', '\u0308', '\u0303', '\u0323', '\u094D', '\u0E31', '\u05B7', '\u064E', '\u20DD', '\uFE0F', '\u200D'];
const snippets = ['{"a":1}', '[1,2,3]', '{"key": "value", "n": null}', 'if (x) { return y; }', 'def f():\n    pass',
  '#include <x>', 'https://a.b/c?d=e', '/usr/bin/env', 'C:\\dir\\file', '0x7fff', '1e-9', '3.14', '$HOME', '<div>'];
// Code point ranges to draw single characters from, the Unicode 15 and 16 additions among them.
const ranges = [[0x20, 0x7e], [0xa0, 0x24f], [0x300, 0x36f], [0x370, 0x3ff], [0x400, 0x4ff], [0x590, 0x6ff],
  [0x900, 0x97f], [0xe00, 0xe7f], [0x1100, 0x11ff], [0x1e00, 0x1fff], [0x2000, 0x206f], [0x2070, 0x2bff],
  [0x3000, 0x30ff], [0x4e00, 0x9fff], [0xac00, 0xd7a3], [0xe000, 0xe0ff], [0xff00, 0xffef], [0x1f300, 0x1faff],
  [0x10000, 0x1007f], [0x1d400, 0x1d7ff], [0x105c0, 0x105f3], [0x10d40, 0x10d8f], [0x11380, 0x113e3],
  [0x11f00, 0x11f5a], [0x16100, 0x16139], [0x16d40, 0x16d79], [0x1e4d0, 0x1e4f9], [0x1e5d0, 0x1e5fa],
  [0x2ebf0, 0x2ee5d], [0x31350, 0x323af], [0x897, 0x897], [0x1c89, 0x1c8a], [0xa7cb, 0xa7dc]];

function digits() {
  let s = '';
  for (let n = 1 + g.int(g.next() < 0.8 ? 6 : 40); n > 0; --n) s += String(g.int(10));
  return s;
}

function char() {
  const [lo, hi] = g.pick(ranges);
  return String.fromCodePoint(lo + g.int(hi - lo + 1));
}

function run() {
  const c = g.pick([...'aZ7 .\n中😀', '\u00A0', '\u3000']);
  return c.repeat(20 + g.int(400));
}

function fragment() {
  const r = g.next();
  if (r < 0.30) return g.pick(words);
  if (r < 0.42) return g.pick(spaces);
  if (r < 0.52) return g.pick(punctuation);
  if (r < 0.60) return g.pick(contractions);
  if (r < 0.67) return digits();
  if (r < 0.77) return char();
  if (r < 0.82) return g.pick(emoji);
  if (r < 0.87) return g.pick(marks);
  if (r < 0.93) return g.pick(snippets);
  if (r < 0.96) return run();
  return ' ' + g.pick(words);
}

function text() {
  let s = '';
  for (let n = 1 + g.int(g.next() < 0.9 ? 30 : 200); n > 0; --n) s += fragment();
  return s;
}

// Bytes of a text with some of them damaged: dropped, replaced or cut off.
function damaged() {
  const bytes = [...Buffer.from(text(), 'utf8')];
  for (let n = 1 + g.int(4); n > 0 && bytes.length > 0; --n) {
    const at = g.int(bytes.length);
    const r = g.next();
    if (r < 0.4) bytes.splice(at, 1);
    else if (r < 0.8) bytes[at] = 0x80 + g.int(0x80);
    else bytes.length = at;
  }
  return Buffer.from(bytes);
}

const count = Number(countArg);
for (let i = 0; i < count; ++i) {
  if (g.next() < 0.1) {
    const bytes = damaged();
    const line = { hex: bytes.toString('hex'), count: enc.encode_ordinary(lossy(bytes)).length };
    process.stdout.write(JSON.stringify(line) + '\n');
  } else {
    const t = text();
    process.stdout.write(JSON.stringify({ text: t, count: enc.encode_ordinary(t).length }) + '\n');
  }
}
enc.free();
