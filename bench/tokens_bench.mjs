// The reference side of bench_tokens: npm tiktoken (the reference core in WASM) and
// gpt-tokenizer count the same texts as our encoder, inside node, after a warm-up.
//
//   node tokens_bench.mjs <fixtures dir> count <corpus.json> <seconds> <min passes>
//     corpus.json is a JSON object of text kinds, each an array of texts. Prints one
//     JSON line: {kind: {"tiktoken": {...}, "gpt-tokenizer": {...}}}, each with "first"
//     and "repeat" (seconds per pass over the kind's texts, the median pass: with the
//     encoder's cache of merged pieces emptied before each pass, and kept) and "counts"
//     (one per text).
//   node tokens_bench.mjs <fixtures dir> build tiktoken|gpt-tokenizer
//     The time from nothing loaded to a ready o200k_base encoder in this fresh process:
//     {"seconds": s}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

const [fixtures, mode, ...rest] = process.argv.slice(2);
if (!fixtures || !mode) {
  console.error('usage: tokens_bench.mjs <fixtures dir> count <corpus.json> <seconds> <min passes> | build <name>');
  process.exit(2);
}
// bench/ has no node_modules of its own: load the packages the fixtures installed.
const require = createRequire(join(fixtures, 'package.json'));

// Both count the ordinary encoding: special-token texts are plain text. `clear` empties
// what the encoder keeps between calls (tiktoken keeps nothing).
function loaders() {
  return {
    tiktoken: () => {
      const enc = require('tiktoken').get_encoding('o200k_base');
      return { count: (text) => enc.encode_ordinary(text).length, clear: () => {} };
    },
    'gpt-tokenizer': () => {
      const { countTokens, clearMergeCache } = require('gpt-tokenizer/encoding/o200k_base');
      const ordinary = { allowedSpecial: new Set(), disallowedSpecial: new Set() };
      return { count: (text) => countTokens(text, ordinary), clear: clearMergeCache };
    },
  };
}

// The median of the passes' times, as bench_tokens takes its own.
function passes(encoder, texts, seconds, minPasses, emptied) {
  const times = [];
  let timed = 0;
  do {
    if (emptied) encoder.clear();
    const start = performance.now();
    for (const t of texts) encoder.count(t);
    times.push((performance.now() - start) / 1000);
    timed += times[times.length - 1];
  } while (timed < seconds || times.length < minPasses);
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

function measure(encoder, texts, seconds, minPasses) {
  const counts = texts.map(encoder.count);  // the warm-up pass
  const first = passes(encoder, texts, seconds, minPasses, true);
  texts.forEach(encoder.count);
  const repeat = passes(encoder, texts, seconds, minPasses, false);
  return { first, repeat, counts };
}

if (mode === 'count') {
  const [corpus, seconds, minPasses] = rest;
  const kinds = JSON.parse(readFileSync(corpus, 'utf8'));
  const encoders = Object.entries(loaders()).map(([name, load]) => [name, load()]);
  const out = {};
  for (const [kind, texts] of Object.entries(kinds)) {
    out[kind] = {};
    for (const [name, encoder] of encoders) out[kind][name] = measure(encoder, texts, Number(seconds), Number(minPasses));
  }
  process.stdout.write(JSON.stringify(out) + '\n');
} else if (mode === 'build') {
  const load = loaders()[rest[0]];
  if (!load) throw new Error(`unknown encoder ${rest[0]}`);
  const start = performance.now();
  const encoder = load();
  encoder.count('');
  process.stdout.write(JSON.stringify({ seconds: (performance.now() - start) / 1000 }) + '\n');
} else {
  throw new Error(`unknown mode ${mode}`);
}
