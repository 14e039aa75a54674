// The reference encoders, loaded from the fixtures' npm packages: tiktoken (the reference
// core, compiled to WASM) and gpt-tokenizer.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../fixtures/package.json', import.meta.url));

export function tiktoken() {
  const { get_encoding } = require('tiktoken');
  return get_encoding('o200k_base');
}

// The text a lossy UTF-8 decoder makes of `bytes` (one U+FFFD per maximal ill-formed
// subpart), which is what the encoders are given for text that is not valid UTF-8.
export function lossy(bytes) {
  return new TextDecoder('utf-8', { fatal: false, ignoreBOM: true }).decode(bytes);
}

// Deterministic 32-bit generator (mulberry32), so a seed names one list of texts.
export function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)] };
}
