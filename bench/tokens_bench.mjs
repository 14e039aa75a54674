// The reference side of bench_tokens: npm tiktoken (the reference core in WASM) and
// gpt-tokenizer count the same documents as our encoder, inside node, after a warm-up.
//
//   node tokens_bench.mjs <fixtures dir> count <corpus.json> <seconds>
//     corpus.json is a JSON array of texts. Prints one JSON line:
//     {"tiktoken": {...}, "gpt-tokenizer": {...}}, each with "seconds_per_pass",
//     "passes" and "counts" (one per text).
//   node tokens_bench.mjs <fixtures dir> build tiktoken|gpt-tokenizer
//     The time from nothing loaded to a ready o200k_base encoder in this fresh process:
//     {"seconds": s}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

const [fixtures, mode, ...rest] = process.argv.slice(2);
if (!fixtures || !mode) {
  console.error('usage: tokens_bench.mjs <fixtures dir> count <corpus.json> <seconds> | build <name>');
  process.exit(2);
}
// bench/ has no node_modules of its own: load the packages the fixtures installed.
const require = createRequire(join(fixtures, 'package.json'));

// Both count the ordinary encoding: special-token texts are plain text.
function loaders() {
  return {
    tiktoken: () => {
      const enc = require('tiktoken').get_encoding('o200k_base');
      return (text) => enc.encode_ordinary(text).length;
    },
    'gpt-tokenizer': () => {
      const { countTokens } = require('gpt-tokenizer/encoding/o200k_base');
      const ordinary = { allowedSpecial: new Set(), disallowedSpecial: new Set() };
      return (text) => countTokens(text, ordinary);
    },
  };
}

function measure(count, texts, seconds) {
  const counts = texts.map(count);  // the warm-up pass
  let passes = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    for (const t of texts) count(t);
    ++passes;
    elapsed = (performance.now() - start) / 1000;
  } while (elapsed < seconds);
  return { seconds_per_pass: elapsed / passes, passes, counts };
}

if (mode === 'count') {
  const [corpus, seconds] = rest;
  const texts = JSON.parse(readFileSync(corpus, 'utf8'));
  const out = {};
  for (const [name, load] of Object.entries(loaders())) out[name] = measure(load(), texts, Number(seconds));
  process.stdout.write(JSON.stringify(out) + '\n');
} else if (mode === 'build') {
  const load = loaders()[rest[0]];
  if (!load) throw new Error(`unknown encoder ${rest[0]}`);
  const start = performance.now();
  const count = load();
  count('');
  process.stdout.write(JSON.stringify({ seconds: (performance.now() - start) / 1000 }) + '\n');
} else {
  throw new Error(`unknown mode ${mode}`);
}
